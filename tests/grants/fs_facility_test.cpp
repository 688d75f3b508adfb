// The file facility against the scopes of the grant table, on real files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "context/grants.hpp"
#include "facilities/fs.hpp"
#include "no_follow.hpp"
#include "test_dirs.hpp"
#include "test_runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace dirs = testing_dirs;
using testing_runtime::Json;

// Reads the bytes straight from disk, so what a test compares does not pass through the facility's
// own read operation. A missing file gives an empty string, just like an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists one level only. The sort is needed because directory iteration has no fixed order. Names
// that start with a dot are included, so a temporary file left beside a target shows up in a
// comparison.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every test gets its own runtime and facility and an emptied application data directory. The
// other directories under the test root are not cleaned between tests, so a file written to the
// temporary directory is still there for a later one.
class FileFacility : public testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body. Removing the tree deletes symbolic
  // links themselves and does not follow them, so links planted by one test disappear without
  // touching the directories they lead to.
  void SetUp() override {
    facility_ = facilities::make_fs_facility();
    ASSERT_TRUE(facility_->setup(runtime_, nullptr));
    fs::remove_all(dirs::app_data());
    fs::create_directories(dirs::app_data());
  }
  // Calls `op` with the scope that the grant table hands it.
  testing_runtime::Answer call(const std::string& op, Json args, std::string body = {}) {
    // Built on the first call and shared by the later ones, which is after main has set up the
    // environment.
    static auto table = context::build_grant_table();
    context::CommandScope scope;
    // The scope is looked up per operation, so the same path can be admitted for one operation and
    // refused for another. A grant without a scope adds nothing, which leaves the allow list
    // empty.
    for (const auto& grant : table.allow_list.at(op))
      if (grant.scope) scope.allow = table.scopes.at(*grant.scope).allow;
    return runtime_.call(op, std::move(args), std::move(scope), std::move(body));
  }
  // Dot segments are kept as written, so "../escaped.txt" reaches the facility unresolved. An
  // empty argument gives the directory with a trailing slash.
  std::string app(const std::string& rest) { return (dirs::app_data() / rest).string(); }

  // Tests also use this object directly: to admit a path as a dialog would, to close handles, and
  // to shut down.
  testing_runtime::TestRuntime runtime_;
  std::unique_ptr<shell::Facility> facility_;
};

TEST_F(FileFacility, WritesReadsAndTestsWithinTheScopes) {
  // The directory has to come first, because writing a file does not create its parents.
  EXPECT_TRUE(call("fs.mkdir", {{"path", app("db")}, {"recursive", true}}).ok);
  EXPECT_TRUE(call("fs.exists", {{"path", app("db")}}).value.get<bool>());
  EXPECT_FALSE(call("fs.exists", {{"path", app("db/history.json")}}).value.get<bool>());

  // Line breaks, quotes and characters of several bytes must come back exactly as they were sent.
  const std::string text = "[\n  {\n    \"title\": \"小星星\"\n  }\n]";
  ASSERT_TRUE(call("fs.write_text_file", {{"path", app("db/history.json")}}, text).ok);
  EXPECT_EQ(call("fs.read_text_file", {{"path", app("db/history.json")}}).value, text);

  // A bare name written relative to the temporary directory.
  ASSERT_TRUE(call("fs.write_text_file", {{"path", "omr_export_1.musicxml"}, {"baseDir", "temp"}}, "<x/>").ok);
  // Read back from disk because the scope for reading text does not cover the temporary directory.
  EXPECT_EQ(slurp(dirs::temp() / "omr_export_1.musicxml"), "<x/>");

  // Bytes travel unchanged, zeros included.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  ASSERT_TRUE(call("fs.mkdir", {{"path", app("history")}}).ok);
  // The literal is built with its length of 11 because it holds two zeros; without the length the
  // string would end after 8 bytes.
  ASSERT_TRUE(call("fs.write_file", {{"path", app("history/a_thumb.png")}}, png).ok);
  EXPECT_EQ(slurp(dirs::app_data() / "history/a_thumb.png"), png);

  // Text that is not UTF-8 reads with replacement characters instead of failing.
  std::ofstream(dirs::app_data() / "latin1.txt") << "caf\xe9";
  // The lone byte E9 announces a longer sequence that never follows, so it turns into one U+FFFD,
  // which is the three bytes EF BF BD.
  EXPECT_EQ(call("fs.read_text_file", {{"path", app("latin1.txt")}}).value, "caf\xEF\xBF\xBD");
}

TEST_F(FileFacility, RefusalsTouchNothing) {
  const std::string outside = (dirs::outside() / "x.txt").string();
  const std::string download = (dirs::download() / "thumb.png").string();
  // Each pair fails against the scope of its own operation. The temporary file may be written as
  // text but not read, and the download directory takes text but not bytes.
  const std::pair<std::string, Json> refused[] = {
      {"fs.write_text_file", {{"path", outside}}},
      {"fs.write_file", {{"path", download}}},
      {"fs.read_text_file", {{"path", (dirs::temp() / "omr_export_1.musicxml").string()}}},
      {"fs.exists", {{"path", outside}}},
      {"fs.mkdir", {{"path", (dirs::document() / "new").string()}, {"recursive", true}}},
      {"fs.open", {{"path", download}, {"options", {{"write", true}}}}},
      {"fs.write_text_file", {{"path", app("../escaped.txt")}}},
  };
  for (const auto& [op, args] : refused) {
    auto answer = call(op, args, "x");
    EXPECT_FALSE(answer.ok) << op;
    // The message repeats the path as the caller gave it, with any dot segments still in it.
    EXPECT_EQ(answer.error, "forbidden path: " + args["path"].get<std::string>()) << op;
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(dirs::document() / "new"));
  // Application data lies in "data/com.melvar.omr", so one step up from it would have put the file
  // directly into "data".
  EXPECT_FALSE(fs::exists(dirs::root() / "data/escaped.txt"));

  // Picked in a dialog: admitted for the rest of the run.
  runtime_.file_scope().allow(download, shell::RuntimeFileScope::Depth::file);
  // This is the same call that was refused above. Only the runtime scope has changed; the scope
  // from the grant table is the same.
  EXPECT_TRUE(call("fs.write_file", {{"path", download}}, "png").ok);
  EXPECT_EQ(slurp(download), "png");

  // An unknown base directory gets its own message, not the one for a forbidden path.
  EXPECT_EQ(call("fs.write_text_file", {{"path", "a.txt"}, {"baseDir", "desktop"}}).error, "未知的目录: desktop");
  // Without a path the call fails, and the error has to mention the missing field.
  EXPECT_NE(call("fs.write_text_file", {{"baseDir", "temp"}}).error.find("path"), std::string::npos);
}

TEST_F(FileFacility, WritesReplaceTheFileWhole) {
  const fs::path file = dirs::app_data() / "db.json";
  // The old content is longer than the new one, so overwriting in place without truncating would
  // leave a visible tail.
  std::ofstream(file) << "old content that is longer";
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(call("fs.write_text_file", {{"path", file.string()}}, "new").ok);
  EXPECT_EQ(slurp(file), "new");
  // The replacement takes over the mode 0600 of the old file instead of getting the default
  // permissions.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(dirs::app_data()), std::vector<std::string>{"db.json"});  // nothing left beside it

  // A failed write leaves the old file and no partial one.
  fs::create_directories(dirs::app_data() / "dir.json");
  // A directory of that name cannot be replaced by a file, and it must survive the attempt.
  EXPECT_FALSE(call("fs.write_text_file", {{"path", app("dir.json")}}, "x").ok);
  auto missing = call("fs.write_text_file", {{"path", app("no/such/dir/a.json")}}, "x");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("写入文件失败"), std::string::npos) << missing.error;
  // Comparing the complete listing also catches temporary files that a failed write might have
  // left.
  EXPECT_EQ(entries(dirs::app_data()), (std::vector<std::string>{"db.json", "dir.json"}));
  EXPECT_TRUE(fs::is_directory(dirs::app_data() / "dir.json"));

  // Through a link inside the scope the link's target is replaced, and the link stays.
  fs::create_directories(dirs::app_data() / "real");
  fs::create_symlink(dirs::app_data() / "real", dirs::app_data() / "alias");
  // The path check resolves "alias" to "real" before the file is written, so the replacement
  // happens in the real directory.
  ASSERT_TRUE(call("fs.write_text_file", {{"path", app("alias/a.txt")}}, "via link").ok);
  EXPECT_EQ(slurp(dirs::app_data() / "real/a.txt"), "via link");
  EXPECT_TRUE(fs::is_symlink(dirs::app_data() / "alias"));
}

TEST_F(FileFacility, DirectoriesAndReadFailures) {
  EXPECT_FALSE(call("fs.mkdir", {{"path", app("a/b/c")}}).ok);  // parents only when asked
  EXPECT_TRUE(call("fs.mkdir", {{"path", app("a/b/c")}, {"recursive", true}}).ok);
  EXPECT_TRUE(call("fs.mkdir", {{"path", app("a/b/c")}, {"recursive", true}}).ok);  // already there
  // Without "recursive" an existing directory is an error; with it, as above, the call succeeds.
  EXPECT_FALSE(call("fs.mkdir", {{"path", app("a/b/c")}}).ok);
  std::ofstream(dirs::app_data() / "file") << "x";
  // An existing directory is accepted, but a regular file of that name is not.
  EXPECT_FALSE(call("fs.mkdir", {{"path", app("file")}, {"recursive", true}}).ok);

  auto missing = call("fs.read_text_file", {{"path", app("none.json")}});
  EXPECT_FALSE(missing.ok);
  // The message consists of a fixed prefix, the path and the system's own text for the error.
  EXPECT_EQ(missing.error, "读取文件失败: " + app("none.json") + ": No such file or directory");
}

// Opening returns a resource id, and writes through it are collected beside the target. Only
// closing the resource puts them in place, so a reader of the target does not see a half-written
// file.
TEST_F(FileFacility, HandleWritesAppearWhenClosed) {
  auto opened = call("fs.open", {{"path", app("log.txt")}, {"options", {{"write", true}}}});
  ASSERT_TRUE(opened.ok) << opened.error;
  auto rid = opened.value.get<std::uint64_t>();
  // The result is the number of bytes taken by this call, not the running total.
  EXPECT_EQ(call("fs.write", {{"rid", rid}}, "one ").value, 4);
  EXPECT_EQ(call("fs.write", {{"rid", rid}}, "two").value, 3);
  EXPECT_FALSE(fs::exists(dirs::app_data() / "log.txt"));
  ASSERT_TRUE(runtime_.resources().close(rid));
  EXPECT_EQ(slurp(dirs::app_data() / "log.txt"), "one two");
  // Closing ends the id, so a late write fails and the published file stays unchanged.
  EXPECT_FALSE(call("fs.write", {{"rid", rid}}, "late").ok);

  // Append starts from the present content: "one two" followed by " three".
  auto appended = call("fs.open", {{"path", app("log.txt")}, {"options", {{"append", true}}}});
  ASSERT_TRUE(appended.ok);
  call("fs.write", {{"rid", appended.value}}, " three");
  ASSERT_TRUE(runtime_.resources().close(appended.value.get<std::uint64_t>()));
  EXPECT_EQ(slurp(dirs::app_data() / "log.txt"), "one two three");

  // "createNew" refuses a file that exists, "create" set to false refuses one that does not, and a
  // handle for reading alone is not offered.
  EXPECT_FALSE(call("fs.open", {{"path", app("log.txt")}, {"options", {{"write", true}, {"createNew", true}}}}).ok);
  EXPECT_FALSE(call("fs.open", {{"path", app("nope.txt")}, {"options", {{"write", true}, {"create", false}}}}).ok);
  EXPECT_FALSE(call("fs.open", {{"path", app("log.txt")}, {"options", {{"read", true}}}}).ok);
  EXPECT_EQ(entries(dirs::app_data()), std::vector<std::string>{"log.txt"});

  // Left open when the application ends: the target stays as it was and nothing is left beside it.
  auto forgotten = call("fs.open", {{"path", app("log.txt")}, {"options", {{"write", true}}}});
  call("fs.write", {{"rid", forgotten.value}}, "lost");
  // The two entries are the target and the pending file that holds the unpublished text.
  EXPECT_EQ(entries(dirs::app_data()).size(), 2u);
  // Shutting down drops the open handle without publishing it, unlike an explicit close.
  runtime_.shut_down();
  EXPECT_EQ(entries(dirs::app_data()), std::vector<std::string>{"log.txt"});
  EXPECT_EQ(slurp(dirs::app_data() / "log.txt"), "one two three");
}

TEST_F(FileFacility, OnlyRegularFilesAreReadOrWritten) {
  const fs::path fifo = dirs::app_data() / "fifo";
  // An ordinary blocking open of a FIFO for reading waits until a writer appears, and here none
  // ever does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dirs::app_data() / "sock";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding creates the socket's entry in the file system; nothing has to listen on it. The path
  // must fit into the small fixed array of the address, so the test root has to stay short.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // More reads of the FIFO than the pool has threads: each answers at once, and so does the next call.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(call("fs.read_text_file", {{"path", fifo.string()}}).error, "读取文件失败: " + fifo.string() + ": 不是普通文件");
  EXPECT_EQ(call("fs.read_text_file", {{"path", socket_path.string()}}).error,
            "读取文件失败: " + socket_path.string() + ": 不是普通文件");
  // The request ends in a slash, but the message shows the resolved path without it.
  EXPECT_EQ(call("fs.read_text_file", {{"path", app("")}}).error, "读取文件失败: " + dirs::app_data().string() + ": Is a directory");
  for (const auto& target : {fifo, socket_path}) {
    EXPECT_EQ(call("fs.write_text_file", {{"path", target.string()}}, "x").error,
              "写入文件失败: " + target.string() + ": 不是普通文件");
    EXPECT_FALSE(call("fs.open", {{"path", target.string()}, {"options", {{"append", true}}}}).ok);
    EXPECT_TRUE(call("fs.exists", {{"path", target.string()}}).value.get<bool>());
  }
  // Replacing a file whole could swap a plain file in for either of these, so both must still have
  // their original type.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket_path));
  ::close(sock);

  std::ofstream(dirs::app_data() / "plain.txt") << "plain";
  EXPECT_EQ(call("fs.read_text_file", {{"path", app("plain.txt")}}).value, "plain");
}

// What the walk does when a link has taken the place of a checked directory or file.
TEST_F(FileFacility, TheWalkStopsAtEveryLink) {
  // These calls go to the path functions directly. The scope check would resolve the links first,
  // and the walk would never meet one.
  fs::create_directories(dirs::app_data() / "real");
  std::ofstream(dirs::app_data() / "real/a.txt") << "inside";
  std::ofstream(dirs::outside() / "a.txt") << "outside";
  fs::create_directory_symlink(dirs::outside(), dirs::app_data() / "planted");
  fs::create_symlink(dirs::outside() / "a.txt", dirs::app_data() / "planted.txt");

  auto inside = facilities::open_regular(facilities::locate(dirs::app_data() / "real/a.txt"));
  EXPECT_TRUE(inside.fd) << facilities::reason(inside.error);
  // A link in the directory part already stops the lookup of the parent.
  EXPECT_EQ(facilities::locate(dirs::app_data() / "planted/a.txt").error, ELOOP);
  EXPECT_EQ(facilities::open_regular(facilities::locate(dirs::app_data() / "planted.txt")).error, ELOOP);
  // Creation is requested here, yet nothing may be made on the far side of the link.
  EXPECT_EQ(facilities::open_directory(dirs::app_data() / "planted/new", true).error, ELOOP);
  EXPECT_FALSE(fs::exists(dirs::outside() / "new"));
  // A link above the checked directories counts too: checked paths hold none.
  EXPECT_EQ(facilities::open_directory(dirs::app_data() / "planted").error, ELOOP);
  // The walk accepts only absolute paths without "..", even where the dots would lead back to the
  // same place.
  EXPECT_EQ(facilities::locate("relative/a.txt").error, EINVAL);
  EXPECT_EQ(facilities::locate(dirs::app_data() / "real/../real/a.txt").error, EINVAL);
  EXPECT_EQ(facilities::reason(ELOOP), "路径中出现了符号链接");

  // Missing directories are made on the way, and only with `create`.
  EXPECT_EQ(facilities::open_directory(dirs::app_data() / "m1/m2").error, ENOENT);
  EXPECT_TRUE(facilities::open_directory(dirs::app_data() / "m1/m2", true).fd);
  EXPECT_TRUE(fs::is_directory(dirs::app_data() / "m1/m2"));
}

}  // namespace
