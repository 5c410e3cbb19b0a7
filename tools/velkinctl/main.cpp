// velkinctl: every device command of the touch service from the command line,
// live monitoring, configuration backup and touch recordings.
#include <velkin/velkin.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"
#include "metrics_command.h"
#include "text.h"

namespace velkinctl {

void Check(int32_t result, const std::string& what) {
  if (result != VELKIN_OK) throw Failure{kExitFailed, what + " failed: " + ResultText(result)};
}

}  // namespace velkinctl

namespace {

std::string VersionText() {
  const uint32_t v = GetLibraryVersion();
  return std::string("velkinctl ") + VELKINCTL_VERSION + " (library " + std::to_string(v >> 16) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF) + ")";
}

int Run(int argc, char** argv) {
  using namespace velkinctl;
  Context context;
  CLI::App app{"velkinctl: device commands, live monitoring, configuration backup and touch recordings "
               "for the touch service"};
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  app.fallthrough();
  app.option_defaults()->always_capture_default();
  app.add_option("--address", context.global.address, "the service's IPv4 address");
  app.add_option("--port", context.global.port, "the service's UDP port")->check(CLI::Range(1, 65535));
  app.add_option("--name", context.global.name, "the client name announced to the service");
  app.add_option("--timeout", context.global.timeoutSeconds, "seconds to wait for the link")
      ->check(CLI::Range(0.0, 3600.0));
  AddDeviceCommands(app, context);
  AddMonitorCommands(app, context);
  AddConfigCommands(app, context);
  AddTransferCommands(app, context);
  AddMetricsCommands(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word that names no command leaves the parser asking for a command: say which word it was.
    CLI::App* deepest = &app;
    while (!deepest->get_subcommands().empty()) deepest = deepest->get_subcommands().front();
    std::vector<std::string> left = deepest->remaining();
    if (left.empty()) left = app.remaining();  // a subcommand's unused words fall through to the top
    if (deepest->get_require_subcommand_min() > 0 && !left.empty()) {
      std::fprintf(stderr, "velkinctl: unknown command '%s' (see --help)\n", left.front().c_str());
      return kExitUsage;
    }
    std::fprintf(stderr, "velkinctl: %s (see --help)\n", e.what());
    return kExitUsage;
  } catch (const Failure& f) {
    std::fprintf(stderr, "velkinctl: %s\n", f.message.c_str());
    return f.code;
  }
  try {
    return context.run ? context.run() : kExitUsage;
  } catch (const Failure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "velkinctl: %s\n", f.message.c_str());
    return f.code;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkinctl: %s\n", e.what());
    return velkinctl::kExitFailed;
  }
}
