#include "marovi/marovi_app.h"

#include "marovi/marovi_dlg.h"
#include "marovi/viewer_session.h"

namespace marovi {

void CMaroviApp::PrepareProcess() {
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

CMaroviApp::CMaroviApp(int& argc, char** argv) : QApplication(argc, argv) {}

CMaroviApp::~CMaroviApp() {
  // A session whose link never came up is not torn down by the window; end
  // it here so that none of its threads calls a handler while the program
  // winds down.
  if (Viewer().sessionHandle != nullptr) FreeSdkUser(&Viewer().sessionHandle);
}

int CMaroviApp::Run() {
  int status = 0;
  {
    CMaroviDlg dialog;
    dialog.InitDialog();
    status = exec();
  }
  return status;
}

}  // namespace marovi
