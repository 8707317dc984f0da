// Atomic file writes (temporary file in the same folder, flush, rename) and bounded whole-file reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A file operation that failed: carries the path and the system's reason.
class FileError : public std::runtime_error {
  public:
    FileError(const std::filesystem::path& path, const std::string& what);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes the bytes to a temporary file beside `path`, fsyncs it, renames it over `path` and fsyncs
// the folder. On failure the old file is untouched and FileError is thrown.
void WriteFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void WriteFileAtomic(const std::filesystem::path& path, std::string_view text);

// Reads a whole file; throws FileError when it cannot be read or is larger than maxBytes.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path, size_t maxBytes = 256u << 20);

}  // namespace qm
