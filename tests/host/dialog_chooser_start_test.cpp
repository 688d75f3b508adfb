// Where a file chooser starts, from the default path the page gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "facilities/dialog/chooser_start.hpp"

namespace {

TEST(ChooserStart, ASaveNameIsWholeUnlessThePathIsAbsolute) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string path;
    bool save;
    std::string folder;
    std::string name;
  };
  // When saving, a relative path becomes the name whole: a/b/c.musicxml is not split at its
  // slashes. An absolute one splits at the last slash, but the temporary directory, which exists,
  // becomes the folder with no name. When opening, the name stays empty and a relative path gives
  // no folder either.
  const Case cases[] = {
      {"", true, "", ""},
      {"乐谱.musicxml", true, "", "乐谱.musicxml"},
      {"曲/名: 1.musicxml", true, "", "曲/名: 1.musicxml"},
      {"a/b/c.musicxml", true, "", "a/b/c.musicxml"},
      {"/home/u/乐谱.musicxml", true, "/home/u", "乐谱.musicxml"},
      {tmp, true, tmp, ""},
      {"/home/u/p1.png", false, "/home/u", ""},
      {tmp, false, tmp, ""},
      {"p1.png", false, "", ""},
  };
  for (const auto& c : cases) {
    auto start = facilities::chooser_start(c.path, c.save);
    EXPECT_EQ(start.folder, c.folder) << c.path << (c.save ? " (save)" : " (open)");
    EXPECT_EQ(start.name, c.name) << c.path << (c.save ? " (save)" : " (open)");
  }
}

}  // namespace
