#include "velkin/session/message_router.h"

#include "velkin/commands/channel.h"
#include "velkin/events/dispatch.h"
#include "velkin/events/event_queue.h"
#include "velkin/events/shortcut.h"

namespace velkin {

namespace {

void OnLinkChanged(void* session, bool up) {
  PostLinkEvent(&static_cast<SdkUser*>(session)->events, up ? EventLinkUp : EventLinkDown);
}

void OnLinkReleased(void* session, LinkThread thread) {
  auto* u = static_cast<SdkUser*>(session);
  if (thread == LinkThreadReceiver && u->receiverReplyWakes != 0) {
    for (int slot = 0; slot < ReplyKindCount; ++slot)
      if ((u->receiverReplyWakes & (1u << slot)) != 0) WakeReply(&u->channel, slot);
    u->receiverReplyWakes = 0;
  }
  RunQueuedShortcutActions(&u->shortcuts, thread);
}

}  // namespace

void RouteAppMessage(void* session, LinkThread thread, uint8_t tag, const uint8_t* message, int32_t length) {
  auto* u = static_cast<SdkUser*>(session);
  if (message == nullptr || length <= 0) {
    Count(u->counters.droppedMalformed);
    return;
  }
  switch (message[0]) {
    case AppGeneralReply:
    case AppTouchSystemReply:
    case AppScanPatternReply:
    case AppProcessReply:
    case AppSspReply:
      if (const int slot = StoreReply(&u->channel, tag, message, length); slot >= 0) {
        if (thread == LinkThreadReceiver) {
          // Woken once the receiver has released the link lock, which the
          // woken command's next request needs.
          u->receiverReplyWakes = static_cast<uint8_t>(u->receiverReplyWakes | (1u << slot));
        } else {
          WakeReply(&u->channel, slot);  // the manager's cycle may pause between fragments before it releases the lock
        }
      }
      break;
    case AppShortcut:
      QueueShortcutAction(&u->shortcuts, thread, message, length);
      break;
    default:  // the event kinds; requests ('6'), the unused kinds and anything else are dropped there
      DispatchEventMessage(&u->events, message, length);
      break;
  }
}

LinkHandlers SessionLinkHandlers(SdkUser* u) {
  LinkHandlers h;
  h.context = u;
  h.message = RouteAppMessage;
  h.linkChanged = OnLinkChanged;
  h.released = OnLinkReleased;
  return h;
}

}  // namespace velkin
