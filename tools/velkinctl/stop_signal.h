// Ctrl+C (SIGINT) and SIGTERM end monitor and record cleanly: the handler
// only sets a flag that their loops look at.
#pragma once

namespace velkinctl {

void CatchStopSignals();
bool StopRequested();

}  // namespace velkinctl
