// TransferModule: the service's side of multi-fragment transfers, both ways.
//
// To a client it sends large messages: the Announce, then, for every Bitmap
// the client answers with, the missing fragments paced about 1 ms apart and
// a Query; the Announce is repeated after 100 ms without a Bitmap and the
// message is given up after 32 repeats. From a client it receives large
// messages: it answers Announce, Query and the last fragment with its Bitmap,
// repeats the Bitmap after 100 ms without progress, reassembles, and hands
// complete messages in order to every module's OnMessage (through
// ServiceEngine::DeliverAppMessage). Both directions keep the sound rules of
// the client: fragments of the wrong length are ignored, an older message
// still arriving holds back a newer one, a stalled one is abandoned, and a
// message is never delivered twice.
//
// Install() adds the module and makes it the engine's LargeMessageSender, so
// that ServiceEngine::SendAppMessage sends messages that do not fit one
// datagram through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "simulator/engine/service_engine.h"

namespace velkin::sim {

constexpr uint32_t kTransferFragmentPayload = 8177;
constexpr uint32_t kTransferMaxFragments = 255;
constexpr uint32_t kTransferMaxMessage = kTransferMaxFragments * kTransferFragmentPayload;  // 2,085,135

// Builders of the four transfer datagrams, for tests that script a side.
namespace transfer_wire {
std::vector<uint8_t> Announce(uint8_t sessionId, uint8_t tag, uint8_t seq, uint8_t count);
std::vector<uint8_t> Fragment(uint8_t sessionId, uint8_t seq, uint8_t index, const uint8_t* data, size_t length);
// Fragment `index` of `message` as a sender cuts it (8177 bytes, the last the rest).
std::vector<uint8_t> FragmentOf(uint8_t sessionId, uint8_t seq, uint8_t index, const std::vector<uint8_t>& message);
std::vector<uint8_t> Query(uint8_t sessionId, uint8_t seq, uint8_t count);
// A Bitmap with the given fragments present (received = their number unless given).
std::vector<uint8_t> Bitmap(uint8_t sessionId, uint8_t tag, uint8_t seq, uint8_t count,
                            const std::vector<uint8_t>& present, int received = -1);
uint32_t FragmentCount(size_t messageLength);
}  // namespace transfer_wire

struct TransferOptions {
  uint32_t paceMs = 1;         // between two fragments of a burst, and before the query
  uint32_t resendMs = 100;     // Announce / Bitmap repeat after this long without an answer / progress
  uint32_t maxRetries = 32;    // a transfer is given up when its repeats exceed this
  uint32_t freshMs = 100;      // an incoming message with progress this recent holds back newer ones
  size_t maxInFlight = 32;     // per client and direction
  bool reverseFirstBurst = false;  // send each message's first burst from the last fragment down
};

struct TransferStats {
  // From clients.
  uint64_t announcesReceived = 0;
  uint64_t fragmentsReceived = 0;
  uint64_t queriesReceived = 0;
  uint64_t bitmapsReceived = 0;
  uint64_t messagesReceived = 0;    // reassembled and handed to the modules
  uint64_t incomingAbandoned = 0;
  // To clients.
  uint64_t announcesSent = 0;       // first announces and repeats
  uint64_t fragmentsSent = 0;
  uint64_t queriesSent = 0;
  uint64_t bitmapsSent = 0;
  uint64_t messagesStarted = 0;
  uint64_t messagesCompleted = 0;   // a Bitmap reported every fragment
  uint64_t messagesAbandoned = 0;
  uint64_t messagesRefused = 0;     // empty, too large, or maxInFlight already in flight
};

class TransferModule : public EngineModule {
 public:
  explicit TransferModule(TransferOptions options = {});
  ~TransferModule() override;

  static std::shared_ptr<TransferModule> Install(ServiceEngine& engine, TransferOptions options = {});

  // Starts sending a large message (1 to 2,085,135 bytes) to a client; the
  // engine lock must be held (it is, inside modules and the LargeMessageSender).
  // False when refused.
  bool Send(ServiceEngine& engine, ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message);
  // The same to the latest client, taking the engine lock.
  bool SendToLatest(ServiceEngine& engine, uint8_t tag, const std::vector<uint8_t>& message);

  void SetOptions(const TransferOptions& options);
  TransferOptions Options() const;
  TransferStats Stats() const;
  size_t OutgoingInFlight() const;   // messages to clients not yet done or given up
  size_t IncomingInProgress() const; // messages from clients not yet delivered or abandoned

  bool OnTransferDatagram(ServiceEngine& engine, ClientLink& client, const uint8_t* d, size_t length) override;
  void OnTick(ServiceEngine& engine, uint64_t nowMs) override;
  void OnClientUp(ServiceEngine& engine, ClientLink& client) override;
  void OnClientDown(ServiceEngine& engine, ClientLink& client) override;

 private:
  struct Outgoing;
  struct Incoming;
  struct ClientState;
  struct Delivery;

  ClientState& StateFor(const ClientLink& client);
  void Forget(const Peer& peer);
  void HandleAnnounce(ServiceEngine& e, ClientState& s, const uint8_t* d, uint64_t now);
  void HandleFragment(ServiceEngine& e, ClientState& s, const uint8_t* d, size_t length, uint64_t now,
                      std::vector<Delivery>& out);
  void HandleQuery(ServiceEngine& e, ClientState& s, const uint8_t* d, uint64_t now, std::vector<Delivery>& out);
  void HandleBitmap(ClientState& s, const uint8_t* d, size_t length);
  void Completion(ClientState& s, const Incoming* completed, uint64_t now, std::vector<Delivery>& out);
  void TickOutgoing(ServiceEngine& e, ClientState& s, uint64_t now);
  void TickIncoming(ServiceEngine& e, ClientState& s, uint64_t now, std::vector<Delivery>& out);
  void SendBitmap(ServiceEngine& e, ClientState& s, const Incoming& in);
  void Transmit(ServiceEngine& e, const ClientState& s, const std::vector<uint8_t>& bytes);
  void Deliver(ServiceEngine& e, std::vector<Delivery>& deliveries);

  mutable std::mutex mutex_;
  TransferOptions options_;
  TransferStats stats_;
  std::vector<std::unique_ptr<ClientState>> clients_;
};

}  // namespace velkin::sim
