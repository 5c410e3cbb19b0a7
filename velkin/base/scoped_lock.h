// A lock held for the rest of a scope: taken on construction, released on
// every way out of the scope.
#pragma once

#include "velkin/platform/platform.h"

namespace velkin {

class ScopedLock {
 public:
  explicit ScopedLock(platform::Mutex* m) : m_(m) { platform::MutexLock(m_); }
  ~ScopedLock() { platform::MutexUnlock(m_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  platform::Mutex* m_;
};

}  // namespace velkin
