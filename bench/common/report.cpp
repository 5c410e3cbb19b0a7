#include "bench/common/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkin::bench {

double Quantile(std::vector<double>& samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(q * static_cast<double>(samples.size()));
  const size_t index = rank < 1 ? 0 : std::min(samples.size() - 1, static_cast<size_t>(rank) - 1);
  return samples[index];
}

void PrintTableHeader() {
  std::printf("| question | measure | floor | library | library / floor | target | met |\n");
  std::printf("|---|---|---:|---:|---:|---|---|\n");
}

void PrintRow(const std::string& question, const std::string& measure, double floor, double library, Target target,
              double value, int decimals) {
  const bool haveRatio = floor > 0;
  const double ratio = haveRatio ? library / floor : 0;
  char ratioText[32] = "-";
  if (haveRatio) std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
  char targetText[32] = "";
  const char* met = "";
  switch (target) {
    case Target::None: break;
    case Target::RatioAtMost:
      std::snprintf(targetText, sizeof targetText, "<= %.2f", value);
      met = haveRatio && ratio <= value ? "yes" : "NO";
      break;
    case Target::RatioAtLeast:
      std::snprintf(targetText, sizeof targetText, ">= %.2f", value);
      met = haveRatio && ratio >= value ? "yes" : "NO";
      break;
    case Target::Zero:
      std::snprintf(targetText, sizeof targetText, "library = 0");
      met = library == 0 ? "yes" : "NO";
      break;
  }
  std::printf("| %s | %s | %.*f | %.*f | %s | %s | %s |\n", question.c_str(), measure.c_str(), decimals, floor,
              decimals, library, ratioText, targetText, met);
  std::fflush(stdout);
}

void Note(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::printf("# ");
  std::vprintf(format, args);
  std::printf("\n");
  va_end(args);
  std::fflush(stdout);
}

double OptionValue(int argc, char** argv, const char* name, double fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
  return fallback;
}

bool HasOption(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

}  // namespace velkin::bench
