// The grant table's content and the decision on every call.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "call_router.hpp"
#include "context/engine_file.hpp"
#include "context/grants.hpp"
#include "context/settings.hpp"
#include "shell/access_check.hpp"

namespace {

using nlohmann::json;

// The operations the page's bridge may call, as the page spells them.
const std::vector<std::string> granted = {
    "app.version", "app.name", "app.identifier", "app.bundle_type", "app.shell_version",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    "window.get_all_windows", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized", "window.is_maximized",
    "window.is_focused", "window.is_decorated", "window.is_resizable", "window.is_maximizable",
    "window.is_minimizable", "window.is_closable", "window.is_visible", "window.is_enabled",
    "window.is_always_on_top", "window.title", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "window.monitor_from_point", "window.cursor_position", "window.theme",
    "window.activity_name", "window.scene_identifier", "window.toggle_maximize",
    "webview.get_all_webviews", "webview.position", "webview.size", "webview.toggle_devtools",
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname", "path.extname",
    "path.basename", "path.is_absolute",
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_help_menu", "menu.set_as_windows_menu", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.set_accelerator", "menu.is_checked", "menu.set_checked", "menu.set_icon",
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
    "tray.set_title", "tray.set_visible", "tray.set_temp_dir", "tray.set_icon_as_template",
    "tray.set_icon_with_template", "tray.set_show_menu_on_left_click",
    "resources.close", "deep_link.current",
    "dialog.message", "dialog.open", "dialog.save",
    "fs.write_text_file", "fs.write_file", "fs.open", "fs.write", "fs.read_text_file", "fs.exists", "fs.mkdir",
    "http.create", "http.cancel", "http.send", "http.read_body", "http.cancel_body",
    "process.run", "process.spawn", "process.kill", "process.write_stdin", "process.open",
    "process_control.exit", "process_control.restart",
    "sql.execute", "sql.select",
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
};
// Kept apart from `granted` because the total of 154 grants below leaves these out.
const std::vector<std::string> ours = {"token_store.get", "token_store.set", "token_store.clear"};

// Operations these facilities offer that the table does not grant.
const std::vector<std::string> ungranted = {
    "fs.read_file", "fs.read", "fs.seek", "fs.stat", "fs.lstat", "fs.fstat", "fs.truncate", "fs.ftruncate",
    "fs.read_dir", "fs.copy_file", "fs.rename", "fs.remove", "fs.watch", "fs.unwatch", "fs.create",
    "sql.load", "sql.close", "deep_link.register", "deep_link.unregister", "deep_link.is_registered",
    "window.set_size", "window.set_position", "window.close", "window.minimize", "window.maximize",
    "window.set_focus", "window.set_title", "window.start_dragging", "window.show", "window.hide",
    "webview.set_size", "webview.close", "dialog.ask", "process.exec", "app.hide", "path.sep",
    "token_store.list", "updater.set_endpoint",
};

const shell::CallOrigin main_local{"main", "main", true};

// Compares the names as sets, so a missing operation fails just as an additional one does, and
// then checks the number and shape of the grants behind them.
TEST(GrantTable, HoldsExactlyTheGrantedOperations) {
  auto table = context::build_grant_table();
  // Guards the list in this test itself: an entry dropped or added by mistake fails here, before
  // the table is looked at.
  ASSERT_EQ(granted.size(), 121u);
  std::set<std::string> expected(granted.begin(), granted.end());
  expected.insert(ours.begin(), ours.end());
  std::set<std::string> actual;
  size_t grants = 0, twice = 0;
  for (const auto& [op, list] : table.allow_list) {
    actual.insert(op);
    // An operation with an empty list would still show up as a name in the table while granting
    // nothing.
    ASSERT_FALSE(list.empty()) << op;
    if (std::find(ours.begin(), ours.end(), op) == ours.end()) grants += list.size();
    if (list.size() == 2) ++twice;
    for (const auto& grant : list) {
      EXPECT_TRUE(grant.local) << op;
      // The pattern must be the plain label, not a wildcard that happens to match it.
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << op;
      EXPECT_TRUE(grant.webview_patterns.empty()) << op;
    }
  }
  EXPECT_EQ(actual, expected);
  // With 121 operations, 33 of them granted twice, the other 88 must have exactly one grant: 88 +
  // 2 * 33 = 154. A third grant on one operation would break one of the two counts.
  EXPECT_EQ(grants, 154u);
  EXPECT_EQ(twice, 33u);
  // `[]` inserts a missing name with an empty list, so a missing operation fails here with size 0.
  for (const auto& op : ours) EXPECT_EQ(table.allow_list[op].size(), 1u) << op;
  EXPECT_TRUE(table.deny_list.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.covers_host_commands);
}

// Pins the content of the scopes by number, then checks which operation points to which number.
// Renumbering the scopes in the table means changing both halves of this test.
TEST(GrantTable, ScopesHoldTheirEntriesInOrder) {
  auto table = context::build_grant_table();
  ASSERT_EQ(table.scopes.size(), 12u);
  for (std::uint64_t id = 1; id <= 12; ++id) {
    // Must come before the `[]` on the next line, which would insert a missing scope and let its
    // empty deny list pass.
    ASSERT_TRUE(table.scopes.count(id)) << id;
    EXPECT_EQ(table.scopes[id].deny, context::ScopeEntries{}) << id;
  }
  using context::BaseDirectory;
  using Based = context::BasedPath;
  const auto below = [](BaseDirectory base) { return Based{base, "/**"}; };
  // The entries are compared as a list, so their order counts: download, document, temp, app data.
  const context::ScopeEntries write_text{.paths = {below(BaseDirectory::download), below(BaseDirectory::document),
                                                   below(BaseDirectory::temp), below(BaseDirectory::app_data)}};
  EXPECT_EQ(table.scopes[1].allow, write_text);
  const context::ScopeEntries app_data{.paths = {below(BaseDirectory::app_data)}};
  for (std::uint64_t id : {2, 3, 4, 5}) EXPECT_EQ(table.scopes[id].allow, app_data) << id;

  const std::vector<std::string> engine_env = {"OMR_MODEL_DIR", "OMR_DEVICE"};
  // The first program is found beside the executable, the second below the resource directory;
  // both take any arguments but only the two variables named above. `open` takes exactly one
  // argument, which check_open_target has to accept, and no variables at all.
  const context::ScopeEntries programs{.programs = {
      {"omr-sidecar", true, {}, true, {}, engine_env},
      {"omr-sidecar-bin", false, Based{BaseDirectory::resource, std::string("/sidecar-dist/") + context::engine_file},
       true, {}, engine_env},
      {"open", false, Based{std::nullopt, "/usr/bin/xdg-open"}, false, {context::ArgumentKind::open_target}, {}},
  }};
  EXPECT_EQ(table.scopes[6].allow, programs);
  EXPECT_EQ(table.scopes[7].allow, programs);
  const auto url = context::url_pattern(std::string("https://") + context::settings::account_host + "/*");
  // Stops the test before `url` is dereferenced below if the host gives no valid pattern.
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  for (std::uint64_t id = 8; id <= 12; ++id)
    EXPECT_EQ(table.scopes[id].allow, context::ScopeEntries{.urls = {*url}}) << id;

  // Which operation carries which scope; every other grant carries none.
  const std::map<std::string, std::uint64_t> scoped = {
      {"fs.write_text_file", 1}, {"fs.write_file", 2}, {"fs.open", 2},    {"fs.write", 2},
      {"fs.read_text_file", 3},  {"fs.exists", 4},     {"fs.mkdir", 5},   {"process.run", 6},
      {"process.spawn", 7},      {"http.create", 8},   {"http.cancel", 9}, {"http.send", 10},
      {"http.read_body", 11},    {"http.cancel_body", 12},
  };
  for (const auto& [op, list] : table.allow_list) {
    auto it = scoped.find(op);
    // An operation granted twice must carry the same scope on both grants, or none on both; one
    // scoped grant beside an unscoped one fails.
    for (const auto& grant : list)
      EXPECT_EQ(grant.scope, it == scoped.end() ? std::nullopt : std::optional<std::uint64_t>(it->second)) << op;
  }
}

// Goes through the decision itself, so it also proves that the patterns and the local flag in the
// table fit the main window, not just that the names are present.
TEST(Decision, EveryGrantedOperationIsAdmittedFromMainOnOurOrigin) {
  auto table = context::build_grant_table();
  std::vector<std::string> all = granted;
  all.insert(all.end(), ours.begin(), ours.end());
  for (const auto& op : all) EXPECT_TRUE(shell::decide(table, op, main_local)) << op;
}

TEST(Decision, RefusesOtherWindowsOtherOriginsAndUngrantedOperations) {
  auto table = context::build_grant_table();
  // The labels must match exactly: another case, a trailing space, an empty label and a longer
  // label starting with "main" are all refused. The last origin has the right label but is not
  // local, so the label alone does not suffice.
  const shell::CallOrigin refused_origins[] = {
      {"settings", "settings", true}, {"Main", "Main", true}, {"main ", "main ", true},
      {"", "", true},                 {"main2", "main2", true}, {"main", "main", false},
  };
  std::vector<std::string> all = granted;
  all.insert(all.end(), ours.begin(), ours.end());
  for (const auto& op : all)
    for (const auto& origin : refused_origins)
      EXPECT_FALSE(shell::decide(table, op, origin)) << op << " from " << origin.window_label << " local "
                                                     << origin.local;
  for (const auto& op : ungranted) EXPECT_FALSE(shell::decide(table, op, main_local)) << op;
  // The page receives this text, so its wording is pinned letter by letter.
  EXPECT_EQ(shell::acl_refusal("fs.read_file"), "Command fs.read_file not allowed by ACL");
}

// The first half uses the real table, where an operation has one scope to pass on. The second half
// builds a small table by hand to show how several scopes are joined.
TEST(Decision, ScopedOperationsReceiveTheEntriesOfEveryMatchingGrant) {
  auto table = context::build_grant_table();
  auto write_text = shell::decide(table, "fs.write_text_file", main_local);
  ASSERT_TRUE(write_text);
  EXPECT_EQ(write_text->allow, table.scopes[1].allow);
  EXPECT_EQ(shell::decide(table, "process.spawn", main_local)->allow, table.scopes[7].allow);

  // Two grants naming scopes: both joined, allow with allow and deny with deny.
  context::GrantTable doubled;
  doubled.allow_list["fs.exists"] = {{true, {"ma*"}, {}, 1}, {true, {"main"}, {}, 2}, {true, {"other"}, {}, 3}};
  auto path = [](const char* glob) { return context::ScopeEntries{.paths = {{std::nullopt, glob}}}; };
  doubled.scopes[1] = {path("/a/**"), path("/a/secret")};
  doubled.scopes[2] = {path("/b/**"), {}};
  doubled.scopes[3] = {path("/c/**"), {}};
  // Global scopes are filed under the part of the operation's name before the dot, so this one
  // applies to "fs.exists" without a grant naming it.
  doubled.global_scopes["fs"] = {path("/g/**"), {}};
  auto joined = shell::decide(doubled, "fs.exists", main_local);
  ASSERT_TRUE(joined);
  // The order is that of the grants, with the global scope last.
  EXPECT_EQ(joined->allow.paths, (std::vector<context::BasedPath>{{std::nullopt, "/a/**"}, {std::nullopt, "/b/**"},
                                                                  {std::nullopt, "/g/**"}}));
  // Only scope 1 denies something, and joining it with the others must not lose that entry.
  EXPECT_EQ(joined->deny, path("/a/secret"));

  // A matching deny grant refuses, whatever the allow list says.
  doubled.deny_list["fs.exists"] = {{true, {"main"}, {}, std::nullopt}};
  // The same call was admitted a few lines above, so the deny grant alone makes the difference.
  EXPECT_FALSE(shell::decide(doubled, "fs.exists", main_local));
}

// `ok` and `text` come from the reply, `ran` and `body` from the operation's handler, and
// `host_handled` from the host's. Keeping them apart lets a test tell a refusal from an operation
// that ran and then failed.
struct Routed {
  bool ok = false;
  std::string text;
  bool ran = false;
  bool host_handled = false;
  std::string body;  // what the operation was handed
};

// Routes one message text as the bridge delivers it and waits for its answer (a body in base64 is
// decoded on the pool, and its operation then starts on the main loop).
Routed route_message(const std::string& message, const shell::CallOrigin& origin) {
  static auto table = context::build_grant_table();
  shell::PathService paths("com.melvar.omr");
  Routed out;
  std::atomic<bool> answered = false;
  // Returning false tells the router that the name is not a host command, and it goes on to the
  // operations.
  shell::CallRouter router(table, paths, [&](shell::HostCall& call) {
    if (call.name != "greet") return false;
    out.host_handled = true;
    call.reply.resolve("hello");
    return true;
  });
  using namespace context::literals;
  // A handler for an operation the table refuses (`sql.load`) must not run either.
  for (auto op : {"fs.write_text_file"_operation, "sql.load"_operation, "app.version"_operation})
    router.add_operation(op, [&](shell::Call call, shell::Reply reply) {
      out.ran = true;
      out.body = call.body;
      reply.resolve(true);
    });
  // As the relay passes it on: the header, and the body after its first newline.
  const size_t end = message.find('\n');
  std::optional<std::string> body;
  if (end != std::string::npos) body = message.substr(end + 1);
  router.route(message.substr(0, end), std::move(body), origin, shell::Reply([&](bool ok, std::string text) {
                 out.ok = ok;
                 out.text = std::move(text);
                 // Set last, so that once the loop below sees it, `ok` and `text` are already
                 // written.
                 answered = true;
               }));
  // The callbacks write to locals of this function, so it may not return before the answer is in.
  // Polling without blocking lets work finished on another thread be noticed; a call that is never
  // answered would keep this loop running for good.
  while (!answered) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::yield();
  }
  return out;
}

Routed route(const std::string& cmd, const shell::CallOrigin& origin) {
  return route_message(json{{"id", 1}, {"cmd", cmd}, {"args", json::object()}}.dump(), origin);
}

// Follows a call by its kind of name: host command, granted operation, refused operation, and a
// name nobody knows.
TEST(Router, HostCommandsNeedNoGrantAndRefusalsRunNothing) {
  auto greet = route("greet", main_local);
  EXPECT_TRUE(greet.ok && greet.host_handled);
  // Host commands need no grant from any window label, but only our own page reaches them.
  EXPECT_TRUE(route("greet", {"other", "other", true}).ok);
  EXPECT_EQ(route("greet", {"main", "main", false}).text, "Command greet not allowed by ACL");

  EXPECT_TRUE(route("app.version", main_local).ran);
  // Two operations without a grant, then two granted ones from the wrong window and from a foreign
  // page. "sql.load" has a handler in route_message, so for it `ran` staying false shows that the
  // decision comes before the handler.
  for (const auto& [cmd, origin] : std::vector<std::pair<std::string, shell::CallOrigin>>{
           {"fs.read_file", main_local},
           {"sql.load", main_local},
           {"fs.write_text_file", {"other", "other", true}},
           {"app.version", {"main", "main", false}},
       }) {
    auto answer = route(cmd, origin);
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_FALSE(answer.ran) << cmd;
    EXPECT_EQ(answer.text, "Command " + cmd + " not allowed by ACL");
  }
  // An unknown name gets a different text from a known operation that is refused.
  EXPECT_EQ(route("nothing_here", main_local).text, "Command nothing_here not found");
}

// Walks check_handlers through its three outcomes: a handler missing, all in place, and one too
// many.
TEST(Router, StartsOnlyWhenEveryOfferedOperationHasAHandlerAndNoOtherHas) {
  using namespace context::literals;
  static auto table = context::build_grant_table();
  shell::PathService paths("com.melvar.omr");
  shell::CallRouter router(table, paths, {});
  auto refused = router.check_handlers();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "operation without a handler: app.version");

  // The handlers do nothing and never reply, which is enough because check_handlers is asked only
  // whether they exist.
  for (const auto& row : context::operation_catalogue)
    if (row.offered) router.add_operation(*context::find_operation(row.key), [](shell::Call, shell::Reply) {});
  EXPECT_TRUE(router.check_handlers());

  // "menu.popup" is granted by the table and yet not offered, so being granted is not what
  // check_handlers goes by. This one handler turns the success above into a refusal.
  router.add_operation("menu.popup"_operation, [](shell::Call, shell::Reply) {});
  refused = router.check_handlers();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "operation declared not offered has a handler: menu.popup");
}

// A call whose `args` hold a payload of `levels` nested arrays: the message itself nests levels + 2 deep.
std::string nested_call(std::size_t levels) {
  // The two additional levels are the message object and its `args` object.
  return R"({"id":1,"cmd":"app.version","args":{"payload":)" + std::string(levels, '[') + std::string(levels, ']') +
         "}}";
}

TEST(Router, MessagesNestedTooDeepAreRefusedAndTheRouterKeepsAnswering) {
  const std::string refusal = "消息嵌套超过 128 层，已拒绝";
  // The limit is tested from both sides: 126 + 2 = 128 levels still run, while 127 + 2 = 129 in
  // the loop below are refused. The 100000 levels there are a depth at which code that recurses
  // once per level could exhaust the stack.
  EXPECT_TRUE(route_message(nested_call(126), main_local).ran);  // 128 levels in all
  for (std::size_t levels : {127u, 100000u}) {
    auto answer = route_message(nested_call(levels), main_local);
    EXPECT_FALSE(answer.ran) << levels;
    EXPECT_EQ(answer.text, refusal) << levels;
  }
  // Objects count like arrays; another page still hears only the ACL text.
  std::string objects = R"({"id":1,"cmd":"app.version","args":)";
  for (int i = 0; i < 200000; ++i) objects += R"({"a":)";
  // 200000 braces close the nested objects and the last one closes the message, so the text is
  // well formed and only its depth can be the reason for refusal.
  objects += "1" + std::string(200000, '}') + "}";
  EXPECT_EQ(route_message(objects, main_local).text, refusal);
  // The origin decides which text is sent: a foreign page does not learn that the nesting was the
  // problem.
  auto foreign = route_message(nested_call(100000), {"main", "main", false});
  EXPECT_FALSE(foreign.ran);
  EXPECT_TRUE(foreign.text.ends_with(" not allowed by ACL")) << foreign.text;
  EXPECT_TRUE(route("app.version", main_local).ok);
}

// The header names the body's kind; the body follows the header's first newline as it is.
TEST(Router, ABodyIsTextAsItIsOrStrictBase64) {
  // dump() writes the header on one line and escapes newlines inside strings, so the newline added
  // here is the first one in the message.
  auto with_body = [](const json& kind, const std::string& body) {
    return route_message(
        json{{"id", 1}, {"cmd", "fs.write_text_file"}, {"args", json::object()}, {"body", kind}}.dump() + "\n" + body,
        main_local);
  };
  // Holds a newline, quotes, a backslash and a NUL. The length comes from `sizeof` less the
  // closing NUL, because a plain C string would end at the one inside.
  const char raw[] = "乐谱\n<a>\"\\</a>\0尾";
  const std::string text(raw, sizeof raw - 1);
  auto as_text = with_body("text", text);
  EXPECT_TRUE(as_text.ran);
  EXPECT_EQ(as_text.body, text);
  EXPECT_EQ(with_body("text", "").body, "");
  auto valid = with_body("base64", "AP9h");
  EXPECT_TRUE(valid.ran);
  // The literal is split because `\xffa` would be read as a single hex escape, and the length 3
  // keeps the leading NUL. The bytes show that a decoded body need not be text.
  EXPECT_EQ(valid.body, std::string("\0\xff" "a", 3));
  EXPECT_EQ(with_body("base64", "YQ==").body, "a");
  EXPECT_TRUE(with_body("base64", "").ran);
  EXPECT_TRUE(route("fs.write_text_file", main_local).ran);  // no body: nothing to write

  const std::string refusal = "调用 fs.write_text_file 所带的数据不是有效的 base64 文本，未执行";
  // In turn: padding missing, a space inside, data after the padding, characters outside the
  // alphabet, too much padding, a newline inside, and text that is not ASCII. A lenient decoder
  // would accept some of these.
  for (const char* body : {"YQ", "Y Q==", "YQ=a", "!!!!", "YQ===", "Y\nQ=", "乐谱"}) {
    auto answer = with_body("base64", body);
    EXPECT_FALSE(answer.ran) << body;
    EXPECT_EQ(answer.text, refusal) << body;
  }
  // A body of no known kind, or one the header does not announce, runs nothing either.
  for (const json& kind : {json("AP9h"), json(12), json::array({1, 2}), json(nullptr)}) {
    auto answer = with_body(kind, "AP9h");
    EXPECT_FALSE(answer.ran) << kind;
    EXPECT_EQ(answer.text, refusal) << kind;
  }
}

}  // namespace
