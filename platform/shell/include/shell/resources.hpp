#pragma once
// Things the page holds by a resource id (open file handles, …) until it closes them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the resource; a failure reaches the page.
  virtual base::Result<void> close() { return {}; }
};

class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<Resource> resource);
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  // Removes and closes; an unknown id is an error.
  base::Result<void> close(std::uint64_t rid);
  // Drops every resource without closing it (the process is ending).
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Resource>> resources_;
  std::uint64_t next_ = 1;
};

}  // namespace shell
