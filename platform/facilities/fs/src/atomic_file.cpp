/*
 * Replaces a file by way of a temporary one in the same directory. begin checks the target and
 * creates the temporary, write adds bytes to it, and commit flushes it and renames it over the
 * target, which stays untouched until then. `fd_` carries the state: it is open while the
 * temporary still belongs to the object, and -1 after a commit, a discard or a move.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace facilities {
namespace fs = std::filesystem;
namespace {

constexpr const char* write_failed = "写入文件失败";

// One write may take only part of the bytes: if 60 of 100 are taken, the next turn offers the
// remaining 40. An interrupted call is repeated.
base::Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(io_error(write_failed, path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> copy_content(const Located& from, int to_fd, const fs::path& target) {
  auto in = open_regular(from);
  // A source that has vanished since begin looked at it counts as empty content, not as a failure.
  if (!in.fd) return in.error == ENOENT ? base::Result<void>() : base::fail(io_error("读取文件失败", target, in.error));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(io_error("读取文件失败", target, errno));
    if (n == 0) return {};
    if (auto written = write_all(to_fd, std::string_view(buffer, static_cast<size_t>(n)), target); !written)
      return written;
  }
}

}  // namespace

std::string io_error(const char* what, const fs::path& path, int error) {
  return std::string(what) + ": " + path.string() + ": " + reason(error);
}

AtomicFile::AtomicFile(fs::path target, Located entry, std::string temporary, int fd)
    : target_(std::move(target)), entry_(std::move(entry)), temporary_(std::move(temporary)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      entry_(std::move(other.entry_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_) {
  // Otherwise the moved-from object's destructor would close the descriptor and delete the
  // temporary that the new object works on.
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  // Makes the destructor harmless after a commit, a move or an earlier discard.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlinkat(entry_.dir.get(), temporary_.c_str(), 0);
  fd_ = -1;
}

base::Result<AtomicFile> AtomicFile::begin(const fs::path& target, bool keep_content) {
  auto entry = locate(target);
  if (!entry.dir) return base::fail(io_error(write_failed, target, entry.error));
  const int dir = entry.dir.get();
  const char* name = entry.name.c_str();
  struct stat existing {};
  // Without following links, the result describes the link itself, which the ELOOP check below
  // depends on.
  bool exists = ::fstatat(dir, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return base::fail(io_error(write_failed, target, EISDIR));
  if (exists && S_ISLNK(existing.st_mode)) return base::fail(io_error(write_failed, target, ELOOP));
  if (exists && !S_ISREG(existing.st_mode)) return base::fail(io_error(write_failed, target, not_regular));
  // A rename would replace even a file we may not write; keep its protection.
  if (exists && ::faccessat(dir, name, W_OK, AT_SYMLINK_NOFOLLOW) != 0)
    return base::fail(io_error(write_failed, target, errno));
  // A hidden name beside the target, so the rename stays within one file system.
  int fd = -1;
  std::string temporary;
  // O_EXCL refuses a name that exists, so a clash leads to another random name, up to 16 times.
  // Any other error ends the attempt at once. For "a.xml" a name looks like ".a.xml.123.part".
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = "." + entry.name + "." + std::to_string(g_random_int()) + ".part";
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return base::fail(io_error(write_failed, target, errno));
  }
  if (fd < 0) return base::fail(io_error(write_failed, target, EEXIST));
  // From here the destructor removes the temporary on an early return, such as a failed copy.
  // `name` points into the moved `entry` and must not be used below.
  AtomicFile file(target, std::move(entry), std::move(temporary), fd);
  if (exists) ::fchmod(fd, existing.st_mode & 07777);  // the replacement keeps the file's permissions
  if (keep_content && exists)
    if (auto copied = copy_content(file.entry_, fd, target); !copied) return copied.error();
  return file;
}

base::Result<void> AtomicFile::write(std::string_view bytes) {
  // Writing after a commit or a discard is reported as EBADF.
  if (fd_ < 0) return base::fail(io_error(write_failed, target_, EBADF));
  return write_all(fd_, bytes, target_);
}

base::Result<void> AtomicFile::commit() {
  if (fd_ < 0) return base::fail(io_error(write_failed, target_, EBADF));
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (::fsync(fd_) != 0) {
    // Saved first, because the calls in discard may change errno.
    int error = errno;
    discard();
    return base::fail(io_error(write_failed, target_, error));
  }
  ::close(fd_);
  // The destructor no longer acts after this, so a failed rename has to delete the temporary
  // itself.
  fd_ = -1;
  const int dir = entry_.dir.get();
  // Whatever took the target's name meanwhile (a link included) is replaced, never written through.
  if (::renameat(dir, temporary_.c_str(), dir, entry_.name.c_str()) != 0) {
    int error = errno;
    ::unlinkat(dir, temporary_.c_str(), 0);
    return base::fail(io_error(write_failed, target_, error));
  }
  // The rename itself reaches the disk with the directory.
  Fd synced(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new content is already in place, so a failed flush of the directory is not reported.
  if (synced) ::fsync(synced.get());
  return {};
}

base::Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  auto file = AtomicFile::begin(target);
  if (!file) return file.error();
  // On this return the destructor of `file` deletes the temporary, and the target keeps its old
  // content.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace facilities
