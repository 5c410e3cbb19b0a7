// GetResultText: a fixed English text for every result code of velkin.h.
#include "velkin/velkin.h"

extern "C" VELKIN_API const char* GetResultText(SdkResult result) {
  switch (result) {
    case VELKIN_OK:
      return "success";
    case VELKIN_NULL_HANDLE:
      return "null session handle (or service status 2)";
    case VELKIN_ALREADY_INITIALISED:
      return "session already initialised (or service status 3)";
    case VELKIN_SEND_FAILED:
      return "send failed: the link went down during the hand-over (or service status 4)";
    case VELKIN_NOT_CONNECTED:
      return "not connected: the link to the service is down (or service status 5)";
    case VELKIN_TIMEOUT:
      return "timeout (or service status 8)";
    case VELKIN_SOCKET_STARTUP:
      return "socket start-up failed (or service status 12)";
    case VELKIN_BIND_FAILED:
      return "socket bind failed (or service status 13)";
    case VELKIN_BAD_REPLY:
      return "malformed reply (or service status 14)";
    case VELKIN_TOO_LARGE:
      return "file too large (or service status 15)";
    case VELKIN_INVALID_ARGUMENT:
      return "invalid argument (or service status 16)";
    default:
      return "service status (not a library result code)";
  }
}
