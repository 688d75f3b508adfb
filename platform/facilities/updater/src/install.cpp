#include "facilities/updater/install.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace facilities::updater {
namespace fs = std::filesystem;

namespace {

base::Error failed(std::string what, int error) {
  return base::fail("安装更新失败: " + what + ": " + g_strerror(error));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

base::Result<void> install_executable(const fs::path& target, std::string_view package) {
  if (package.size() < 4 || package.substr(0, 4) != "\x7f" "ELF") return base::fail("安装更新失败: 更新包不是可执行文件");
  struct stat current {};
  if (stat(target.c_str(), &current) != 0) return failed("无法读取 " + target.string(), errno);

  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0700);
  if (fd < 0) return failed("无法在 " + target.parent_path().string() + " 中写入", errno);
  auto abandon = [&](std::string what) {
    int error = errno;
    close(fd);
    g_unlink(temp.c_str());
    return failed(std::move(what), error);
  };
  if (!write_all(fd, package)) return abandon("写入失败");
  if (fchmod(fd, current.st_mode & 07777) != 0) return abandon("无法设置权限");
  if (fsync(fd) != 0) return abandon("写入磁盘失败");
  if (close(fd) != 0) {
    int error = errno;
    g_unlink(temp.c_str());
    return failed("写入磁盘失败", error);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    g_unlink(temp.c_str());
    return failed("无法替换 " + target.string(), error);
  }
  // The rename is durable once the directory is.
  if (int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

}  // namespace facilities::updater
