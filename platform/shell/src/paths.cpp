#include "shell/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace shell {
namespace fs = std::filesystem;

namespace {
constexpr int max_symlinks = 40;
}  // namespace

PathService::PathService(std::string identifier) : identifier_(std::move(identifier)) {
  for (std::size_t i = 0; i < context::base_directory_count; ++i) {
    auto dir = locate(static_cast<BaseDirectory>(i));
    base::Result<fs::path> root = base::fail("not an absolute directory");
    if (!dir) root = dir.error();
    else if (dir->is_absolute()) root = resolve_path(*dir);
    directories_.push_back(std::move(dir));
    scope_roots_.push_back(std::move(root));
  }
}

base::Result<fs::path> PathService::resolve(BaseDirectory base) const { return directories_.at(static_cast<size_t>(base)); }

const base::Result<fs::path>& PathService::scope_root(BaseDirectory base) const {
  return scope_roots_.at(static_cast<size_t>(base));
}

base::Result<fs::path> PathService::executable() const {
  char buffer[PATH_MAX];
  ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (size <= 0) return base::fail("unable to locate the executable: " + std::string(g_strerror(errno)));
  std::string path(buffer, static_cast<size_t>(size));
  // After an update replaced the file, the kernel names the running image "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted) && !fs::exists(path)) path.resize(path.size() - deleted.size());
  return fs::path(path);
}

base::Result<fs::path> PathService::locate(BaseDirectory base) const {
  auto special = [](GUserDirectory which, const char* name) -> base::Result<fs::path> {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return base::fail(std::string("unknown path: the ") + name + " directory is not set");
    return fs::path(dir);
  };
  switch (base) {
    case BaseDirectory::app_data:
      return fs::path(g_get_user_data_dir()) / identifier_;
    case BaseDirectory::app_cache:
      return fs::path(g_get_user_cache_dir()) / identifier_;
    case BaseDirectory::app_config:
      return fs::path(g_get_user_config_dir()) / identifier_;
    case BaseDirectory::temp:
      return fs::path(g_get_tmp_dir());
    case BaseDirectory::home:
      return fs::path(g_get_home_dir());
    case BaseDirectory::download:
      return special(G_USER_DIRECTORY_DOWNLOAD, "download");
    case BaseDirectory::document:
      return special(G_USER_DIRECTORY_DOCUMENTS, "document");
    case BaseDirectory::resource: {
      // Installed tree: <prefix>/bin/<exe> with resources in <prefix>/lib/<package>;
      // build tree: the resources lie beside the executable.
      auto exe = executable();
      if (!exe) return exe.error();
      fs::path dir = exe->parent_path();
      if (dir.filename() == "bin") {
        fs::path installed = dir.parent_path() / "lib" / "melvar-omr-desktop";
        std::error_code ec;
        if (fs::is_directory(installed, ec)) return installed;
      }
      return dir;
    }
  }
  return base::fail("unknown path");
}

base::Result<fs::path> resolve_path(const fs::path& absolute) {
  if (!absolute.is_absolute()) return base::fail("not an absolute path: " + absolute.string());
  // Walk from the root; a link found on the way is replaced by its target and the walk goes on from there.
  std::vector<fs::path> pending;
  for (const auto& part : absolute.relative_path()) pending.push_back(part);
  std::reverse(pending.begin(), pending.end());
  fs::path current = "/";
  int links = 0;
  // How many of current's last components do not exist: below them nothing can be a link, and a `..`
  // climbs back out of them lexically. Once back in existing directories, links count again.
  int missing = 0;
  while (!pending.empty()) {
    fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();  // current holds no link, so this is its real parent
      if (missing > 0) --missing;
      continue;
    }
    fs::path next = current / part;
    if (missing > 0) {
      ++missing;
      current = std::move(next);
      continue;
    }
    std::error_code ec;
    auto status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) {
      ++missing;
      current = std::move(next);
      continue;
    }
    if (!fs::is_symlink(status)) {
      current = std::move(next);
      continue;
    }
    if (++links > max_symlinks) return base::fail("too many levels of symbolic links: " + absolute.string());
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return base::fail(ec.message() + ": " + next.string());
    std::vector<fs::path> parts;
    for (const auto& t : target.relative_path()) parts.push_back(t);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
    if (target.is_absolute()) current = "/";
  }
  return current;
}

std::string path_to_utf8_lossy(const fs::path& path) {
  const std::string& raw = path.native();
  g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  return valid;
}

}  // namespace shell
