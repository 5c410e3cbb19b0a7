// What velkinctl needs of its process's surroundings: whether standard error
// is a terminal, standard streams that pass bytes unchanged, the machine's
// host name and the calendar in UTC. One implementation per platform
// (process_posix.cpp, process_windows.cpp).
#pragma once

#include <ctime>
#include <string>

namespace velkinctl::os {

bool StandardErrorIsTerminal();

// Standard input, output and error pass bytes as they are: a line ends in
// "\n" on every platform (Windows' text mode would write "\r\n").
void UseBinaryStandardStreams();

// The machine's host name; false when it has none.
bool HostName(std::string* name);

// The calendar time of `when` in UTC.
std::tm UtcTime(std::time_t when);

}  // namespace velkinctl::os
