#include "marovi/viewer_options.h"

#include <string_view>

#include "marovi/status_texts.h"

namespace marovi {

OptionsOutcome ParseViewerOptions(int argc, const char* const* argv, ViewerOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return OptionsOutcome::Help;
    if (arg == "--version") return OptionsOutcome::Version;
    if (arg == "--windowed") {
      options->windowed = true;
      continue;
    }
    if (arg == "--lang" || arg.starts_with("--lang=")) {
      std::string_view value;
      if (arg == "--lang") {
        if (i + 1 >= argc) {
          *error = "--lang needs a value: zh or en (see --help)";
          return OptionsOutcome::Error;
        }
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      if (!IsKnownLanguage(value)) {
        *error = "--lang: expected zh or en, got '" + std::string(value) + "'";
        return OptionsOutcome::Error;
      }
      options->lang = std::string(value);
      continue;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    if (name == "--help" || name == "--version" || name == "--windowed") {
      *error = std::string(name) + " takes no value";
      return OptionsOutcome::Error;
    }
    *error = (arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + std::string(arg) +
             "' (see --help)";
    return OptionsOutcome::Error;
  }
  return OptionsOutcome::Run;
}

const char* ViewerHelpText() {
  return R"(Usage: marovi [--windowed] [--lang zh|en]
       marovi --help | --version

Marovi shows the touches and the device status that the local touch service
(127.0.0.1, UDP port 7550) reports: full screen, red on black, thirty frames
a second. The backslash key, SIGINT or SIGTERM end it; the service is told
goodbye.

  --windowed     a normal window on the desktop (fixed size, two thirds of
                 the screen) instead of full screen
  --lang zh|en   the language of the status texts: zh, the default, shows
                 them as they are; en shows them in English
  --help, -h     print this text
  --version      print the version

Touch points are expected in the window's pixels: run the service (velkin-sim
--screen WxH) with the size of the viewer's screen.

Exit status: 0 when ended by the backslash key, a signal or closing the window;
1 when no display can be opened; 2 for a bad option.
)";
}

}  // namespace marovi
