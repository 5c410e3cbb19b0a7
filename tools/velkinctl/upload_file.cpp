#include "upload_file.h"

#include <velkin/velkin.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "os/files.h"

namespace velkinctl {

namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
  throw Failure{kExitUsage, name + ": " + why + "; nothing sent"};
}

}  // namespace

std::vector<uint8_t> ReadUploadFile(const std::string& path) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  os::InputFile file;
  if (!file.Open(path)) Refuse(name, std::string("cannot be read: ") + std::strerror(errno));
  if (file.IsDirectory()) Refuse(name, "is a directory");
  constexpr size_t kLimit = VELKIN_MAX_UPLOAD_BYTES;
  std::vector<uint8_t> data(kLimit + 1);
  size_t size = 0;
  int readError = 0;
  while (size < data.size()) {
    const ptrdiff_t n = file.Read(data.data() + size, data.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    size += static_cast<size_t>(n);
  }
  if (readError != 0) Refuse(name, std::string("cannot be read: ") + std::strerror(readError));
  if (size == 0) Refuse(name, "empty");
  if (size > kLimit)
    Refuse(name, "larger than the largest upload, " + std::to_string(kLimit) + " bytes");
  data.resize(size);
  return data;
}

}  // namespace velkinctl
