/*
 * Keeps shared objects under rising numbers and lets go of them only after its lock is released.
 */
#include "shell/resources.hpp"

#include <string>

namespace shell {

std::uint64_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  std::uint64_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

base::Result<void> ResourceTable::close(std::uint64_t rid) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return base::fail("资源不存在或已关闭: " + std::to_string(rid));
    resource = std::move(it->second);
    resources_.erase(it);
  }
  // Runs outside the lock, so a close that is slow or calls back into this table does not hold up
  // other callers.
  return resource->close();
}

void ResourceTable::clear() {
  std::map<std::uint64_t, std::shared_ptr<Resource>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(resources_);
  }
}

}  // namespace shell
