// Winsock 2, started once for the program (the library starts it again for
// each session: Winsock counts), and the adapters' addresses from iphlpapi.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "os/network.h"

namespace velkinctl::os {

namespace {

void StartWinsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data{};
    (void)WSAStartup(MAKEWORD(2, 2), &data);  // never cleaned up: the process's end does it
  });
}

// The system's text for an error code, without the line end it comes with.
std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                              message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool ResolveIpv4(const std::string& host, uint32_t* address, std::string* error) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *error = rc != 0 ? SystemMessage(static_cast<DWORD>(rc)) : "no address";
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

bool IsBroadcastAddress(uint32_t address) {
  if (address == htonl(INADDR_BROADCAST)) return true;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      const unsigned prefix = u->OnLinkPrefixLength;
      if (sa == nullptr || sa->sa_family != AF_INET || prefix == 0 || prefix > 30) continue;
      const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      const uint32_t hostBits = (uint32_t{1} << (32 - prefix)) - 1;
      if (htonl(host | hostBits) == address) return true;
    }
  }
  return false;
}

UdpSender::~UdpSender() {
  if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
}

bool UdpSender::Open(uint32_t address, uint16_t port, std::string* error) {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    *error = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  socket_ = static_cast<intptr_t>(s);
  return true;
}

void UdpSender::Send(const uint8_t* data, size_t size) {
  if (socket_ >= 0)
    (void)send(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
}

}  // namespace velkinctl::os
