// A progress bar on stderr, redrawn in place: "upload: [#####.....]  50 %".
#pragma once

#include <string>

namespace velkinctl {

class ProgressBar {
 public:
  // mode: "auto" (only when stderr is a terminal), "always", "never".
  ProgressBar(std::string label, const std::string& mode);
  void Show(int percent);  // redraws when the value changed
  void Finish();           // ends the line

 private:
  std::string label_;
  bool enabled_ = false;
  int last_ = -1;
};

}  // namespace velkinctl
