// Marovi: shows the touches and the device status that the local touch
// service reports, full screen, red on black. The backslash key ends it.
#include "marovi/marovi_app.h"

int main(int argc, char** argv) {
  marovi::CMaroviApp::PrepareProcess();
  marovi::CMaroviApp app(argc, argv);
  return app.Run();
}
