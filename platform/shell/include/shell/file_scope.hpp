#pragma once
// Paths the user picked in a dialog: they join the file scope for the rest of the run.
#include <filesystem>
#include <mutex>
#include <set>

namespace shell {

class RuntimeFileScope {
 public:
  enum class Depth { file, direct_entries, recursive };

  void allow(const std::filesystem::path& path, Depth depth);
  bool admits(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> directories_;
  std::set<std::filesystem::path> trees_;
};

}  // namespace shell
