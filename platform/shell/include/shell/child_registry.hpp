#pragma once
// Child processes the page started; every one still running is killed when the application exits.
#include <mutex>
#include <set>
#include <sys/types.h>

namespace shell {

class ChildRegistry {
 public:
  void add(pid_t pid);
  void remove(pid_t pid);
  bool contains(pid_t pid);
  void kill_all();

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
};

}  // namespace shell
