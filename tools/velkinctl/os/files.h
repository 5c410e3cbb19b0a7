// What velkinctl needs of the file system: files read as streams (uploads),
// files created for writing (recordings), and files replaced whole (the
// metrics textfile). One implementation per platform (files_posix.cpp,
// files_windows.cpp). Failures leave the reason in errno, so that messages
// read the same everywhere (std::strerror).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velkinctl::os {

// The characters that end a folder's name in a path.
extern const char kPathSeparators[];

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);

// A file read from start to end: a named file or, for "-", standard input.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();  // closes a named file
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False (errno set) when the file cannot be opened. A folder opens, and says so.
  bool Open(const std::string& path);
  bool IsDirectory() const { return directory_; }
  // Reads up to size bytes: the count, 0 at the end, -1 with errno set.
  ptrdiff_t Read(uint8_t* data, size_t size);

 private:
  int fd_ = -1;
  bool standardInput_ = false;
  bool directory_ = false;
};

// A new file for writing, in binary mode; with `replace` an existing file is
// emptied, else it is refused (null, errno EEXIST). Null with errno set on failure.
std::FILE* CreateForWriting(const std::string& path, bool replace);

// Replacing a file whole: a temporary file made beside it, written, closed,
// then moved over it.
//   Creates a file named after *pattern, whose last six characters "XXXXXX"
//   are replaced to make a name that is not taken (exclusively: never an
//   existing file or link); the open descriptor, or -1 with errno set.
int CreateUniqueFile(std::string* pattern);
//   Lets every user read the file (the collector may run as another user).
bool AllowEveryoneToRead(int fd);
//   Writes some of the bytes: the count, or -1 with errno set.
ptrdiff_t WriteSome(int fd, const char* data, size_t size);
bool CloseFile(int fd);
//   Moves `from` over `to` in one step; false with errno set.
bool MoveOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

}  // namespace velkinctl::os
