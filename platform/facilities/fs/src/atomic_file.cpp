#include "atomic_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace facilities {
namespace fs = std::filesystem;
namespace {

shell::Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::fail(io_error("写入文件失败", path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

shell::Result<void> copy_content(const fs::path& from, int to_fd, const fs::path& target) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? shell::Result<void>() : shell::fail(io_error("读取文件失败", from, errno));
  char buffer[1 << 16];
  shell::Result<void> result;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = shell::fail(io_error("读取文件失败", from, errno));
      break;
    }
    if (n == 0) break;
    if (result = write_all(to_fd, std::string_view(buffer, static_cast<size_t>(n)), target); !result) break;
  }
  ::close(in);
  return result;
}

}  // namespace

std::string io_error(const char* what, const fs::path& path, int error) {
  return std::string(what) + ": " + path.string() + ": " + g_strerror(error);
}

AtomicFile::AtomicFile(fs::path target, fs::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

shell::Result<AtomicFile> AtomicFile::begin(const fs::path& target, bool keep_content) {
  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return shell::fail(io_error("写入文件失败", target, EISDIR));
  // A rename would replace even a file we may not write; keep its protection.
  if (exists && ::access(target.c_str(), W_OK) != 0) return shell::fail(io_error("写入文件失败", target, errno));
  // A hidden name beside the target, so the rename stays within one file system.
  int fd = -1;
  fs::path temporary;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = target.parent_path() /
                ("." + target.filename().string() + "." + std::to_string(g_random_int()) + ".part");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return shell::fail(io_error("写入文件失败", target, errno));
  }
  if (fd < 0) return shell::fail(io_error("写入文件失败", target, EEXIST));
  AtomicFile file(target, temporary, fd);
  if (exists) ::fchmod(fd, existing.st_mode & 07777);  // the replacement keeps the file's permissions
  if (keep_content && exists)
    if (auto copied = copy_content(target, fd, target); !copied) return copied.error();
  return file;
}

shell::Result<void> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return shell::fail(io_error("写入文件失败", target_, EBADF));
  return write_all(fd_, bytes, target_);
}

shell::Result<void> AtomicFile::commit() {
  if (fd_ < 0) return shell::fail(io_error("写入文件失败", target_, EBADF));
  if (::fsync(fd_) != 0) {
    int error = errno;
    discard();
    return shell::fail(io_error("写入文件失败", target_, error));
  }
  ::close(fd_);
  fd_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary_.c_str());
    return shell::fail(io_error("写入文件失败", target_, error));
  }
  // The rename itself reaches the disk with the directory.
  int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

shell::Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  auto file = AtomicFile::begin(target);
  if (!file) return file.error();
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace facilities
