// One session to the service for one command: opened with the command line's
// address (an IPv4 address, or a host name resolved to one), port and client
// name, up once the link is, closed (with a goodbye) when it goes out of scope.
#pragma once

#include <velkin/velkin.h>

#include "cli.h"

namespace velkinctl {

class Connection {
 public:
  // Opens the session and waits for the link; throws Failure (exit 3 when the
  // link does not come up within the timeout, 2 for a bad address or name,
  // 1 when the session cannot be opened).
  explicit Connection(const GlobalOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SdkUser* Handle() const { return handle_; }

  // Runs a read-only command (a callable returning SdkResult) and sends it
  // again after a timeout, up to options.retries times.
  template <typename Command>
  static SdkResult Retried(const GlobalOptions& options, Command command) {
    SdkResult result = command();
    for (int i = 0; i < options.retries && result == VELKIN_TIMEOUT; ++i) result = command();
    return result;
  }

 private:
  SdkUser* handle_ = nullptr;
};

}  // namespace velkinctl
