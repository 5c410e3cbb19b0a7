// FaultFilter: loss, duplication, reordering and delay for the datagrams of
// one direction of the engine, drawn from a seeded random source so that a
// run can be repeated. Installed as the engine's outgoing or incoming filter;
// it is also an engine module, whose tick releases the datagrams it holds
// back.
//
// Every datagram passes, in this order: the drop rule (scripted drops), the
// loss draw, the duplicate draw (the copy takes its own reorder/delay draw),
// and the reorder draw, which holds it back 1..reorderSpanMs ms so that later
// datagrams overtake it. delayMs is added to every datagram. Only datagrams
// whose kind byte is in `kinds` are subject to the random faults; the drop
// rule sees every datagram.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "simulator/engine/service_engine.h"

namespace velkin::sim {

struct FaultSettings {
  uint64_t seed = 1;
  double loss = 0;            // probability that a datagram is dropped
  double duplicate = 0;       // probability that it goes twice
  double reorder = 0;         // probability that it is held back so that later ones overtake it
  uint32_t reorderSpanMs = 4; // how long at most a reordered datagram is held back
  uint32_t delayMs = 0;       // added to every datagram
  uint32_t kinds = 0xFFFFFFFFu;  // bit k: datagrams of kind k (k < 32) are subject to the faults

  // Only the transfer kinds (Announce, Bitmap, Fragment, Query).
  static constexpr uint32_t kTransferKinds = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
};

struct FaultStats {
  uint64_t seen = 0;        // datagrams offered to the filter
  uint64_t dropped = 0;     // by the loss draw or the drop rule
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t forwarded = 0;   // datagrams handed on (duplicates count twice)
};

class FaultFilter : public EngineModule {
 public:
  enum class Direction { Outgoing, Incoming };
  using Forward = std::function<void(const Peer&, const std::vector<uint8_t>&)>;
  // True: drop this datagram.
  using DropRule = std::function<bool(const std::vector<uint8_t>&)>;

  explicit FaultFilter(FaultSettings settings = {});

  // Creates a filter, adds it to the engine's modules and installs it as the
  // filter of the given direction.
  static std::shared_ptr<FaultFilter> Install(ServiceEngine& engine, Direction direction,
                                              FaultSettings settings = {});

  // New settings; the random source restarts from their seed.
  void SetSettings(const FaultSettings& settings);
  FaultSettings Settings() const;
  void SetDropRule(DropRule rule);
  FaultStats Stats() const;
  // Datagrams held back right now.
  size_t Held() const;

  // The filter itself (as installed by Install).
  void Apply(const Peer& peer, const std::vector<uint8_t>& bytes, const Forward& forward);

  void OnTick(ServiceEngine& engine, uint64_t nowMs) override;

 private:
  struct HeldDatagram {
    Peer peer;
    std::vector<uint8_t> bytes;
    Forward forward;
  };
  // Decides what happens to one copy; returns the ms it is held back, or -1
  // to forward it at once. Caller holds mutex_.
  int64_t DrawHold();
  bool Draw(double probability);

  mutable std::mutex mutex_;
  FaultSettings settings_;
  std::mt19937_64 random_;
  DropRule drop_;
  FaultStats stats_;
  std::multimap<uint64_t, HeldDatagram> held_;  // by release time
};

}  // namespace velkin::sim
