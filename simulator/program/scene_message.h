// Turns the scene's touches into a touch frame message ('2').
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/engine/message_builders.h"
#include "simulator/program/scene.h"

namespace velkin::sim {

// One record per touch (values[1], values[2] its position in screen pixels,
// values[0] the frame number, values[3] the elapsed milliseconds; words[0..2]
// contact width, height and pressure) and one point list per touch that has
// points. `scratch` is reused between frames.
std::vector<uint8_t> BuildSceneFrameMessage(uint32_t deviceId, uint32_t frameNumber, uint32_t elapsedMs,
                                            const std::vector<SceneTouch>& touches, WireTouchFrame* scratch);

}  // namespace velkin::sim
