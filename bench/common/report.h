// Percentiles and the rows of the results table that every benchmark prints:
//   | question | measure | floor | library | library / floor | target | met |
// Lines that are not table rows start with '#'.
#pragma once

#include <string>
#include <vector>

namespace velkin::bench {

// The q-quantile (0..1) of the samples by nearest rank; sorts them.
double Quantile(std::vector<double>& samples, double q);

enum class Target {
  None,          // informational row
  RatioAtMost,   // library / floor <= value
  RatioAtLeast,  // library / floor >= value
  Zero,          // the library's figure must be 0
};

void PrintTableHeader();
void PrintRow(const std::string& question, const std::string& measure, double floor, double library,
              Target target = Target::None, double value = 0, int decimals = 1);
// printf-style note line, prefixed with "# ".
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Command-line helpers: the value after `name`, or the default.
double OptionValue(int argc, char** argv, const char* name, double fallback);
bool HasOption(int argc, char** argv, const char* name);

}  // namespace velkin::bench
