// `velkinctl metrics`: the session's counters and the devices' health in the
// Prometheus text format, once, as a textfile kept up to date, or over HTTP.
#pragma once

#include "cli.h"

namespace velkinctl {

void AddMetricsCommands(CLI::App& app, Context& context);

}  // namespace velkinctl
