#pragma once
// Where the application's directories lie.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace shell {

enum class BaseDirectory { app_data, temp, download, document, resource, app_cache, app_config, home };

class PathService {
 public:
  explicit PathService(std::string identifier);

  base::Result<std::filesystem::path> resolve(BaseDirectory base) const;
  base::Result<std::filesystem::path> resource_dir() const { return resolve(BaseDirectory::resource); }
  base::Result<std::filesystem::path> app_data_dir() const { return resolve(BaseDirectory::app_data); }
  base::Result<std::filesystem::path> executable() const;

 private:
  std::string identifier_;
};

// The path as text, with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

}  // namespace shell
