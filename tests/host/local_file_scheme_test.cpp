/*
 * Builds a scope directory afresh for each fixture test, asks open_local_file for addresses in and
 * around it, and checks which are served and which refused. SetUp lays out the files, links and
 * FIFO that the cases name, url() turns a path into an address, and read() takes over the opened
 * descriptor. The last test covers the step from the configured scope patterns to the directories
 * that are served.
 */
#include "local_file_scheme.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace {
namespace fs = std::filesystem;

// A scope directory with files, a directory and links, next to a file outside it.
class LocalFileScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/omr-local-file-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
    // array.
    root_ = mkdtemp(pattern);
    // The space in the directory name makes every address depend on correct unescaping.
    scope_ = root_ / "app data";
    fs::create_directories(scope_ / "history");
    write(scope_ / "history" / "a b_thumb.png", png);
    write(scope_ / "history" / "jpeg_thumb.png", "\xff\xd8\xff\xe0 JFIF");
    write(scope_ / "history" / "page_thumb.png", "<html><script>alert(1)</script>");
    write(scope_ / "history" / "icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    write(scope_ / "history" / "huge_thumb.png", png);
    // Growing a file this way fills it with zeros and keeps the PNG signature at its start, so
    // size alone decides: one byte over the limit here, exactly at the limit for the file below.
    fs::resize_file(scope_ / "history" / "huge_thumb.png", shell::max_local_image_bytes + 1);
    write(scope_ / "history" / "largest_thumb.png", png);
    fs::resize_file(scope_ / "history" / "largest_thumb.png", shell::max_local_image_bytes);
    write(root_ / "secret.txt", "outside");
    fs::create_symlink(root_ / "secret.txt", scope_ / "history" / "out_abs.png");
    fs::create_symlink("../../secret.txt", scope_ / "history" / "out_rel.png");
    fs::create_symlink("a b_thumb.png", scope_ / "history" / "in_rel.png");
    // Points back at the parent, so up/secret.txt leaves the scope through a directory in the
    // middle of the path while its last part is an ordinary file.
    fs::create_directory_symlink(root_, scope_ / "up");
    // A plain blocking open of a FIFO for reading waits for a writer. None comes here, so the
    // refusal has to happen without that wait or the test would hang.
    mkfifo((scope_ / "fifo").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The length is given because the text holds NULs: 8 bytes of signature, 4 of chunk length and 4
  // of IHDR make 16. Without it the view would end after the signature.
  static constexpr std::string_view png{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16};
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  std::string url(const fs::path& path) const {
    g_autofree char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    return std::string("asset://localhost/") + escaped;
  }

  std::string read(shell::LocalFile file) {
    // release() hands the descriptor over, so it is closed here; the size is still asked of the
    // file object afterwards.
    int fd = file.release();
    std::string text(file.size(), '\0');
    EXPECT_EQ(::read(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return text;
  }

  fs::path root_;
  fs::path scope_;
};

TEST_F(LocalFileScheme, ServesRegularFilesBelowTheScope) {
  auto file = shell::open_local_file(scope_, url(scope_ / "history" / "a b_thumb.png"));
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->content_type(), "image/png");
  EXPECT_EQ(read(std::move(*file)), png);

  // Typed by its bytes, not by its name; up to the limit.
  auto jpeg = shell::open_local_file(scope_, url(scope_ / "history" / "jpeg_thumb.png"));
  ASSERT_TRUE(jpeg) << jpeg.error().text;
  EXPECT_EQ(jpeg->content_type(), "image/jpeg");
  auto largest = shell::open_local_file(scope_, url(scope_ / "history" / "largest_thumb.png"));
  ASSERT_TRUE(largest) << largest.error().text;
  EXPECT_EQ(largest->size(), shell::max_local_image_bytes);

  // A link that stays inside, and a path with `..` that ends inside, are the same file.
  for (auto path : {scope_ / "history" / "in_rel.png", scope_ / "history" / ".." / "history" / "a b_thumb.png"}) {
    auto same = shell::open_local_file(scope_, url(path));
    ASSERT_TRUE(same) << path << ": " << same.error().text;
    EXPECT_EQ(read(std::move(*same)), png);
  }
  // Slashes may be left unescaped.
  g_autofree char* kept = g_uri_escape_string((scope_ / "history" / "a b_thumb.png").c_str(), "/", FALSE);
  // The escaped path keeps its own leading slash, so none is added after the host.
  EXPECT_TRUE(shell::open_local_file(scope_, std::string("asset://localhost") + kept));
}

TEST_F(LocalFileScheme, RefusesEverythingElse) {
  const std::string secret = (root_ / "secret.txt").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a file outside", url(root_ / "secret.txt")},
      {"dot-dot out of the scope", url(scope_ / ".." / "secret.txt")},
      {"an absolute link out", url(scope_ / "history" / "out_abs.png")},
      {"a relative link out", url(scope_ / "history" / "out_rel.png")},
      {"a directory link out", url(scope_ / "up" / "secret.txt")},
      {"the scope itself", url(scope_)},
      {"a directory", url(scope_ / "history")},
      {"a FIFO", url(scope_ / "fifo")},
      {"a missing file", url(scope_ / "history" / "none.png")},
      {"a page named like an image", url(scope_ / "history" / "page_thumb.png")},
      {"a vector image, which may hold script", url(scope_ / "history" / "icon.svg")},
      {"a file larger than a thumbnail", url(scope_ / "history" / "huge_thumb.png")},
      {"a relative path", "asset://localhost/history%2Fa%20b_thumb.png"},
      {"an escaped NUL", url(scope_ / "history") + "%2Fa%00.png"},
      {"another host", "asset://example.com/" + url(scope_ / "history" / "a b_thumb.png").substr(18)},
      {"no path", "asset://localhost"},
  };
  for (const auto& [what, uri] : cases) EXPECT_FALSE(shell::open_local_file(scope_, uri)) << what << ": " << uri;
}

}  // namespace

namespace {

TEST(LocalFileRoots, EachDirectoryPatternOfTheScopeServesItsDirectory) {
  shell::PathService paths("com.melvar.omr");
  const auto data = *paths.app_data_dir();
  struct Case {
    std::vector<std::string> scope;
    std::vector<std::filesystem::path> roots;
  };
  const Case cases[] = {
      {{"$APPDATA/**"}, {data}},
      {{"$APPDATA/history/**", "/srv/omr/**"}, {data / "history", "/srv/omr"}},
      {{"$APPDATA/*.png", "$APPDATA", "relative/**", "$NOPE/**"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::local_file_roots(c.scope, paths), c.roots) << testing::PrintToString(c.scope);
}

}  // namespace
