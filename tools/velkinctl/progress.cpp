#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velkinctl {

ProgressBar::ProgressBar(std::string label, const std::string& mode)
    : label_(std::move(label)), enabled_(mode == "always" || (mode == "auto" && isatty(STDERR_FILENO) == 1)) {}

void ProgressBar::Show(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (!enabled_ || percent == last_) return;
  last_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s: [%s%s] %3d %%", label_.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (enabled_ && last_ >= 0) std::fprintf(stderr, "\n");
}

}  // namespace velkinctl
