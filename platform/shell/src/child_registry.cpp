/*
 * Keeps a mutex-guarded set of child process ids, so that kill_all can send SIGKILL to those still
 * listed and then empty the set.
 */
#include "shell/child_registry.hpp"

#include <csignal>

namespace shell {

void ChildRegistry::add(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.insert(pid);
}

void ChildRegistry::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.erase(pid);
}

bool ChildRegistry::contains(pid_t pid) {
  std::lock_guard lock(mutex_);
  return pids_.count(pid) > 0;
}

void ChildRegistry::kill_all() {
  std::lock_guard lock(mutex_);
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  pids_.clear();
}

}  // namespace shell
