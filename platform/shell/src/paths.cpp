#include "shell/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <climits>

namespace shell {
namespace fs = std::filesystem;

PathService::PathService(std::string identifier) : identifier_(std::move(identifier)) {}

Result<fs::path> PathService::executable() const {
  char buffer[PATH_MAX];
  ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (size <= 0) return fail("unable to locate the executable: " + std::string(g_strerror(errno)));
  std::string path(buffer, static_cast<size_t>(size));
  // After an update replaced the file, the kernel names the running image "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted) && !fs::exists(path)) path.resize(path.size() - deleted.size());
  return fs::path(path);
}

Result<fs::path> PathService::resolve(BaseDirectory base) const {
  auto special = [](GUserDirectory which, const char* name) -> Result<fs::path> {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return fail(std::string("unknown path: the ") + name + " directory is not set");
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
  return fail("unknown path");
}

std::string path_to_utf8_lossy(const fs::path& path) {
  const std::string& raw = path.native();
  g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  return valid;
}

}  // namespace shell
