#include "no_follow.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace facilities {
namespace fs = std::filesystem;
namespace {

constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A link where a directory was expected reads as "not a directory" with O_DIRECTORY; name it for what it is.
int step_error(int dir, const char* name, int error) {
  struct stat info {};
  if (error == ENOTDIR && ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return ELOOP;
  return error;
}

Opened step(int dir, const char* name, bool create) {
  Fd next(::openat(dir, name, directory_flags));
  if (!next && errno == ENOENT && create) {
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return {Fd(), errno};
    next = Fd(::openat(dir, name, directory_flags));
  }
  if (!next) return {Fd(), step_error(dir, name, errno)};
  return {std::move(next), 0};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string reason(int error) {
  if (error == not_regular) return "不是普通文件";
  if (error == ELOOP) return "路径中出现了符号链接";  // one planted after the check
  return g_strerror(error);
}

Opened open_directory(const fs::path& dir, bool create) {
  if (!dir.is_absolute()) return {Fd(), EINVAL};
  Fd current(::open("/", directory_flags));
  if (!current) return {Fd(), errno};
  for (const auto& part : dir.relative_path()) {
    if (part.empty()) continue;  // a trailing slash
    if (part == "." || part == "..") return {Fd(), EINVAL};  // the check leaves none
    auto next = step(current.get(), part.c_str(), create);
    if (!next.fd) return next;
    current = std::move(next.fd);
  }
  return {std::move(current), 0};
}

Located locate(const fs::path& path) {
  fs::path name = path.filename();
  if (!path.is_absolute() || name.empty() || name == "." || name == "..") return {Fd(), {}, EINVAL};
  auto dir = open_directory(path.parent_path());
  if (!dir.fd) return {Fd(), {}, dir.error};
  return {std::move(dir.fd), name.string(), 0};
}

Opened open_regular(const Located& entry) {
  // Non-blocking, so that opening a FIFO returns at once; reads on a regular file block as usual.
  Fd fd(::openat(entry.dir.get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return {Fd(), errno == ENXIO ? not_regular : errno};  // a socket
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {Fd(), errno};
  if (S_ISDIR(info.st_mode)) return {Fd(), EISDIR};
  if (!S_ISREG(info.st_mode)) return {Fd(), not_regular};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return {std::move(fd), 0};
}

}  // namespace facilities
