/*
 * Keeps the paths allowed at run time in three mutex-guarded sets and answers whether a path falls
 * under them. Both sides pass through the same resolving step first, so they compare in one form.
 */
#include "shell/file_scope.hpp"

#include "shell/scope.hpp"

namespace shell {
namespace fs = std::filesystem;
namespace {

// Picks are kept resolved, like every path that is tested against them.
fs::path clean(const fs::path& path) {
  if (!path.is_absolute()) return path.lexically_normal();
  auto resolved = resolve_path(path);
  return resolved ? *resolved : path.lexically_normal();
}

}  // namespace

void RuntimeFileScope::allow(const fs::path& path, Depth depth) {
  fs::path resolved = clean(path);
  std::lock_guard lock(mutex_);
  files_.insert(resolved);
  if (depth == Depth::direct_entries) directories_.insert(resolved);
  if (depth == Depth::recursive) trees_.insert(resolved);
}

bool RuntimeFileScope::admits(const fs::path& path) {
  fs::path resolved = clean(path);
  std::lock_guard lock(mutex_);
  if (files_.count(resolved)) return true;
  if (directories_.count(resolved.parent_path())) return true;
  // The root is its own parent, so the inner break ends the walk: /a/b/c tests /a/b, /a and /.
  for (fs::path dir = resolved.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (trees_.count(dir)) return true;
    if (dir == dir.parent_path()) break;
  }
  return false;
}

}  // namespace shell
