// GetLibraryVersion: the version this library was built as.
#include "velkin/velkin.h"

extern "C" VELKIN_API uint32_t GetLibraryVersion(void) { return VELKIN_VERSION; }
