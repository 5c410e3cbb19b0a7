// The callback registrations' lock.
#include "velkin/events/registrations.h"

namespace velkin {

bool RegistrationsCreate(Registrations* r) {
  r->callbackLock = platform::MutexCreate();
  return r->callbackLock != nullptr;
}

void RegistrationsRelease(Registrations* r) {
  platform::MutexDestroy(r->callbackLock);
  r->callbackLock = nullptr;
}

}  // namespace velkin
