// What SimProcess's two platform files share.
#include "simulator/engine/net/udp_socket.h"
#include "tests/support/sim_process.h"

namespace velkin::test {

uint16_t FreeUdpPort() {
  sim::net::UdpSocket* s = sim::net::OpenUdp(0, nullptr);
  if (s == nullptr) return 0;
  uint16_t port = 0;
  if (sim::net::BindUdp(s, sim::net::LoopbackAddress(), 0, false, nullptr)) port = sim::net::LocalPort(s);
  sim::net::CloseUdp(s);
  return port;
}

}  // namespace velkin::test
