#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "os/files.h"

namespace velkinctl::os {

const char kPathSeparators[] = "/";

bool PathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

InputFile::~InputFile() {
  if (fd_ >= 0 && !standardInput_) close(fd_);
}

bool InputFile::Open(const std::string& path) {
  standardInput_ = path == "-";
  fd_ = standardInput_ ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info {};
  directory_ = fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode);
  return true;
}

ptrdiff_t InputFile::Read(uint8_t* data, size_t size) { return read(fd_, data, size); }

std::FILE* CreateForWriting(const std::string& path, bool replace) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
  return fd >= 0 ? fdopen(fd, "w") : nullptr;
}

int CreateUniqueFile(std::string* pattern) {
  std::vector<char> buffer(pattern->begin(), pattern->end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd >= 0) *pattern = buffer.data();
  return fd;
}

bool AllowEveryoneToRead(int fd) { return fchmod(fd, 0644) == 0; }

ptrdiff_t WriteSome(int fd, const char* data, size_t size) { return write(fd, data, size); }

bool CloseFile(int fd) { return close(fd) == 0; }

bool MoveOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace velkinctl::os
