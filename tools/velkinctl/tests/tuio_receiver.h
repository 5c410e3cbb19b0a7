// A TUIO 1.1 receiver for the tests: each datagram is decoded by liblo (the
// reference OSC decoder), not by velkinctl's encoder, into the /tuio/2Dcur
// messages of its bundle; a small client model applies the bundles per
// source the way a TUIO application does.
#pragma once

#include <arpa/inet.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkinctl::test {

// An OSC argument's value. liblo's arguments sit at 4-byte offsets of the
// message, while its lo_arg union asks for 8-byte alignment: copy, never read
// through the union.
inline int32_t ArgInt(const lo_arg* a) {
  int32_t v;
  std::memcpy(&v, a, sizeof v);
  return v;
}
inline float ArgFloat(const lo_arg* a) {
  float v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

struct TuioSet {
  int32_t session = 0;
  float x = 0, y = 0, vx = 0, vy = 0, accel = 0;
};

// One datagram as liblo decoded it.
struct TuioBundle {
  size_t bytes = 0;
  bool decoded = false;        // liblo took it whole, as one bundle
  int bundles = 0;             // bundle starts liblo reported
  std::vector<std::string> commands;  // in order: source, alive, set..., fseq
  std::string source;
  std::vector<int32_t> alive;
  std::vector<TuioSet> sets;
  std::optional<int32_t> fseq;
  bool wellTyped = true;  // every message had the types its command needs
};

class TuioDecoder {
 public:
  TuioDecoder() {
    server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    lo_server_add_method(server_, "/tuio/2Dcur", nullptr, &TuioDecoder::OnMessage, this);
    lo_server_add_bundle_handlers(server_, &TuioDecoder::OnBundleStart, &TuioDecoder::OnBundleEnd, this);
  }
  ~TuioDecoder() {
    if (server_ != nullptr) lo_server_free(server_);
  }
  TuioDecoder(const TuioDecoder&) = delete;
  TuioDecoder& operator=(const TuioDecoder&) = delete;

  bool Ready() const { return server_ != nullptr; }

  TuioBundle Decode(const uint8_t* data, size_t size) {
    current_ = TuioBundle{};
    current_.bytes = size;
    std::vector<uint8_t> copy(data, data + size);
    const int used = lo_server_dispatch_data(server_, copy.data(), copy.size());
    current_.decoded = used == static_cast<int>(size) && current_.bundles == 1;
    return current_;
  }

 private:
  static int OnBundleStart(lo_timetag, void* user) {
    ++static_cast<TuioDecoder*>(user)->current_.bundles;
    return 0;
  }
  static int OnBundleEnd(void*) { return 0; }
  static int OnMessage(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
    TuioBundle& b = static_cast<TuioDecoder*>(user)->current_;
    const std::string t = types != nullptr ? types : "";
    if (argc < 1 || t[0] != 's') {
      b.wellTyped = false;
      return 0;
    }
    const std::string command = &argv[0]->s;
    b.commands.push_back(command);
    if (command == "source") {
      if (t != "ss") b.wellTyped = false; else b.source = &argv[1]->s;
    } else if (command == "alive") {
      for (int i = 1; i < argc; ++i) {
        if (t[static_cast<size_t>(i)] != 'i') b.wellTyped = false; else b.alive.push_back(ArgInt(argv[i]));
      }
    } else if (command == "set") {
      if (t != "sifffff") {
        b.wellTyped = false;
      } else {
        b.sets.push_back(TuioSet{ArgInt(argv[1]), ArgFloat(argv[2]), ArgFloat(argv[3]), ArgFloat(argv[4]), ArgFloat(argv[5]), ArgFloat(argv[6])});
      }
    } else if (command == "fseq") {
      if (t != "si") b.wellTyped = false; else b.fseq = ArgInt(argv[1]);
    } else {
      b.wellTyped = false;
    }
    return 0;
  }

  lo_server server_ = nullptr;
  TuioBundle current_;
};

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
class TuioSocket {
 public:
  TuioSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TuioSocket() {
    if (fd_ >= 0) close(fd_);
  }
  TuioSocket(const TuioSocket&) = delete;
  TuioSocket& operator=(const TuioSocket&) = delete;
  uint16_t Port() const { return port_; }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  // One datagram, or nothing within timeoutMs.
  std::optional<std::vector<uint8_t>> Receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<uint8_t> data(65536);
    const ssize_t n = recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<size_t>(n));
    return data;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// What a TUIO application holds: per source, the cursors of the last alive
// and their last positions.
struct TuioClientModel {
  struct Source {
    std::set<int32_t> alive;
    std::map<int32_t, TuioSet> cursors;
  };
  std::map<std::string, Source> sources;

  void Apply(const TuioBundle& b) {
    Source& s = sources[b.source];
    s.alive = std::set<int32_t>(b.alive.begin(), b.alive.end());
    for (auto it = s.cursors.begin(); it != s.cursors.end();)
      it = s.alive.count(it->first) != 0 ? std::next(it) : s.cursors.erase(it);
    for (const TuioSet& set : b.sets) s.cursors[set.session] = set;
  }
  size_t Alive(const std::string& source) const {
    const auto it = sources.find(source);
    return it == sources.end() ? 0 : it->second.alive.size();
  }
};

}  // namespace velkinctl::test
