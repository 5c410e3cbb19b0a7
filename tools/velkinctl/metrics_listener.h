// The HTTP endpoint of `velkinctl metrics --listen`: GET /metrics answers
// with the text that `render` makes at that moment; every other path is 404.
// Linux only: the Windows build has no HTTP library, leaves this out and
// says so when --listen is asked for (the textfile mode serves Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#if !defined(_WIN32)
#define VELKINCTL_HAVE_LISTENER 1
#endif

namespace velkinctl {

#ifdef VELKINCTL_HAVE_LISTENER
class MetricsListener {
 public:
  explicit MetricsListener(std::function<std::string()> render);
  ~MetricsListener();  // stops serving
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Binds and starts serving on a thread of its own; throws Failure (exit 1)
  // when the address cannot be bound (in use, or not this machine's).
  void Start(const std::string& address, uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace velkinctl
