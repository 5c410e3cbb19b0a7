#include "metrics_listener.h"

#ifdef VELKINCTL_HAVE_LISTENER

#include <httplib.h>

#include <thread>

#include "cli.h"

namespace velkinctl {

struct MetricsListener::Impl {
  std::function<std::string()> render;
  httplib::Server server;
  std::thread thread;
};

MetricsListener::MetricsListener(std::function<std::string()> render) : impl_(std::make_unique<Impl>()) {
  impl_->render = std::move(render);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // listener share a port in use: only SO_REUSEADDR here, so a busy port fails.
  impl_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl_->server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(impl_->render(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

MetricsListener::~MetricsListener() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void MetricsListener::Start(const std::string& address, uint16_t port) {
  if (!impl_->server.bind_to_port(address, port))
    throw Failure{kExitFailed, "--listen: cannot listen on " + address + ":" + std::to_string(port) +
                                   " (in use, or not an address of this machine)"};
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

}  // namespace velkinctl

#endif
