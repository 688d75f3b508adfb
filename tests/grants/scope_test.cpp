// Paths, programs and URLs against the scopes the grant table hands out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "context/engine_file.hpp"
#include "context/grants.hpp"
#include "shell/scope.hpp"
#include "test_dirs.hpp"

namespace {

namespace fs = std::filesystem;
namespace dirs = testing_dirs;
using shell::BaseDirectory;

// Hands out a copy, so a test cannot change the shared table. The ids are those of the grant
// table.
context::CommandScope scope_of(std::uint64_t id) {
  static auto table = context::build_grant_table();
  return table.scopes.at(id);
}

// Builds a scope with one allowed URL pattern; the second, empty pair of braces is the deny list.
context::CommandScope urls(const char* pattern) { return {{.urls = {context::url_pattern(pattern).value()}}, {}}; }

// Constructed on first use inside a test, after main has redirected the environment.
const shell::PathService& paths() {
  static shell::PathService service("com.melvar.omr");
  return service;
}

// Compares by components without touching the disk. The directory itself counts as under itself,
// since its relative path is ".". Paths with no relative form give an empty result and count as
// outside.
bool under(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// Each test starts with an empty runtime scope and with the same set of links in application data.
// The links differ in where they lead and whether their target exists, because the path check has
// to follow them and not just compare names.
class PathScope : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dirs::app_data() / "history");
    fs::create_directories(dirs::outside() / "sub");
    std::ofstream(dirs::outside() / "secret.txt") << "secret";
    link("escape", dirs::outside());                            // a directory outside
    link("escape.txt", dirs::outside() / "secret.txt");         // a file outside
    link("dangling", dirs::outside() / "not-yet-there.txt");    // a file that would be created outside
    link("inside", dirs::app_data() / "history");               // stays inside
    link("up", "../../outside/sub");                             // relative, leads outside
  }
  // An older link of that name is removed first, because creating a link over an existing entry
  // fails. Removal acts on the link and not on its target. A relative target is stored as text and
  // resolved from the link's own directory, so "../../outside/sub" climbs from
  // "data/com.melvar.omr" to the root.
  static void link(const char* name, const fs::path& target) {
    std::error_code ec;
    fs::remove(dirs::app_data() / name, ec);
    fs::create_symlink(target, dirs::app_data() / name);
  }
  shell::RuntimeFileScope runtime;
};

TEST_F(PathScope, CasesOfTheStaticScopes) {
  const std::string app = dirs::app_data().string();
  const std::string out = dirs::outside().string();
  struct Case {
    std::uint64_t scope;
    std::string path;
    // Left empty when the request names no base directory.
    std::optional<BaseDirectory> base;
    bool admitted;
  };
  // The order of resolution decides many of these. In "escape/../com.melvar.omr/a.txt" the link is
  // followed first, so ".." means the parent of the outside directory and the result is not in
  // application data; removing the segments as text would have kept it inside. The entry with a
  // zero byte is built with its length of 14, so that the whole text reaches the check and not
  // just "/a".
  const Case cases[] = {
      // The four directories of writing text; only application data for the rest.
      {1, dirs::download().string() + "/a.musicxml", {}, true},
      {1, dirs::document().string() + "/deep/er/a.musicxml", {}, true},
      {1, dirs::temp().string() + "/omr_export_1.musicxml", {}, true},
      {1, app + "/db/history.json", {}, true},
      {1, out + "/a.txt", {}, false},
      {2, dirs::download().string() + "/thumb.png", {}, false},
      {2, app + "/history/x_thumb.png", {}, true},
      {3, dirs::temp().string() + "/omr_export_1.musicxml", {}, false},
      {3, app + "/history/run.musicxml", {}, true},
      {4, app + "/db", {}, true},
      {4, app, {}, true},
      {5, app + "/db", {}, true},
      {5, dirs::document().string() + "/db", {}, false},
      // A bare name lands in the base directory; a relative path needs one.
      {1, "omr_export_2.musicxml", BaseDirectory::temp, true},
      {1, "omr_export_2.musicxml", {}, false},
      {1, "../escaped.txt", BaseDirectory::temp, false},
      {1, out + "/a.txt", BaseDirectory::temp, false},  // an absolute path keeps no base
      {3, "history/run.musicxml", BaseDirectory::app_data, true},
      // Dot segments are removed before matching.
      {1, app + "/../x", {}, false},
      {1, app + "/history/../../../outside/a.txt", {}, false},
      {1, app + "/./history/./a.txt", {}, true},
      // Links are followed: out of the directory refused, within it admitted.
      {1, app + "/escape/a.txt", {}, false},
      {3, app + "/escape.txt", {}, false},
      {1, app + "/dangling", {}, false},
      {1, app + "/up/a.txt", {}, false},
      {1, app + "/inside/a.txt", {}, true},
      {1, app + "/escape/../com.melvar.omr/a.txt", {}, false},  // the link's parent, not the lexical one
      // Out of a missing directory `..` climbs back, and the links after it count again.
      {1, app + "/missing/../escape/a.txt", {}, false},
      {1, app + "/./missing/./../escape/./a.txt", {}, false},
      {1, app + "/m1/m2/m3/../../../escape/a.txt", {}, false},
      {1, app + "/m1/../m2/../up/a.txt", {}, false},             // a relative link
      {3, app + "/missing/../escape.txt", {}, false},
      {3, "missing/../escape.txt", BaseDirectory::app_data, false},
      {1, "missing/../../data/com.melvar.omr/escape/a.txt", BaseDirectory::temp, false},
      {1, app + "/missing/../inside/a.txt", {}, true},
      {1, app + "/m1/m2/../../history/a.txt", {}, true},
      {1, app + "/missing/../missing2/../a.txt", {}, true},
      // Percent signs are plain characters: nothing is decoded into another directory.
      {1, out + "/%2e%2e/data/com.melvar.omr/a.txt", {}, false},
      {1, "%24APPDATA/a.txt", {}, false},
      {1, "$APPDATA/a.txt", {}, false},  // variables belong to patterns, not to the page's paths
      {1, app + "/%2e%2e%2f%2e%2e%2foutside%2fa.txt", {}, true},  // one odd name, inside
      // Repeated slashes collapse; they never reach another root.
      {1, "//" + out.substr(1) + "/a.txt", {}, false},
      {1, app + "//..//x", {}, false},
      {1, app + "//history//a.txt", {}, true},
      {1, out + "//" + app + "/a.txt", {}, false},
      // Nothing to match.
      {1, "", {}, false},
      {1, app + std::string("/a\0/../../../x", 14), {}, false},
  };
  for (const auto& c : cases) {
    // The runtime scope is empty here, so the grant table alone decides.
    auto result = shell::check_path(scope_of(c.scope), paths(), runtime, c.path, c.base);
    EXPECT_EQ(result.ok(), c.admitted) << "scope " << c.scope << ": " << c.path;
    if (result.ok()) {
      EXPECT_TRUE(under(*result, dirs::root())) << *result;
      // The returned path has its links resolved, so a plain comparison of components is enough to
      // show that it did not end up outside.
      EXPECT_FALSE(under(*result, dirs::outside())) << *result;
      EXPECT_TRUE(result->is_absolute());
    } else {
      // The refusal quotes the request as written and does not reveal where it would have led.
      EXPECT_EQ(result.error().text, "forbidden path: " + c.path);
    }
  }
  // The admitted path is the resolved one the facility then opens.
  EXPECT_EQ(*shell::check_path(scope_of(1), paths(), runtime, "n.txt", BaseDirectory::temp), dirs::temp() / "n.txt");
  EXPECT_EQ(*shell::check_path(scope_of(1), paths(), runtime, app + "/inside/a.txt"),
            dirs::app_data() / "history/a.txt");
  // The missing "m1/m2" is cancelled by the two "..", "inside" leads to "history", the next ".."
  // returns to application data, and the second "inside" leads to "history" again.
  EXPECT_EQ(*shell::check_path(scope_of(1), paths(), runtime, app + "/m1/m2/../../inside/../inside/a.txt"),
            dirs::app_data() / "history/a.txt");
  // None of these directories exist; the result is still normalised and carries no trailing slash.
  EXPECT_EQ(*shell::check_path(scope_of(1), paths(), runtime, app + "/m1/../m2/x/.."), dirs::app_data() / "m2");
}

TEST_F(PathScope, DialogPicksWidenTheScopeForTheRun) {
  const fs::path picked = dirs::download() / "score.musicxml";
  // Scope 2 covers only application data, so a path in another directory can pass only through the
  // runtime scope.
  auto bytes = [&](const fs::path& p) { return shell::check_path(scope_of(2), paths(), runtime, p.string()).ok(); };
  EXPECT_FALSE(bytes(picked));
  // The file does not exist yet, as with a name typed into a save dialog, and it can be admitted
  // all the same.
  runtime.allow(picked, shell::RuntimeFileScope::Depth::file);
  EXPECT_TRUE(bytes(picked));
  EXPECT_FALSE(bytes(dirs::download() / "other.musicxml"));
  // The request is normalised before it is compared with the pick, so another spelling of the same
  // path passes too.
  EXPECT_TRUE(bytes(dirs::download() / "./score.musicxml"));

  // A new process starts with an empty runtime scope.
  shell::RuntimeFileScope next_run;
  EXPECT_FALSE(shell::check_path(scope_of(2), paths(), next_run, picked.string()).ok());

  // A directory: its direct entries, or everything below when recursive.
  runtime.allow(dirs::document(), shell::RuntimeFileScope::Depth::direct_entries);
  // The directory itself and entries one level down are admitted; "sub/a.xml" lies two levels down
  // and is refused.
  EXPECT_TRUE(bytes(dirs::document()));
  EXPECT_TRUE(bytes(dirs::document() / "a.xml"));
  EXPECT_FALSE(bytes(dirs::document() / "sub/a.xml"));
  EXPECT_FALSE(bytes(dirs::document() / "../outside/a.xml"));
  runtime.allow(dirs::outside() / "sub", shell::RuntimeFileScope::Depth::recursive);
  EXPECT_TRUE(bytes(dirs::outside() / "sub/a/b/c.xml"));
  // "subway.xml" begins with the letters of "sub" but is a different component, so a comparison of
  // string prefixes would be wrong here.
  EXPECT_FALSE(bytes(dirs::outside() / "subway.xml"));

  // A pick made through a link is kept as the place it leads to.
  shell::RuntimeFileScope linked;
  // Here "escape" leads to the outside directory, so the stored pick is the real "secret.txt"
  // there. The request that follows names that place directly and passes without using the link.
  linked.allow(dirs::app_data() / "escape/secret.txt", shell::RuntimeFileScope::Depth::file);
  EXPECT_TRUE(shell::check_path(scope_of(2), paths(), linked, (dirs::outside() / "secret.txt").string()).ok());
}

// These rules carry the static scopes, so a change to the matcher changes what every path pattern
// admits.
TEST(PathMatching, GlobsKeepToTheirComponents) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/a/**", "/a", true},          {"/a/**", "/a/b/c", true},      {"/a/**", "/ab", false},
      {"/a/*", "/a/b", true},         {"/a/*", "/a/b/c", false},      {"/a/*.xml", "/a/x.xml", true},
      {"/a/?.xml", "/a/xy.xml", false}, {"/a/[xy].xml", "/a/y.xml", true}, {"/a/**/c", "/a/c", true},
      {"/a/**/c", "/a/b/b/c", true},  {"/a/\\*", "/a/*", true},       {"/a/\\*", "/a/b", false},
      {"a/**", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(PathMatching, DeniedEntriesWinAndGlobCharactersInADirectoryAreLiteral) {
  shell::RuntimeFileScope runtime;
  // The first list allows and the second denies. "secret/x.txt" matches both patterns, and the
  // denial decides.
  const context::CommandScope scope{{.paths = {context::based_path("$APPDATA/**")}},
                                    {.paths = {context::based_path("$APPDATA/secret/**")}}};
  const std::string app = dirs::app_data().string();
  EXPECT_TRUE(shell::check_path(scope, paths(), runtime, app + "/open.txt").ok());
  EXPECT_FALSE(shell::check_path(scope, paths(), runtime, app + "/secret/x.txt").ok());

  // A directory whose name holds glob characters matches only itself.
  fs::create_directories(dirs::root() / "odd[1]");
  fs::create_directories(dirs::root() / "odd1");
  // The brackets are escaped in the pattern. Left bare, "[1]" would be a character class that
  // matches "odd1" and misses the directory really called "odd[1]".
  const context::CommandScope odd{{.paths = {context::based_path((dirs::root() / "odd\\[1\\]/**").string())}}, {}};
  EXPECT_TRUE(shell::check_path(odd, paths(), runtime, (dirs::root() / "odd[1]/a").string()).ok());
  EXPECT_FALSE(shell::check_path(odd, paths(), runtime, (dirs::root() / "odd1/a").string()).ok());
}

TEST(ProgramScope, EntriesAreFoundByTheirExactName) {
  // One scope can hold several programs; the name in the request picks the entry, and the entry
  // supplies the path that is run.
  auto scope = scope_of(7);
  auto engine = shell::find_program(scope, paths(), "omr-sidecar-bin");
  ASSERT_TRUE(engine);
  // The engine is looked up below the resource directory, while the sidecar further down is
  // expected beside the running executable.
  EXPECT_EQ(engine->program, *paths().resource_dir() / "sidecar-dist" / context::engine_file);
  EXPECT_TRUE(engine->any_arguments);

  auto sidecar = shell::find_program(scope, paths(), "omr-sidecar");
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->program, paths().executable()->parent_path() / "omr-sidecar");

  auto opener = shell::find_program(scope_of(6), paths(), "open");
  ASSERT_TRUE(opener);
  EXPECT_EQ(opener->program, context::opener_program);
  EXPECT_FALSE(opener->any_arguments);
  // The list has one kind, which means one argument that must qualify as something to open.
  EXPECT_EQ(opener->argument_kinds, std::vector<shell::ArgumentKind>{shell::ArgumentKind::open_target});

  // A different case, a trailing space, an empty name and a full path all count as unknown names.
  // The caller cannot choose a program by its location.
  for (const char* name : {"bash", "Open", "open ", "", "/usr/bin/xdg-open", "omr-sidecar-x86_64-unknown-linux-gnu"}) {
    auto refused = shell::find_program(scope, paths(), name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text, std::string("program not allowed on the configured shell scope: ") + name);
  }

  // With free arguments switched off and no kinds listed, the program may run only without
  // arguments.
  shell::ScopedProgram strict{"tool", "/bin/true", false};
  EXPECT_TRUE(shell::check_program_arguments(strict, {}).ok());
  EXPECT_FALSE(shell::check_program_arguments(strict, {"-x"}).ok());
}

// The names allowed in the environment belong to the single entry, not to the scope: the engine
// and the opener come from the same scope and still accept different variables.
TEST(ProgramScope, EachEntryAddsOnlyItsOwnVariablesToTheEnvironment) {
  auto scope = scope_of(7);
  auto engine = shell::find_program(scope, paths(), "omr-sidecar-bin");
  auto opener = shell::find_program(scope, paths(), "open");
  ASSERT_TRUE(engine && opener);
  using Env = std::map<std::string, std::string>;
  EXPECT_TRUE(shell::check_program_environment(*engine, {}).ok());
  EXPECT_TRUE(shell::check_program_environment(*engine, Env{{"OMR_MODEL_DIR", "/m"}, {"OMR_DEVICE", "cpu"}}).ok());
  EXPECT_TRUE(shell::check_program_environment(*opener, {}).ok());
  // Names are compared exactly, so the lower-case "omr_device" is refused although "OMR_DEVICE" is
  // allowed.
  for (const char* variable : {"LD_PRELOAD", "NODE_OPTIONS", "BROWSER", "XDG_DATA_DIRS", "PATH", "omr_device", ""}) {
    // One permitted variable does not carry the other along. The map is sorted, so the refused
    // name comes before the permitted one in some rounds and after it in others, and the message
    // has to name the refused one each time.
    auto refused = shell::check_program_environment(*engine, Env{{"OMR_DEVICE", "cpu"}, {variable, "x"}});
    ASSERT_FALSE(refused) << variable;
    EXPECT_EQ(refused.error().text,
              std::string("environment variable not allowed on the configured shell scope for omr-sidecar-bin: ") + variable);
  }
  // The same variable that the engine accepts is refused for the opener.
  EXPECT_FALSE(shell::check_program_environment(*opener, Env{{"OMR_DEVICE", "cpu"}}));
}

// A desktop entry is a launcher, so opening one can run the command it holds. The check therefore
// looks at the type and the name of the file a path really leads to.
TEST(OpenTarget, OneUrlOrExistingRegularFileThatIsNoDesktopEntry) {
  auto opener = shell::find_program(scope_of(6), paths(), "open").value();
  const fs::path dir = dirs::root() / "open-targets";
  // Cleared first, because creating the links and the FIFO again over old ones would fail.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "乐谱.musicxml") << "<score-partwise/>";
  std::ofstream(dir / "evil.desktop") << "[Desktop Entry]\nType=Application\nExec=sh -c x\n";
  std::ofstream(dir / "-rf") << "x";
  std::ofstream(dir / "EVIL.DESKTOP") << "x";
  // The link has a harmless ending but leads to a desktop entry, so the name in the request alone
  // is not enough to judge it.
  fs::create_symlink(dir / "evil.desktop", dir / "link.musicxml");
  // The ending would be acceptable; it is the file type that rules this one out.
  mkfifo((dir / "pipe.musicxml").c_str(), 0600);
  // A path has to be absolute, so a bare "-rf" is refused and cannot arrive at the opener looking
  // like an option. Of the URL schemes only http and https pass, in either case and only with a
  // host. A file URL is refused even when the same file is admitted as a plain path.
  const std::pair<std::string, bool> cases[] = {
      {(dir / "乐谱.musicxml").string(), true},
      {"https://account.melvar.com/desktop-auth?client=desktop", true},
      {"http://example.com/", true},
      {"HTTPS://example.com/x", true},
      {(dir / "evil.desktop").string(), false},
      {(dir / "EVIL.DESKTOP").string(), false},
      {(dir / "link.musicxml").string(), false},  // a link to one
      {(dir / "pipe.musicxml").string(), false},
      {dir.string(), false},
      {(dir / "missing.musicxml").string(), false},
      {"history/乐谱.musicxml", false},
      {"-rf", false},
      {"--help", false},
      {"file:///etc/passwd", false},
      {"file://" + (dir / "乐谱.musicxml").string(), false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [target, admitted] : cases) {
    auto answer = shell::check_program_arguments(opener, {target});
    EXPECT_EQ(answer.ok(), admitted) << target;
    if (!admitted) EXPECT_TRUE(answer.error().text.starts_with("open target not allowed")) << answer.error().text;
  }
  const std::string score = (dir / "乐谱.musicxml").string();
  // Exactly one argument is required: none is too few, and two are refused even though each would
  // pass alone.
  EXPECT_FALSE(shell::check_program_arguments(opener, {}));
  EXPECT_FALSE(shell::check_program_arguments(opener, {score, score}));
  EXPECT_FALSE(shell::check_program_arguments(opener, {score, "--x"}));
}

TEST(UrlScope, HttpsOnTheOneHostOnly) {
  // The pattern fixes scheme, host and, by leaving it out, the default port; the star covers the
  // path.
  const auto scope = urls("https://account.melvar.com/*");
  // The URL has to be parsed before the host is compared. Text in front of "@" is user information
  // and not the host, and a URL that carries any is refused even for the right host. A longer name
  // that merely begins with the allowed host, a trailing dot or a look-alike letter makes a
  // different host. Port 443 is the default for https and equals no port at all.
  const std::pair<const char*, bool> cases[] = {
      {"https://account.melvar.com/api/me", true},
      {"https://account.melvar.com/api/auth/logout?x=1", true},
      {"HTTPS://Account.Melvar.COM/api/me", true},
      {"https://account.melvar.com:443/api/me", true},
      {"https://account.melvar.com", true},
      {"http://account.melvar.com/api/me", false},
      {"https://evil.example/api/me", false},
      {"https://account.melvar.com@evil.example/api/me", false},
      {"https://user:pw@account.melvar.com/api/me", false},
      {"https://evil.example\\@account.melvar.com/", false},
      {"https://account.melvar.com.evil.example/", false},
      {"https://account.melvar.com./", false},
      {"https://account-melvar.com/", false},
      {"https://\xD0\xB0" "ccount.melvar.com/", false},  // Cyrillic a
      {"https://account.melvar.com:8443/api/me", false},
      {"https://account.melvar.com%00.evil.example/", false},
      {"https:account.melvar.com/api", false},
      {"https:///account.melvar.com/api", false},
      {"wss://account.melvar.com/", false},
      {"//account.melvar.com/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, admitted] : cases) {
    auto result = shell::check_url(scope, url);
    EXPECT_EQ(result.ok(), admitted) << url;
    // The message repeats the URL as received, not a normalised form.
    if (!result) EXPECT_EQ(result.error().text, std::string("url not allowed on the configured scope: ") + url);
  }
  // The caller gets the normalised URL back: scheme in lower case and the default port dropped.
  // Using this result keeps the request in line with what was checked.
  EXPECT_EQ(*shell::check_url(scope, "HTTPS://account.melvar.com:443/api/me"), "https://account.melvar.com/api/me");

  // A port in the pattern must be matched exactly. A URL without one means 443, which is not 8443,
  // so it is refused just like 8444.
  const auto loopback = urls("https://127.0.0.1:8443/*");
  EXPECT_TRUE(shell::check_url(loopback, "https://127.0.0.1:8443/api/me").ok());
  EXPECT_FALSE(shell::check_url(loopback, "https://127.0.0.1/api/me").ok());
  EXPECT_FALSE(shell::check_url(loopback, "https://127.0.0.1:8444/api/me").ok());
}

}  // namespace
