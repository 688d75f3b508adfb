#pragma once
// A file written beside its target and renamed over it once complete, so no reader ever sees half of it.
// All of it happens in the target's directory as opened once, by descriptor: no path is looked up again.
#include <filesystem>
#include <string_view>

#include "no_follow.hpp"
#include "base/result.hpp"

namespace facilities {

class AtomicFile {
 public:
  // Starts the replacement of `target`, which must be a regular file or missing; with `keep_content` the
  // current content comes first. `target` is the checked path, free of links.
  static base::Result<AtomicFile> begin(const std::filesystem::path& target, bool keep_content = false);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();  // an uncommitted file is discarded

  base::Result<void> write(std::string_view bytes);
  // Flushes to the disk and renames over the target.
  base::Result<void> commit();

 private:
  AtomicFile(std::filesystem::path target, Located entry, std::string temporary, int fd);
  void discard();

  std::filesystem::path target_;  // for messages
  Located entry_;
  std::string temporary_;         // a name in entry_.dir
  int fd_ = -1;
};

// Replaces the whole content of `target` with `bytes`.
base::Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// "<what>: <path>: <reason>"; `error` is an errno or `not_regular`.
std::string io_error(const char* what, const std::filesystem::path& path, int error);

}  // namespace facilities
