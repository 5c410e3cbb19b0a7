#include "textfile_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"

namespace velkinctl {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef _WIN32
// The C runtime has no mkstemp: a unique name, created exclusively (never an existing file or link).
int MakeTemporaryFile(char* pattern) {
  const std::string base(pattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(pattern, base.c_str(), base.size() + 1);
    if (_mktemp_s(pattern, base.size() + 1) != 0) return -1;
    const int fd = _open(pattern, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
int fchmod(int, int) { return 0; }
int MoveIntoPlace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : (errno = EACCES, -1);
}
#define write _write
#define close _close
#define unlink _unlink
#else
int MakeTemporaryFile(char* pattern) { return mkstemp(pattern); }
int MoveIntoPlace(const char* from, const char* to) { return rename(from, to); }
#endif

// A temporary file in the folder, open for writing; -1 with errno set when none can be made.
int MakeTemporary(const std::string& pattern, std::string* name) {
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = MakeTemporaryFile(buffer.data());
  if (fd >= 0) *name = buffer.data();
  return fd;
}

}  // namespace

TextfileWriter::TextfileWriter(std::string path)
    : path_(std::move(path)),
      folder_(FolderOf(path_)),
      // A leading dot and a suffix after the name: the textfile collectors read
      // only files ending in .prom, so they never pick up the temporary file.
      temporaryPattern_(folder_ + "/." + NameOf(path_) + ".XXXXXX") {}

void TextfileWriter::CheckFolder() const {
  if (NameOf(path_).empty()) throw Failure{kExitUsage, "--textfile: '" + path_ + "' names a folder, not a file"};
  struct stat info{};
  if (stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw Failure{kExitFailed, "--textfile: the folder '" + folder_ + "' does not exist"};
  std::string name;
  const int fd = MakeTemporary(temporaryPattern_, &name);
  if (fd < 0)
    throw Failure{kExitFailed, "--textfile: cannot create a file in '" + folder_ + "': " + std::strerror(errno)};
  close(fd);
  unlink(name.c_str());
}

bool TextfileWriter::Write(const std::string& text, std::string* error) const {
  std::string name;
  const int fd = MakeTemporary(temporaryPattern_, &name);
  if (fd < 0) {
    *error = "cannot create a file in '" + folder_ + "': " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file readable by its owner only; the collector may run as another user.
  bool ok = fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const auto n = write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  const int writeErrno = errno;
  if (close(fd) != 0) ok = false;
  if (ok && MoveIntoPlace(name.c_str(), path_.c_str()) == 0) return true;
  *error = "cannot write '" + path_ + "': " + std::strerror(ok ? errno : writeErrno);
  unlink(name.c_str());
  return false;
}

}  // namespace velkinctl
