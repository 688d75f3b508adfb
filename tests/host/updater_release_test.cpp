// The updater's endpoint, manifest, version order and the atomic replacement of the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/application_context.hpp"
#include "facilities/updater/install.hpp"
#include "facilities/updater/release.hpp"

namespace {
namespace fs = std::filesystem;
using namespace facilities::updater;

TEST(UpdaterRelease, EndpointEndsWithTargetArchAndVersion) {
  // Each double-braced name is replaced by its value; port and path stay as written.
  std::string url = fill_endpoint("https://h:1/api/updater/{{target}}/{{arch}}/{{current_version}}", current_target(),
                                  current_arch(), "0.2.1");
  EXPECT_EQ(url, "https://h:1/api/updater/linux/" + std::string(current_arch()) + "/0.2.1");
#if defined(__x86_64__)
  EXPECT_EQ(current_arch(), "x86_64");
#endif
}

TEST(UpdaterRelease, VersionsFollowSemanticPrecedence) {
  // Each version is lower than the next.
  const char* ordered[] = {"0.2.0",       "0.2.1-alpha", "0.2.1-alpha.1", "0.2.1-alpha.beta", "0.2.1-beta.2",
                           "0.2.1-beta.11", "0.2.1-rc.1", "0.2.1",         "0.2.10",           "0.10.0",
                           "1.0.0"};
  // value() throws for a text that does not parse, so a bad entry in the list fails the test.
  auto parse = [](const char* text) { return context::parse_semantic_version(text).value(); };
  // Only neighbours are compared. The list holds the less obvious steps: "beta.2" before "beta.11"
  // because numbers compare as numbers, "alpha.1" before "alpha.beta" because a number ranks below
  // a word, and "rc.1" before the plain release.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    EXPECT_EQ(compare_versions(parse(ordered[i]), parse(ordered[i + 1])), -1);
    EXPECT_EQ(compare_versions(parse(ordered[i + 1]), parse(ordered[i])), 1);
  }
  // Build metadata after "+" does not count, so an update differing only there is not newer.
  EXPECT_EQ(compare_versions(parse("0.2.1+build.7"), parse("0.2.1")), 0);
}

TEST(UpdaterRelease, ManifestGivesThisPlatformsPackage) {
  const struct {
    const char* name;
    const char* body;
    const char* url_or_refusal;
  } cases[] = {
      {"flat", R"({"version":"0.3.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","url":"https://u/p","signature":"s"})",
       "https://u/p"},
      {"per platform",
       R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"s"},"linux-x86_64":{"url":"https://l","signature":"s"}}})",
       "https://l"},
      {"platform missing", R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"s"}}})",
       "本平台"},
      {"plain http", R"({"version":"0.3.0","url":"http://u/p","signature":"s"})", "HTTPS"},
      {"no signature", R"({"version":"0.3.0","url":"https://u/p"})", "signature"},
      {"empty signature", R"({"version":"0.3.0","url":"https://u/p","signature":""})", "signature"},
      {"no version", R"({"url":"https://u/p","signature":"s"})", "version"},
      {"bad version", R"({"version":"v0.3","url":"https://u/p","signature":"s"})", "版本号无效"},
      {"empty pre-release", R"({"version":"0.3.0-","url":"https://u/p","signature":"s"})", "版本号无效: 0.3.0-"},
      {"leading zero", R"({"version":"0.03.0","url":"https://u/p","signature":"s"})", "版本号无效: 0.03.0"},
      {"version not a text", R"({"version":3,"url":"https://u/p","signature":"s"})", "version"},
      {"not JSON", "<html>", "JSON"},
      {"not an object", "[1]", "JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The platform is passed as a fixed text, so the cases give the same result on any machine.
    auto release = parse_manifest(c.body, "linux-x86_64");
    if (std::string(c.url_or_refusal).starts_with("https://")) {
      ASSERT_TRUE(release) << release.error().text;
      EXPECT_EQ(release->url, c.url_or_refusal);
      EXPECT_EQ(release->version, "0.3.0");
      EXPECT_EQ(release->signature, "s");
    } else {
      ASSERT_FALSE(release);
      // Only a part of the message is compared, enough to tell that the manifest was refused for
      // the intended reason.
      EXPECT_NE(release.error().text.find(c.url_or_refusal), std::string::npos) << release.error().text;
    }
  }
  // Uses the first case by index, so the flat manifest with notes and date must stay at the top.
  auto flat = parse_manifest(cases[0].body, "linux-x86_64");
  EXPECT_EQ(flat->notes, "n");
  EXPECT_EQ(flat->date, "2026-01-01T00:00:00Z");
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running at the same time out of each other's
    // directory.
    dir = fs::temp_directory_path() / ("omr-install-" + std::to_string(getpid()));
    fs::create_directories(dir);
    target = dir / "melvar-omr-desktop";
    write(target, old_bytes);
    // An unusual mode, so that a replacement created with default permissions would be noticed.
    chmod(target.c_str(), 0751);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, closed at the end of the statement, so the bytes are written out
  // before the caller goes on.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string read(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }
  // Counts what lies beside the target: a result of 1 shows that no temporary file was left
  // behind.
  size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

  fs::path dir, target;
  // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  const std::string old_bytes = "\x7f" "ELF old";
};

TEST_F(UpdaterInstall, ReplacesTheFileWhileAnOpenCopyKeepsTheOld) {
  // Must be opened before the install. It still reads the old bytes afterwards only if a new file
  // takes the name, not if the old one is overwritten in place.
  std::ifstream running(target, std::ios::binary);  // stands for the running process's file
  ASSERT_TRUE(install_executable(target, "\x7f" "ELF new"));
  EXPECT_EQ(read(target), "\x7f" "ELF new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0751));
  EXPECT_EQ(entries(), 1u);
  std::string old((std::istreambuf_iterator<char>(running)), {});
  EXPECT_EQ(old, old_bytes);
}

TEST_F(UpdaterInstall, RefusalsLeaveTheInstalledFileWhole) {
  // The content lacks the ELF signature the other contents begin with, as when a server sends an
  // error page instead of the program.
  auto not_executable = install_executable(target, "<html>not found</html>");
  ASSERT_FALSE(not_executable);
  EXPECT_NE(not_executable.error().text.find("不是可执行文件"), std::string::npos);
  // The directory "gone" does not exist, so the bytes are acceptable but there is nowhere to put
  // them.
  auto missing = install_executable(dir / "gone" / "melvar-omr-desktop", "\x7f" "ELF new");
  ASSERT_FALSE(missing);
  // rfind from position 0 gives 0 only when the message begins with this text.
  EXPECT_EQ(missing.error().text.rfind("安装更新失败: ", 0), 0u);
  EXPECT_EQ(read(target), old_bytes);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
