#include "shell/file_scope.hpp"

namespace shell {
namespace fs = std::filesystem;

void RuntimeFileScope::allow(const fs::path& path, Depth depth) {
  std::lock_guard lock(mutex_);
  fs::path clean = path.lexically_normal();
  files_.insert(clean);
  if (depth == Depth::direct_entries) directories_.insert(clean);
  if (depth == Depth::recursive) trees_.insert(clean);
}

bool RuntimeFileScope::admits(const fs::path& path) {
  std::lock_guard lock(mutex_);
  fs::path clean = path.lexically_normal();
  if (files_.count(clean)) return true;
  if (directories_.count(clean.parent_path())) return true;
  for (fs::path dir = clean.parent_path(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
    if (trees_.count(dir)) return true;
  return false;
}

}  // namespace shell
