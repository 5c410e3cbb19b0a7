#include "simulator/program/scene_message.h"

namespace velkin::sim {

std::vector<uint8_t> BuildSceneFrameMessage(uint32_t deviceId, uint32_t frameNumber, uint32_t elapsedMs,
                                            const std::vector<SceneTouch>& touches, WireTouchFrame* frame) {
  frame->deviceId = deviceId;
  frame->touches.resize(touches.size());
  size_t lists = 0;
  for (const SceneTouch& t : touches) lists += t.path.empty() ? 0 : 1;
  frame->lists.resize(lists);
  size_t list = 0;
  for (size_t i = 0; i < touches.size(); ++i) {
    const SceneTouch& t = touches[i];
    WireTouchRecord& r = frame->touches[i];
    r = WireTouchRecord{};
    r.touchId = t.id;
    r.touchState = t.state;
    r.words[0] = t.width;
    r.words[1] = t.height;
    r.words[2] = t.pressure;
    r.values[0] = frameNumber;
    r.values[1] = static_cast<uint32_t>(t.x);
    r.values[2] = static_cast<uint32_t>(t.y);
    r.values[3] = elapsedMs;
    if (t.path.empty()) continue;
    WirePointList& l = frame->lists[list++];
    l.touchId = t.id;
    l.declaredCount.reset();
    l.points.resize(t.path.size());
    for (size_t k = 0; k < t.path.size(); ++k) {
      l.points[k].words[0] = t.path[k].pressure;
      l.points[k].words[1] = 0;
      l.points[k].x = t.path[k].x;
      l.points[k].y = t.path[k].y;
    }
  }
  return BuildTouchFrameMessage(*frame);
}

}  // namespace velkin::sim
