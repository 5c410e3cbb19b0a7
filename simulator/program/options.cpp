/*
 * Turns the command line into a SimOptions and supplies the help and version texts. ParseOptions
 * walks the arguments once from left to right, splits each into a name and a value, and hands the
 * value to a check of syntax and range before anything is stored. A failure stops the walk with
 * one line of text in *error, while options already read stay in the struct, so the caller should
 * use it only after Run. The address is settled last, because the default one exists only as text
 * until then.
 */
#include "simulator/program/options.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "simulator/engine/service_engine.h"
#include "simulator/program/scene.h"
#include "velkin/velkin.h"

namespace velkin::sim {

namespace {

// Accepts decimal, or hex after 0x, and succeeds only when the whole text is one number within
// low..high; *out is untouched on failure. Since the base is chosen here and not by strtoll, a
// leading zero does not mean octal: "010" is 10. A bare "0x" is too short for the hex case, is
// read as decimal, stops at the x and fails.
bool ParseInteger(std::string_view text, long long low, long long high, long long* out) {
  if (text.empty() || text.size() > 24) return false;
  // The view may be a slice such as the 3 of "3-7", with no terminating zero behind it, and
  // strtoll needs one.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const int base = (copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X')) ? 16 : 10;
  const long long v = std::strtoll(copy.c_str(), &end, base);
  // An overflowing number shows only in errno, because strtoll then returns the nearest limit,
  // which could itself be within range; --seed allows exactly that maximum.
  if (errno != 0 || end == copy.c_str() || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseNumber(std::string_view text, double low, double high, double* out) {
  if (text.empty() || text.size() > 32) return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  // The isfinite test is needed for "nan", which strtod accepts and which would pass both range
  // comparisons, as each is false for it.
  if (errno != 0 || end == copy.c_str() || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
  *out = v;
  return true;
}

// "A" or "A-B" with low <= A <= B <= high.
bool ParseRange(std::string_view text, long long low, long long high, long long* a, long long* b) {
  // The search starts at index 1 so that a leading minus sign is not taken for the separator: "-5"
  // goes to ParseInteger whole and fails on the range, while "3-7" splits at index 1 into 3 and 7.
  // A reversed "7-3" parses but fails the final comparison.
  const size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) {
    if (!ParseInteger(text, low, high, a)) return false;
    *b = *a;
    return true;
  }
  return ParseInteger(text.substr(0, dash), low, high, a) && ParseInteger(text.substr(dash + 1), low, high, b) &&
         *a <= *b;
}

// 255.255.255.255, multicast (224.0.0.0/4) and the reserved 240.0.0.0/4:
// nothing a client could reach a service at. `address` in network byte order.
bool IsBroadcastOrMulticast(uint32_t address) {
  const uint8_t first = std::bit_cast<std::array<uint8_t, 4>>(address)[0];
  return first >= 224;
}

}  // namespace

// Later arguments overwrite earlier ones, so "--rate 60 --rate 30" leaves 30. Help and version end
// the walk at once: an error before them is still reported, one after them is never seen.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
    if (arg == "--version") return ParseOutcome::Version;
    if (arg == "--verbose" || arg == "-v") {
      o->verbose = true;
      continue;
    }
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      *error = "unexpected argument '" + std::string(arg) + "' (see --help)";
      return ParseOutcome::Error;
    }
    std::string_view name = arg;
    std::string_view value;
    bool haveValue = false;
    // Both forms are taken: "--port=7600" is cut at the first '=', so a file name may contain
    // further ones, and "--port 7600" fetches its value below.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      haveValue = true;
    }
    if (name == "--verbose" || name == "--help") {
      *error = std::string(name) + " takes no value";
      return ParseOutcome::Error;
    }
    // Every name here needs a branch in the chain below; one without would be accepted and its
    // value silently dropped.
    static constexpr const char* kWithValue[] = {"--bind",  "--port", "--devices",   "--screen", "--rate",
                                                 "--fingers", "--trail", "--script", "--loss",   "--duplicate",
                                                 "--reorder", "--delay", "--seed", "--replay", "--speed"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) {
      *error = "unknown option '" + std::string(name) + "' (see --help)";
      return ParseOutcome::Error;
    }
    // An empty value as in "--port=" counts as given and is left to the option's own check. The
    // separate form takes the next argument whatever it looks like, so "--port --verbose" fails as
    // a bad port.
    if (!haveValue) {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value (see --help)";
        return ParseOutcome::Error;
      }
      value = argv[++i];
    }
    auto bad = [&](const char* expected) {
      *error = std::string(name) + ": expected " + expected + ", got '" + std::string(value) + "'";
      return ParseOutcome::Error;
    };
    long long n = 0;
    long long m = 0;
    double d = 0;
    if (name == "--bind") {
      const uint32_t address = ParseAddress(std::string(value).c_str());
      // Tested as text before the zero check, since a zero address is otherwise read as a failed
      // parse and would give the less helpful message.
      if (value == "0.0.0.0") return bad("one local address (every interface at once is not supported)");
      if (address == 0) return bad("an IPv4 address such as 127.0.0.1");
      if (IsBroadcastOrMulticast(address))
        return bad("one local address (broadcast and multicast addresses are not supported)");
      o->bind = std::string(value);
      o->bindAddress = address;
    } else if (name == "--port") {
      if (!ParseInteger(value, 0, 65535, &n)) return bad("a port from 0 to 65535");
      o->port = static_cast<uint16_t>(n);
    } else if (name == "--devices") {
      if (!ParseInteger(value, 0, 32, &n)) return bad("a device count from 0 to 32");
      o->devices = static_cast<int>(n);
    } else if (name == "--screen") {
      // The first x separates the two numbers, so the width has to be decimal: "0x780x438" splits
      // after the 0 and is refused, while "1920x0x438" gives a height of 1080.
      const size_t x = value.find_first_of("xX");
      if (x == std::string_view::npos || !ParseInteger(value.substr(0, x), 16, 32767, &n) ||
          !ParseInteger(value.substr(x + 1), 16, 32767, &m))
        return bad("WIDTHxHEIGHT in pixels, each from 16 to 32767, such as 1920x1080");
      o->screenWidth = static_cast<int>(n);
      o->screenHeight = static_cast<int>(m);
    } else if (name == "--rate") {
      if (!ParseNumber(value, 0.0, 1000.0, &d)) return bad("frames per second from 0 to 1000");
      o->rate = d;
    } else if (name == "--fingers") {
      // A single number fills both n and m, so "4" sets the minimum and maximum alike and "2-5"
      // sets them apart.
      if (!ParseRange(value, 1, kMaxFingers, &n, &m)) return bad("a finger count N or a range N-M, from 1 to 100");
      o->minFingers = static_cast<int>(n);
      o->maxFingers = static_cast<int>(m);
    } else if (name == "--trail") {
      if (!ParseInteger(value, 0, 2000, &n)) return bad("a point count from 0 to 2000");
      o->trail = static_cast<int>(n);
    } else if (name == "--script") {
      if (value.empty()) return bad("a file name");
      o->scriptPath = std::string(value);
    } else if (name == "--loss" || name == "--duplicate" || name == "--reorder") {
      if (!ParseNumber(value, 0.0, 1.0, &d)) return bad("a probability from 0 to 1");
      (name == "--loss" ? o->loss : name == "--duplicate" ? o->duplicate : o->reorder) = d;
    } else if (name == "--delay") {
      if (!ParseInteger(value, 0, 10000, &n)) return bad("milliseconds from 0 to 10000");
      o->delayMs = static_cast<uint32_t>(n);
    } else if (name == "--replay") {
      if (value.empty()) return bad("a recording file name");
      o->replayPath = std::string(value);
    } else if (name == "--speed") {
      // The lower limit also keeps zero out, as Replay::Run divides by this factor.
      if (!ParseNumber(value, 0.01, 100.0, &d)) return bad("a time factor from 0.01 to 100");
      o->speed = d;
    } else if (name == "--seed") {
      // The upper limit is the largest long long, so the parser's signed result converts to
      // uint64_t unchanged.
      if (!ParseInteger(value, 0, 0x7fffffffffffffffLL, &n)) return bad("a non-negative integer");
      o->seed = static_cast<uint64_t>(n);
    }
  }
  // Still zero when no --bind was given, because that branch refuses a zero address; the default
  // text is converted here.
  if (o->bindAddress == 0) o->bindAddress = ParseAddress(o->bind.c_str());
  return ParseOutcome::Run;
}

// Two steps are needed because # does not expand its operand: with a version macro defined as 3,
// STR2 alone would give the macro's name, and going through STR gives "3".
#define VELKIN_SIM_STR2(x) #x
#define VELKIN_SIM_STR(x) VELKIN_SIM_STR2(x)
const char* VersionText() {
  return "velkin-sim " VELKIN_SIM_STR(VELKIN_VERSION_MAJOR) "." VELKIN_SIM_STR(VELKIN_VERSION_MINOR) "." VELKIN_SIM_STR(
      VELKIN_VERSION_PATCH) "\n";
}
#undef VELKIN_SIM_STR
#undef VELKIN_SIM_STR2

// Defaults and limits are plain text here; a change to SimOptions or to a range in ParseOptions
// has to be repeated by hand.
const char* HelpText() {
  // The text starts right after the opening parenthesis so that no blank line comes first, and a
  // closing parenthesis followed directly by a double quote inside it would end the literal.
  return R"(Usage: velkin-sim [OPTIONS]

A stand-in for the touch service: it serves Velkin clients over UDP, reports
simulated touch devices, answers every device command, draws moving fingers
as touch frames and plays a script of timed events.

Link
  --bind ADDR         IPv4 address to listen on (default 127.0.0.1)
  --port N            UDP port (default 7550; 0 lets the system pick one).
                      The address and port in use are printed at start as
                      "velkin-sim: listening on ADDR:PORT".
                      Every client gets its own link: welcome, a heartbeat
                      every second, its own sequences and transfers; a client
                      silent for 10 s is dropped, and on stop every client
                      is told goodbye.

Devices
  --devices N         simulated devices, 0 to 32 (default 1), with ids 1..N;
                      each has a 15-character serial number, a name and a
                      run state, and every command is answered with state.

Touches
  --screen WxH        screen size in pixels (default 1920x1080); touch points
                      and the finger positions are in these pixels. It must
                      match the viewer's screen (or window): the viewer
                      divides by its own size. The size in use is printed at
                      start.
  --rate HZ           touch frames per second, 0 to 1000 (default 120; 0 sends
                      none). Frames carry the id of the first plugged device
                      that runs (run state 2); while none runs, none are sent.
  --fingers N|N-M     fingers on the screen, 1 to 100 (default 1-10). With a
                      range the count drifts: fingers land and lift now and
                      then; with one number it stays fixed.
  --trail N           points in each finger's path list, 0 to 2000 (default
                      16): its most recent positions, one per frame period
                      (at most 10 ms apart), oldest first, the current one
                      last. Frames too large for one datagram go as
                      multi-fragment messages.

Events
  --script FILE       play the timed events in FILE (format below)

Faults (seeded, on every datagram the simulator sends)
  --loss P            drop each datagram with probability P (0 to 1)
  --duplicate P       send each datagram twice with probability P
  --reorder P         hold a datagram back up to 4 ms with probability P, so
                      that later ones overtake it
  --delay MS          delay every datagram by MS milliseconds (0 to 10000)
  --seed N            seed of the faults and of the finger paths (default 1)

Replay
  --replay FILE       serve the devices of a velkinctl recording instead of
                      the simulated ones and, once a client is up, send its
                      touch frames, device notifications and shortcut actions
                      with the recorded timing (no scene, no script)
  --speed X           replay time factor, 0.01 to 100 (default 1; 2 plays
                      twice as fast)

Other
  --verbose, -v       print what happens (links, events, commands) on stderr
  --help, -h          print this text
  --version           print the program's version

Touch frames
  Each finger is one touch record: touch id 1..255 (a new id for every
  landing), touch state 0 when it lands, 1 while it moves, 2 in the one frame
  after it lifts (lifted fingers come after the touching ones); values[1] and
  values[2] are its x and y in screen pixels, values[0] the frame number,
  values[3] milliseconds since start; words[0] and words[1] its contact width
  and height in pixels, words[2] its pressure (0 to 1023). Each point of its
  path list has x and y in screen pixels and words[0] the pressure there.

Script format
  One event per line: TIME EVENT [ARGUMENTS]. Blank lines and everything
  after '#' are ignored. TIME is seconds since start (2, 0.5) or, with a
  leading '+', seconds after the previous event (+1.5); events run in file
  order, each once its time has come. Numbers may be decimal or 0x hex.

  plug ID             device ID is plugged in (a new device, or one removed
                      before); clients get a plug-in notification and it
                      joins the device list
  unplug ID           device ID is removed: removal notification, and it
                      leaves the device list
  state ID RUN [code=N] [flag=N] [value=N]
                      device ID changes state: run state RUN (0 stop state,
                      1 stopped, 2 running, 3 initialising, 5 paused), error
                      code, flag and 16-bit value (default 0); clients get a
                      state notification
  keys MODS KEYS      shortcut: key strokes. MODS up to 3 and KEYS up to 5
                      entries, comma-separated, '-' for none; an entry is the
                      virtual-key code, plus the scan code times 256
                      (example: keys 0x1D11 0x2E43 is Ctrl+C)
  broadcast VALUE     shortcut: broadcast the registered window message with
                      VALUE as its parameter
  fingers N|N-M       the scene now draws N (or N to M) fingers
  touches on|off      resume or pause the touch frames
  bye                 say goodbye to every client (they reconnect by themselves)
  repeat              start the script over (its TIME must be after 0)
  quit                stop the simulator as on SIGINT

  Example:
    1     unplug 1
    +2    plug 1
    +1    state 1 5          # paused
    +1    state 1 2          # running again
    6     keys - 0x5B        # the Windows key
    10    repeat

Exit status: 0 after SIGINT, SIGTERM or a quit event; 2 for a bad option or
script; 1 when the port cannot be bound.
)";
}

}  // namespace velkin::sim
