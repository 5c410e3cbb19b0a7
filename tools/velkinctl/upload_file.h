// The file to upload, read as a stream (a regular file, a FIFO, a device or,
// for "-", standard input) up to one byte more than the largest upload, so
// that a file whose size cannot be known beforehand is still measured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkinctl {

// The file's bytes. Throws Failure (exit 2, one line naming the file) for a
// file that cannot be opened or read, a directory, a file or stream that ends
// without data, and one larger than VELKIN_MAX_UPLOAD_BYTES.
std::vector<uint8_t> ReadUploadFile(const std::string& path);

}  // namespace velkinctl
