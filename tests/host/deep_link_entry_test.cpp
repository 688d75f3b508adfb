// The desktop entry of a scheme handler, read back by the desktop's rules and launched by GLib.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "facilities/deep_link/desktop_entry.hpp"

namespace {
namespace fs = std::filesystem;

// The command line of the entry's `Exec` as the desktop-entry rules read it: the value unescaped, field codes
// expanded (`%%` is a `%`, `%u` the link), then split by the quoting rules.
std::vector<std::string> exec_by_the_rules(const fs::path& entry, const std::string& link) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    for (const char* c = exec ? exec : ""; *c; ++c) {
      if (*c != '%') expanded += *c;
      else if (*++c == '%') expanded += '%';
      else if (*c == 'u') expanded += "'" + link + "'";
      else break;  // no other code is written
    }
    g_auto(GStrv) parsed = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &parsed, nullptr))
      for (gchar** a = parsed; *a; ++a) argv.emplace_back(*a);
  }
  return argv;
}

void record_pid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

// Launches the entry with one link and answers the arguments the program was started with.
std::vector<std::string> launch(const fs::path& entry, const char* link) {
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return {"<the entry does not load>"};
  g_autoptr(GList) uris = g_list_append(nullptr, const_cast<char*>(link));
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_desktop_app_info_launch_uris_as_manager(info, uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                                 record_pid, &pid, &error))
    return {std::string("<") + error->message + ">"};
  int status = 0;
  waitpid(pid, &status, 0);
  return {};
}

class DesktopEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/omr-desktop-entry-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DesktopEntry, TheExecutableStartsWithTheLinkWhateverItsPathHolds) {
  const std::string link = "melvar-omr://callback?token=a%20b";
  for (std::string dir : {"plain", "with space", "100%", "%u and %f", "quote\"d", "dollar$HOME", "back`tick`",
                          "back\\slash", "乐谱 %%"}) {
    fs::path program = root_ / dir / "melvar-omr-desktop";
    fs::create_directories(program.parent_path());
    fs::path record = root_ / "argv.txt";
    fs::remove(record);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::path entry = root_ / "handler.desktop";
    std::ofstream(entry) << facilities::desktop_entry(program, "melvar-omr");
    const std::vector<std::string> expected{program.string(), link};

    EXPECT_EQ(exec_by_the_rules(entry, link), expected) << dir;
    // GLib 2.74 tests that the program exists before it expands `%%`, so it refuses an entry whose path
    // holds `%`; every other path goes through its launcher.
    if (dir.find('%') != std::string::npos) continue;
    EXPECT_EQ(launch(entry, link.c_str()), std::vector<std::string>{}) << dir;
    std::ifstream in(record);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);) argv.push_back(line);
    EXPECT_EQ(argv, expected) << dir;
  }
}

TEST(DesktopEntryText, NamesTheSchemeAndStaysHidden) {
  std::string text = facilities::desktop_entry("/opt/omr/melvar-omr-desktop", "melvar-omr-dev");
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=澄岚曲谱\nExec=\"/opt/omr/melvar-omr-desktop\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/melvar-omr-dev;\n");
}

}  // namespace
