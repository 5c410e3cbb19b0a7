// The threads of this process, by kernel thread id, to tell the library's own
// threads (which the application cannot name) from everyone else's: the
// threads that appear while a session starts are the session's.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velkin::testing {

// The calling thread's kernel thread id.
inline int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Every thread of this process, from /proc/self/task, sorted.
inline std::vector<int> ProcessThreadIds() {
  std::vector<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const int id = std::atoi(entry->d_name);
      if (id > 0) ids.push_back(id);
    }
    closedir(dir);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The threads present now that were not in `before` (a sorted list).
inline std::vector<int> NewThreadIds(const std::vector<int>& before) {
  std::vector<int> added;
  for (int id : ProcessThreadIds())
    if (!std::binary_search(before.begin(), before.end(), id)) added.push_back(id);
  return added;
}

}  // namespace velkin::testing
