// The simulator's own small UDP layer: the few socket operations the engine
// needs, one implementation per platform (udp_socket_posix.cpp,
// udp_socket_windows.cpp), so that the engine includes no operating-system
// header and stays independent of the client library.
// Addresses are IPv4 in network byte order; ports are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkin::sim::net {

struct UdpSocket;  // opaque
struct Wakeup;     // an event that ends a WaitReadable early

// Opens an IPv4 UDP socket with send and receive buffers of bufferBytes;
// null with a reason in *error (may be null) on failure.
UdpSocket* OpenUdp(int bufferBytes, std::string* error);
void CloseUdp(UdpSocket* s);
// reuse allows a bind to an address and port that another socket holds.
bool BindUdp(UdpSocket* s, uint32_t address, uint16_t port, bool reuse, std::string* error);
uint16_t LocalPort(UdpSocket* s);
void SendUdp(UdpSocket* s, uint32_t address, uint16_t port, const void* data, size_t length);
// One waiting datagram without blocking: its length, or -1 when none waits.
long TryReceiveUdp(UdpSocket* s, void* buffer, size_t capacity, uint32_t* address, uint16_t* port);

Wakeup* CreateWakeup();
void DestroyWakeup(Wakeup* w);
void SignalWakeup(Wakeup* w);
// Waits up to timeoutMs for a datagram on s or the wakeup; true when the
// wakeup was signalled (it stays signalled).
bool WaitReadable(UdpSocket* s, Wakeup* w, int timeoutMs);

uint32_t LoopbackAddress();               // 127.0.0.1
uint32_t ParseAddress(const char* text);  // dotted quad, 0 on error
std::string FormatAddress(uint32_t address);

}  // namespace velkin::sim::net
