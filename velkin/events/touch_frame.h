// Touch point frames: checks a '2' message body and queues it as one
// EventTouchFrame whose payload holds the frame, its records and its points.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

void DecodeTouchFrame(SdkUser* u, const uint8_t* body, int32_t length);

}  // namespace velkin
