/*
 * Creates a temporary directory tree, points the data, config and temporary directories of the
 * process at it through the environment, runs the tests and deletes the tree. The path functions
 * build on one shared root that is empty until main sets it, so they are useful only once the
 * tests run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "test_dirs.hpp"

namespace testing_dirs {
namespace fs = std::filesystem;
namespace {
fs::path root_dir;
}

const fs::path& root() { return root_dir; }
fs::path app_data() { return root_dir / "data/com.melvar.omr"; }
fs::path temp() { return root_dir / "tmp"; }
fs::path download() { return root_dir / "Downloads"; }
fs::path document() { return root_dir / "Documents"; }
fs::path outside() { return root_dir / "outside"; }

}  // namespace testing_dirs

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Before anything asks GLib for a directory: it reads them once per process.
  std::string pattern = (fs::temp_directory_path() / "omr-grants-XXXXXX").string();
  // The name is filled in within the string's own buffer. The root is made canonical because
  // admitted paths come back with links resolved and are compared with it.
  testing_dirs::root_dir = fs::canonical(mkdtemp(pattern.data()));
  const auto& root = testing_dirs::root_dir;
  for (const char* dir : {"data", "config", "tmp", "Downloads", "Documents", "outside"}) fs::create_directories(root / dir);
  std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (root / "Downloads").string() << "\"\n"
                                                << "XDG_DOCUMENTS_DIR=\"" << (root / "Documents").string() << "\"\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);

  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::error_code ec;
  // The error code overload keeps a failed cleanup from throwing and losing the test status.
  fs::remove_all(root, ec);
  return status;
}
