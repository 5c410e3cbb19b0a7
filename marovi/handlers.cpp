#include "marovi/handlers.h"

#include <algorithm>
#include <mutex>

#include <QPainter>

#include "marovi/display_state.h"
#include "marovi/status_text.h"
#include "marovi/viewer_session.h"
#include "marovi/window_canvas.h"

namespace marovi {
namespace {

constexpr char16_t kLinkLost[] = u"连接断开正在尝试重连.....";
constexpr char16_t kNoDevice[] = u"未检测到设备，请插入USB";
constexpr char16_t kDeviceRemoved[] = u"设备已经成功移除";
constexpr char16_t kStopState[] = u"设备正在停止状态";
constexpr char16_t kStopped[] = u"设备已停止";
constexpr char16_t kPaused[] = u"设备已暂停";
constexpr char16_t kInitialising[] = u"正在初始化设备.....";
constexpr char16_t kOpenFailed[] = u"设备打开失败";
constexpr char16_t kInfoNotInitialised[] = u"设备信息未初始化";
constexpr char16_t kDataNotInitialised[] = u"设备数据未初始化";
constexpr char16_t kNotSupported[] = u"不支持该设备";
constexpr char16_t kDataUnstable[] = u"设备数据不稳定";
constexpr char16_t kInitFailed[] = u"设备初始化失败,请重新插入设备";

// Run states that both the plug-in and the device-state handler show.
const char16_t* RunStateText(uint8_t runState) {
  switch (runState) {
    case 1: return kStopped;
    case 5: return kPaused;
    case 3: return kInitialising;
    default: return nullptr;
  }
}

const char16_t* ErrorCodeText(uint32_t errorCode) {
  switch (errorCode) {
    case 1: return kOpenFailed;
    case 2: return kInfoNotInitialised;
    case 3: return kDataNotInitialised;
    case 4: return kNotSupported;
    case 7: return kDataUnstable;
    default: return nullptr;
  }
}

// The plug-in and removal rows are tested in order (run state, error code,
// initialisation failure) and each applicable one replaces the text before
// it, so only the last applicable row is drawn.
const char16_t* DeviceRecordText(const DeviceInfo& info) {
  const char16_t* text = RunStateText(info.runState);
  if (const char16_t* error = ErrorCodeText(info.errorCode)) text = error;
  if (info.initFailed == 1) text = kInitFailed;
  return text;
}

void CopySerial(const DeviceInfo& info) {
  DisplayState& d = Display();
  for (int i = 0; i < 15; ++i) d.serialText[i] = static_cast<char16_t>(info.serialNumber[i]);
  d.serialText[15] = 0;
}

void ClearWindow(QPainter& painter) {
  painter.fillRect(0, 0, painter.device()->width(), painter.device()->height(), Qt::black);
}

void ShowLinkUp() {
  DisplayState& d = Display();
  Viewer().linkEverUp.store(true);
  d.devicePresent.store(false);
  d.touchSeen.store(false);

  DeviceInfo info{};
  int32_t count = 1;
  if (GetDeviceList(&info, &count, Viewer().sessionHandle) == VELKIN_OK && count >= 1) {
    {
      GateHold hold(d.gate);
      CopySerial(info);
    }
    d.devicePresent.store(true);
    // Only this thread writes the serial text, so it is read here without the gate.
    Window().Paint([](QPainter& painter) {
      ClearWindow(painter);
      DrawSerialLine(painter);
    });
  } else {
    DrawStatusText(kNoDevice);
  }
}

// Keeps the handlers one at a time also when the UI thread catches up with a
// link-up that came before the handlers were registered. Taken before the gate.
std::mutex handlerLock;
bool linkStateSeen = false;  // handlerLock: a link-state notification was handled

// Serialises one handler call and counts it as handled when it returns.
struct HandlerCall {
  std::lock_guard<std::mutex> serial{handlerLock};
  ~HandlerCall() { Display().eventsHandled.fetch_add(1); }
};

// The link-state handler's work; handlerLock held.
void HandleConnectState(int32_t connected) {
  linkStateSeen = true;
  const ScreenRect& r = Viewer().screenRect;
  CreateSurface(r.right, r.bottom);
  switch (static_cast<uint8_t>(connected)) {
    case 0: {
      DisplayState& d = Display();
      d.devicePresent.store(false);
      d.touchSeen.store(false);
      DrawStatusText(kLinkLost);
      break;
    }
    case 1:
      ShowLinkUp();
      break;
    default:
      break;
  }
}

}  // namespace

void OnConnectStateChange(int32_t connected, void*) {
  HandlerCall call;
  HandleConnectState(connected);
}

void OnDevicePluginChange(int32_t plugged, DeviceInfo* info, void*) {
  HandlerCall call;
  if (info == nullptr) return;
  DisplayState& d = Display();
  GateHold hold(d.gate);
  switch (static_cast<uint8_t>(plugged)) {
    case 1: {
      d.devicePresent.store(true);
      d.touchSeen.store(false);
      Window().Paint(ClearWindow);
      // A device that the service lists replaces the notification's record;
      // otherwise the record stays as it was delivered.
      int32_t count = 1;
      GetDeviceList(info, &count, Viewer().sessionHandle);
      CopySerial(*info);
      Window().Paint([](QPainter& painter) { DrawSerialLine(painter); });
      break;
    }
    case 0:
      d.devicePresent.store(false);
      d.touchSeen.store(false);
      DrawStatusText(kDeviceRemoved);
      break;
    default:
      break;
  }
  if (const char16_t* text = DeviceRecordText(*info)) DrawStatusText(text);
}

void OnDeviceStateChange(DeviceState* state, void*) {
  HandlerCall call;
  if (state == nullptr) return;
  const char16_t* text = state->runState == 0 ? kStopState : RunStateText(state->runState);
  if (text != nullptr) DrawStatusText(text);
}

void OnRecvTouchPointFrame(TouchPointFrame* frame, void*) {
  HandlerCall call;
  if (frame == nullptr) return;
  DisplayState& d = Display();
  const ScreenRect& r = Viewer().screenRect;
  const float width = static_cast<float>(std::max(r.right - r.left, 1));
  const float height = static_cast<float>(std::max(r.bottom - r.top, 1));

  GateHold hold(d.gate);
  d.touchSeen.store(true);

  // Beyond the slots' capacities the first 20 touches and the first 255
  // points are kept; every count describes what was stored.
  const int touches = std::min<int>(frame->touchCount, kTouchSlotCount);
  int cursor = 0;
  for (int i = 0; i < touches; ++i) {
    const TouchRecord& record = frame->touches[i];
    TouchSlot& slot = d.touchSlots[i];
    slot.touchId = record.touchId;
    slot.touchState = record.touchState;
    slot.touchCount = touches;
    slot.x = static_cast<float>(static_cast<int32_t>(record.values[1])) / width;
    slot.y = static_cast<float>(static_cast<int32_t>(record.values[2])) / height;

    const int wanted = std::min(std::max(record.pointCount, 0), kPointSlotCount - cursor);
    int stored = 0;
    for (const TouchPoint* p = record.firstPoint; p != nullptr && stored < wanted; p = p->next, ++stored) {
      PointSlot& point = d.pointSlots[cursor + stored];
      point.pointCount = wanted;
      point.x = static_cast<float>(p->x) / width;
      point.y = static_cast<float>(p->y) / height;
    }
    if (stored != wanted)  // a list shorter than its count: keep what is there
      for (int j = 0; j < stored; ++j) d.pointSlots[cursor + j].pointCount = stored;
    slot.firstPoint = cursor;
    slot.pointCount = stored;
    cursor += stored;
  }
}

void ResetLinkStateSeen() {
  std::lock_guard serial(handlerLock);
  linkStateSeen = false;
}

void CatchUpWithLinkUp() {
  // The notification of this link-up may still be on its way; handling the
  // link-up twice shows the same screen twice.
  HandlerCall call;
  ServiceInfo info{};
  if (!linkStateSeen && GetServiceInfo(&info, Viewer().sessionHandle) == VELKIN_OK) HandleConnectState(1);
}

}  // namespace marovi
