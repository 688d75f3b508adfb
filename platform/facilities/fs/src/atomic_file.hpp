#pragma once
// A file written beside its target and renamed over it once complete, so no reader ever sees half of it.
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace facilities {

class AtomicFile {
 public:
  // Starts the replacement of `target`; with `keep_content` the current content comes first.
  static shell::Result<AtomicFile> begin(const std::filesystem::path& target, bool keep_content = false);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();  // an uncommitted file is discarded

  shell::Result<void> write(std::string_view bytes);
  // Flushes to the disk and renames over the target.
  shell::Result<void> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Replaces the whole content of `target` with `bytes`.
shell::Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// "<what>: <path>: <reason>" for the last system error.
std::string io_error(const char* what, const std::filesystem::path& path, int error);

}  // namespace facilities
