// The viewer's session with the touch service, and the process-wide values
// that the window, the handlers and the renderer share.
#pragma once

#include <atomic>
#include <cstdint>

#include "velkin/velkin.h"

namespace marovi {

class CMaroviDlg;

// The window's rectangle in screen coordinates, read once after the window
// was made to cover the screen. right and bottom are the width W and height H
// of everything the viewer draws; right - left and bottom - top divide the
// service's pixel coordinates.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ViewerGlobals {
  SdkUser* sessionHandle = nullptr;  // null until InitSdkUser succeeds, null again after FreeSdkUser
  ScreenRect screenRect;             // written once on the UI thread before the session starts
  std::atomic<bool> linkEverUp{false};
  CMaroviDlg* mainWindow = nullptr;  // UI thread only
};

ViewerGlobals& Viewer();

// Where the service is: 127.0.0.1:7550. The program never changes it; tests
// point the viewer at a stand-in service of their own.
struct ServiceEndpoint {
  uint32_t address = 0;  // network byte order
  int32_t port = 0;
};
ServiceEndpoint DefaultServiceEndpoint();
void SetServiceEndpointForTests(const ServiceEndpoint& endpoint);

// Shows the start-up text, opens the session as "ZiDadiz" and registers the
// four handlers. UI thread, once.
void StartViewerSession();

// Registers the four handlers on the open session, then catches up with a
// link-up that happened before they were registered. Part of
// StartViewerSession. UI thread.
void RegisterViewerHandlers();

// Stops the render timer, frees the session (its threads have ended when this
// returns) and releases the display state. Does nothing unless the link came
// up since the last call. UI thread.
void CloseViewerSession();

}  // namespace marovi
