#include "marovi/viewer_session.h"

#include <arpa/inet.h>

#include "marovi/display_state.h"
#include "marovi/handlers.h"
#include "marovi/marovi_dlg.h"
#include "marovi/status_text.h"

namespace marovi {
namespace {

constexpr char kServiceAddress[] = "127.0.0.1";
constexpr int32_t kServicePort = 7550;
constexpr char16_t kClientName[] = u"ZiDadiz";
constexpr char16_t kServiceNotStarted[] = u"服务器未启动";

ServiceEndpoint& Endpoint() {
  static ServiceEndpoint endpoint = DefaultServiceEndpoint();
  return endpoint;
}

ClientSettings ViewerClientSettings() {
  ClientSettings settings{};
  for (size_t i = 0; kClientName[i] != 0; ++i) settings.clientName[i] = kClientName[i];
  settings.clientFlag1 = 1;
  settings.clientFlag2 = 0;
  return settings;
}

}  // namespace

ViewerGlobals& Viewer() {
  static ViewerGlobals globals;
  return globals;
}

ServiceEndpoint DefaultServiceEndpoint() {
  return ServiceEndpoint{static_cast<uint32_t>(inet_addr(kServiceAddress)), kServicePort};
}

void SetServiceEndpointForTests(const ServiceEndpoint& endpoint) { Endpoint() = endpoint; }

void StartViewerSession() {
  ViewerGlobals& v = Viewer();
  DrawStatusText(kServiceNotStarted);

  const ClientSettings settings = ViewerClientSettings();
  v.sessionHandle = nullptr;
  if (InitSdkUser(Endpoint().address, Endpoint().port, &settings, &v.sessionHandle) != VELKIN_OK) return;
  RegisterViewerHandlers();
}

void RegisterViewerHandlers() {
  SdkUser* const session = Viewer().sessionHandle;
  ResetLinkStateSeen();  // no handler of this session runs before it is registered
  SetOnConnectStateChangePro(OnConnectStateChange, nullptr, session);
  SetOnDevicePluginChangePro(OnDevicePluginChange, nullptr, session);
  SetOnDeviceStateChangePro(OnDeviceStateChange, nullptr, session);
  SetOnRecvTouchPointFramePro(OnRecvTouchPointFrame, nullptr, session);
  // The session's threads run from InitSdkUser on: a link-up that came
  // before the registration was consumed without a handler.
  CatchUpWithLinkUp();
}

void CloseViewerSession() {
  ViewerGlobals& v = Viewer();
  if (!v.linkEverUp.load()) return;
  if (v.mainWindow != nullptr) v.mainWindow->StopRenderTimer();
  FreeSdkUser(&v.sessionHandle);
  ReleaseDisplayState();
  v.linkEverUp.store(false);
}

}  // namespace marovi
