#pragma once
// Opening what the path check admitted. The admitted path is absolute and held no symbolic link when it
// was checked; it is walked here from the root one component at a time with O_NOFOLLOW, so a link that
// appears in it afterwards leads nowhere: the walk stops with ELOOP instead of following it.
#include <filesystem>
#include <string>

namespace facilities {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What an errno below means; `not_regular` stands for a FIFO, socket or device where a file was expected.
inline constexpr int not_regular = -1;
std::string reason(int error);

// A descriptor, or the error of the step that failed.
struct Opened {
  Fd fd;
  int error = 0;
};

// The directory a path names, opened without following a link (O_PATH); with `create` the missing
// directories on the way are made.
Opened open_directory(const std::filesystem::path& dir, bool create = false);

// A path's directory, opened as above, and its last component: every later *at() call on it passes
// O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so the entry itself is never a link either.
struct Located {
  Fd dir;
  std::string name;
  int error = 0;
};
Located locate(const std::filesystem::path& path);

// Opens the entry for reading when it is a regular file; never blocks on a FIFO or device.
Opened open_regular(const Located& entry);

}  // namespace facilities
