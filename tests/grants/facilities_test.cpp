// The SQL and process-control facilities and the path module.
#include <gtest/gtest.h>

#include "core_modules.hpp"
#include "facilities/process_control.hpp"
#include "facilities/sql.hpp"
#include "test_dirs.hpp"
#include "test_runtime.hpp"

namespace {

namespace dirs = testing_dirs;
using testing_runtime::Json;

// Follows one database from before it is loaded until after it is closed. The steps depend on each
// other: the table must exist before the insert, and the insert must come before the row is read
// back.
TEST(SqlFacility, NothingIsOpenUntilLoadedAndValuesAreBound) {
  testing_runtime::TestRuntime rt;
  auto facility = facilities::make_sql_facility();
  ASSERT_TRUE(facility->setup(rt, nullptr));

  // What the page may call finds no database.
  for (const char* op : {"sql.execute", "sql.select"}) {
    auto answer = rt.call(op, {{"db", "sqlite:omr.db"}, {"query", "SELECT 1"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "数据库未加载: sqlite:omr.db");
  }

  ASSERT_TRUE(rt.call("sql.load", {{"db", "sqlite:omr.db"}}).ok);
  // The name after "sqlite:" is a file in the application data directory, and loading creates it.
  EXPECT_TRUE(std::filesystem::exists(dirs::app_data() / "omr.db"));
  ASSERT_TRUE(rt.call("sql.execute", {{"db", "sqlite:omr.db"}, {"query", "CREATE TABLE t (name TEXT, n INTEGER)"}}).ok);
  // Pasted into the query, this text would end the string and drop the table. Reading it back
  // unchanged from the table shows that it was bound as a value.
  const std::string hostile = "x'); DROP TABLE t; --";
  auto inserted = rt.call("sql.execute", {{"db", "sqlite:omr.db"},
                                          {"query", "INSERT INTO t VALUES ($1, $2)"},
                                          {"values", {hostile, 7}}});
  ASSERT_TRUE(inserted.ok) << inserted.error;
  EXPECT_EQ(inserted.value, Json::array({1, 1}));
  // Placeholders work as a bare `?` here and numbered as `$1` in the insert.
  auto rows = rt.call("sql.select", {{"db", "sqlite:omr.db"}, {"query", "SELECT * FROM t WHERE n = ?"}, {"values", {7}}});
  EXPECT_EQ(rows.value, Json::parse(R"([{"name": "x'); DROP TABLE t; --", "n": 7}])"));
  EXPECT_FALSE(rt.call("sql.select", {{"db", "sqlite:omr.db"}, {"query", "SELEC nonsense"}}).ok);

  // Database names stay below the application data directory.
  for (const char* name : {"sqlite:../x.db", "sqlite:/tmp/x.db", "sqlite:", "postgres:x", "sqlite:a/b.db"})
    EXPECT_FALSE(rt.call("sql.load", {{"db", name}}).ok) << name;

  EXPECT_EQ(rt.call("sql.close", {{"db", "sqlite:omr.db"}}).value, true);
  // The same query failed before loading, so closing brings back the starting state.
  EXPECT_FALSE(rt.call("sql.select", {{"db", "sqlite:omr.db"}, {"query", "SELECT 1"}}).ok);
}

TEST(ProcessControl, ExitEndsTheLoopWithTheCode) {
  testing_runtime::TestRuntime rt;
  auto facility = facilities::make_process_control_facility();
  ASSERT_TRUE(facility->setup(rt, nullptr));
  EXPECT_TRUE(rt.call("process_control.exit", {{"code", 3}}).ok);
  EXPECT_EQ(rt.quit_status, 3);
  // Without a code the status is 0. The earlier 3 makes this visible, since a status left
  // untouched would still read 3.
  EXPECT_TRUE(rt.call("process_control.exit", Json::object()).ok);
  EXPECT_EQ(rt.quit_status, 0);
  // A code that is not a number is refused, not taken as 0.
  EXPECT_FALSE(rt.call("process_control.exit", {{"code", "x"}}).ok);
}

TEST(PathModule, AnswersLikeThePageExpects) {
  testing_runtime::TestRuntime rt;
  shell::register_path_module(rt, rt.paths());
  const std::string app = dirs::app_data().string();
  // One call with the value it must return; the cases share no state, so their order does not
  // matter.
  struct Case {
    const char* op;
    Json args;
    Json expected;
  };
  // Join treats a later absolute part as a continuation: "a/", "/b", "" and "../c" become
  // `a/b/../c` and then `a/c`. Resolve starts over at it, so "/a" and "/b" give `/b`. A trailing
  // slash is ignored when the last part is sought, so the parent of `/a/b/` is `/a`, and a leading
  // dot does not start an extension.
  const Case cases[] = {
      {"path.resolve_directory", {{"directory", "appData"}}, app},
      {"path.resolve_directory", {{"directory", "temp"}, {"path", "a.txt"}}, (dirs::temp() / "a.txt").string()},
      {"path.resolve_directory", {{"directory", "download"}}, dirs::download().string()},
      {"path.resolve_directory", {{"directory", "document"}}, dirs::document().string()},
      {"path.join", {{"paths", {app, "db"}}}, app + "/db"},
      {"path.join", {{"paths", {app, "history", "x.musicxml"}}}, app + "/history/x.musicxml"},
      {"path.join", {{"paths", {"a/", "/b", "", "../c"}}}, "a/c"},
      {"path.join", {{"paths", Json::array()}}, "."},
      {"path.resolve", {{"paths", {"/a/b", "../c", "d/"}}}, "/a/c/d"},
      {"path.resolve", {{"paths", {"/a", "/b"}}}, "/b"},
      {"path.normalize", {{"path", "/a//b/./../c"}}, "/a/c"},
      {"path.normalize", {{"path", ""}}, "."},
      {"path.dirname", {{"path", "/a/b/c.xml"}}, "/a/b"},
      {"path.dirname", {{"path", "/a/b/"}}, "/a"},
      {"path.dirname", {{"path", "c.xml"}}, "."},
      {"path.dirname", {{"path", "/"}}, "/"},
      {"path.extname", {{"path", "/a/score.musicxml"}}, ".musicxml"},
      {"path.extname", {{"path", "/a/.hidden"}}, ""},
      {"path.extname", {{"path", "/a/none"}}, ""},
      {"path.basename", {{"path", "/a/乐谱.musicxml"}}, "乐谱.musicxml"},
      {"path.basename", {{"path", "/a/乐谱.musicxml"}, {"ext", ".musicxml"}}, "乐谱"},
      {"path.basename", {{"path", "/a/b/"}}, "b"},
      {"path.is_absolute", {{"path", "/a"}}, true},
      {"path.is_absolute", {{"path", "a/b"}}, false},
  };
  // EXPECT and not ASSERT, so that one wrong case does not hide the ones after it; operation and
  // arguments are printed to tell them apart.
  for (const auto& c : cases) {
    auto answer = rt.call(c.op, c.args);
    EXPECT_TRUE(answer.ok) << c.op << " " << c.args << ": " << answer.error;
    EXPECT_EQ(answer.value, c.expected) << c.op << " " << c.args;
  }
  // A directory name the module does not know is an error that names it, not an empty path.
  EXPECT_EQ(rt.call("path.resolve_directory", {{"directory", "desktop"}}).error, "未知的目录: desktop");
  // A single string is not taken as a list of one.
  EXPECT_FALSE(rt.call("path.join", {{"paths", "a"}}).ok);
}

}  // namespace
