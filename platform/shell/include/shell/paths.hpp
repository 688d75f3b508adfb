#pragma once
// Where the application's directories lie, found once per process.
#include <vector>
#include <filesystem>
#include <string>

#include "context/base_directory.hpp"
#include "base/result.hpp"

namespace shell {

using context::BaseDirectory;
using context::base_directory_named;

class PathService {
 public:
  explicit PathService(std::string identifier);

  base::Result<std::filesystem::path> resolve(BaseDirectory base) const;
  base::Result<std::filesystem::path> resource_dir() const { return resolve(BaseDirectory::resource); }
  base::Result<std::filesystem::path> app_data_dir() const { return resolve(BaseDirectory::app_data); }
  base::Result<std::filesystem::path> executable() const;
  // The directory with every symbolic link on its way resolved: what scope entries below it are matched
  // from. An error when it is unknown or not absolute.
  const base::Result<std::filesystem::path>& scope_root(BaseDirectory base) const;

 private:
  base::Result<std::filesystem::path> locate(BaseDirectory base) const;

  std::string identifier_;
  std::vector<base::Result<std::filesystem::path>> directories_;  // by BaseDirectory
  std::vector<base::Result<std::filesystem::path>> scope_roots_;
};

// An absolute path with `.` and `..` removed and every symbolic link of its existing part resolved;
// the part that does not exist yet is kept as written. The result names what the system would open.
base::Result<std::filesystem::path> resolve_path(const std::filesystem::path& absolute);

// The path as text, with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

}  // namespace shell
