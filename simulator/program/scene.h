// The touch scene of velkin-sim: 1 to 100 fingers moving on smooth paths
// across a screen, in its pixels. Each step gives the touches of one frame:
// the touching fingers (state 0 in the frame a finger lands, 1 while it
// moves), then the fingers that lifted since the last step (state 2, once).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace velkin::sim {

// At most this many fingers touch at once. Ids stay unique among them (1 to
// 255), and a frame's touches (touching and just lifted) never exceed it, so
// they fit the frame's one-byte touch count.
constexpr int kMaxFingers = 100;

constexpr uint8_t kTouchLanding = 0;
constexpr uint8_t kTouchMoving = 1;
constexpr uint8_t kTouchLifted = 2;

struct ScenePoint {
  int32_t x = 0;
  int32_t y = 0;
  uint16_t pressure = 0;
};

struct SceneTouch {
  uint8_t id = 0;
  uint8_t state = kTouchMoving;
  int32_t x = 0;  // current position, screen pixels
  int32_t y = 0;
  uint16_t width = 0;  // contact size, pixels
  uint16_t height = 0;
  uint16_t pressure = 0;  // 0..1023
  std::vector<ScenePoint> path;  // recent positions, oldest first, the current one last
};

struct SceneSettings {
  int width = 1920;
  int height = 1080;
  int minFingers = 1;
  int maxFingers = 10;
  int trail = 16;           // points per path
  uint32_t stepMs = 8;      // time between path points (the frame period)
  uint64_t seed = 1;
};

class TouchScene {
 public:
  explicit TouchScene(const SceneSettings& settings);
  // Changes the finger range; the count moves into it over the next steps.
  void SetFingers(int minFingers, int maxFingers);
  // The touches at tMs (milliseconds since the scene began; non-decreasing).
  const std::vector<SceneTouch>& Step(uint64_t tMs);

 private:
  struct Finger {
    uint8_t id = 0;
    uint64_t landedMs = 0;
    bool reported = false;  // has appeared in a frame
    double fx[2], fy[2];    // angular frequencies (rad/ms) of the two waves per axis
    double px[2], py[2];    // phases
    double pressurePhase = 0;
    uint16_t width = 0, height = 0;
  };
  void Land(uint64_t tMs);
  void Lift(size_t index);
  ScenePoint At(const Finger& f, uint64_t tMs) const;
  void Fill(const Finger& f, uint64_t tMs, uint8_t state, SceneTouch* out) const;
  uint8_t FreeId();

  SceneSettings s_;
  std::mt19937_64 random_;
  std::vector<Finger> fingers_;
  std::vector<Finger> lifted_;  // lifted since the last step
  std::vector<SceneTouch> touches_;
  int target_ = 1;
  uint64_t nextChangeMs_ = 0;
  uint8_t lastId_ = 0;
};

}  // namespace velkin::sim
