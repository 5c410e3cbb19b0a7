// The requests that end monitor, record, tuio and metrics cleanly; their
// loops look at StopRequested between steps.
//   Linux: SIGINT (Ctrl+C) and SIGTERM; the handler only sets a flag.
//   Windows: Ctrl+C, Ctrl+Break or closing the console, and a line "stop" on
//   standard input (a signal from another program, or a test's, cannot
//   reach a console program there, least of all under wine).
// One implementation per platform (stop_signal_posix.cpp, stop_signal_windows.cpp).
#pragma once

namespace velkinctl {

void CatchStopSignals();
bool StopRequested();

}  // namespace velkinctl
