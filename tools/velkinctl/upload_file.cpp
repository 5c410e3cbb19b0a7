#include "upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkin/velkin.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace velkinctl {

namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
  throw Failure{kExitUsage, name + ": " + why + "; nothing sent"};
}

}  // namespace

std::vector<uint8_t> ReadUploadFile(const std::string& path) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Refuse(name, std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!standardInput) close(fd);
    Refuse(name, "is a directory");
  }
  constexpr size_t kLimit = VELKIN_MAX_UPLOAD_BYTES;
  std::vector<uint8_t> data(kLimit + 1);
  size_t size = 0;
  int readError = 0;
  while (size < data.size()) {
    const ssize_t n = read(fd, data.data() + size, data.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    size += static_cast<size_t>(n);
  }
  if (!standardInput) close(fd);
  if (readError != 0) Refuse(name, std::string("cannot be read: ") + std::strerror(readError));
  if (size == 0) Refuse(name, "empty");
  if (size > kLimit)
    Refuse(name, "larger than the largest upload, " + std::to_string(kLimit) + " bytes");
  data.resize(size);
  return data;
}

}  // namespace velkinctl
