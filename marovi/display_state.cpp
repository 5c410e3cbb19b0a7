#include "marovi/display_state.h"

namespace marovi {

DisplayState& Display() {
  static DisplayState state;
  return state;
}

void CreateSurface(int width, int height) {
  DisplayState& d = Display();
  if (d.surface.load(std::memory_order_acquire) != nullptr) return;
  auto* surface = new OffscreenSurface;
  surface->image = QImage(width, height, QImage::Format_RGB32);
  surface->image.fill(Qt::black);
  d.surface.store(surface, std::memory_order_release);
}

void ReleaseDisplayState() {
  DisplayState& d = Display();
  delete d.surface.exchange(nullptr, std::memory_order_acq_rel);
  GateHold hold(d.gate);
  d.touchSlots.fill(TouchSlot{});
  d.pointSlots.fill(PointSlot{});
  for (char16_t& unit : d.serialText) unit = 0;
  d.devicePresent.store(false);
  d.touchSeen.store(false);
}

}  // namespace marovi
