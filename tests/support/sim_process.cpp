// SimProcess and RunProgram, on ChildProcess (one for every platform).
#include <chrono>
#include <cstdlib>
#include <thread>

#include "simulator/engine/net/udp_socket.h"
#include "tests/support/sim_process.h"

namespace velkin::test {

SimProcess::SimProcess(std::string program) : program_(std::move(program)) {}

SimProcess::~SimProcess() = default;  // the child process kills what still runs

bool SimProcess::Start(const std::vector<std::string>& args, std::string* error, uint32_t timeoutMs) {
  port_ = 0;
  if (!child_.Start(program_, args)) {
    *error = "cannot start " + program_ + ": " + child_.StartError();
    return false;
  }
  const std::string marker = "listening on ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = Stdout();
    const size_t at = out.find(marker);
    const size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      const std::string endpoint = out.substr(at + marker.size(), end - at - marker.size());
      const size_t colon = endpoint.rfind(':');
      port_ = static_cast<uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
      return true;
    }
    child_.Wait(0);
    if (!child_.Started()) {
      *error = "the simulator ended at start: " + Stderr();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll for the line
  }
  *error = "the simulator did not say where it listens";
  return false;
}

int SimProcess::Stop(int signal, uint32_t timeoutMs) { return child_.Stop(signal, timeoutMs); }

int SimProcess::Wait(uint32_t timeoutMs) { return child_.Wait(timeoutMs); }

std::string SimProcess::Stdout() const { return child_.Stdout(); }
std::string SimProcess::Stderr() const { return child_.Stderr(); }

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs) {
  ChildProcess child(program, args);
  ProgramResult result;
  if (child.Started()) {
    child.CloseInput();
    result.exitCode = child.Wait(timeoutMs);
    if (result.exitCode < 0) child.Kill();
    result.out = child.Stdout();
    result.err = child.Stderr();
  } else {
    result.err = "cannot start " + program + ": " + child.StartError() + "\n";
  }
  return result;
}

uint16_t FreeUdpPort() {
  sim::net::UdpSocket* s = sim::net::OpenUdp(0, nullptr);
  if (s == nullptr) return 0;
  uint16_t port = 0;
  if (sim::net::BindUdp(s, sim::net::LoopbackAddress(), 0, false, nullptr)) port = sim::net::LocalPort(s);
  sim::net::CloseUdp(s);
  return port;
}

}  // namespace velkin::test
