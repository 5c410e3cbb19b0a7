// CMaroviApp: the viewer's application object. It creates the window, runs
// the event loop until the window closes or the backslash key is pressed, and
// makes sure no thread of the session outlives it.
#pragma once

#include <QApplication>

namespace marovi {

class CMaroviApp : public QApplication {
 public:
  // Everything the viewer draws is in device pixels. Call before construction.
  static void PrepareProcess();

  CMaroviApp(int& argc, char** argv);
  ~CMaroviApp() override;

  // Shows the window and runs until it is closed; the program's exit status.
  int Run();
};

}  // namespace marovi
