// The process facility with real children: lines, order, writes, kills, scopes.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "facilities/process.hpp"
#include "facilities/process/line_splitter.hpp"
#include "test_runtime.hpp"

namespace {

using facilities::process::LineSplitter;
using facilities::process::Piece;
using testing_runtime::Answer;
using testing_runtime::Json;
using testing_runtime::run_loop_until;
using testing_runtime::TestRuntime;

// ---- line cutting ----

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t limit = 1 << 20,
                               bool replacing = false) {
  // Either form cuts the same way; they differ in what becomes of a line that is not UTF-8. The
  // plain splitter reports it as a piece with the given text, the replacing one keeps the line and
  // swaps its bad bytes.
  LineSplitter splitter = replacing ? LineSplitter::replacing(limit) : LineSplitter("INVALID", limit);
  std::vector<std::string> out;
  // Invalid pieces are put in angle brackets, so that they cannot be mistaken for a real line
  // reading "INVALID".
  auto emit = [&](Piece kind, std::string text) { out.push_back(kind == Piece::invalid ? "<" + text + ">" : text); };
  for (const auto& chunk : chunks) splitter.feed(chunk, emit);
  // Hands out what is left without a line end, such as the "d" of "ab", "c\nd".
  splitter.finish(emit);
  return out;
}

struct SplitCase {
  const char* what;
  std::vector<std::string> chunks;
  std::size_t limit;
  std::vector<std::string> expected;
};

TEST(LineSplitter, CutsLinesKeepingTerminators) {
  // The limit decides when an unfinished line is passed on, not how long a piece may be: with
  // limit 4, "abcdef" goes out whole. With limit 3, "ab\xc3" gives "ab" and keeps the first byte
  // of the character until its second arrives. If a line turns invalid after part of it was sent,
  // a bare "\n" closes that part, so the next line does not run on from it.
  const SplitCase cases[] = {
      {"two lines in one chunk", {"a\nb\r\n"}, 1 << 20, {"a\n", "b\r\n"}},
      {"a line across chunks", {"ab", "c\nd"}, 1 << 20, {"abc\n", "d"}},
      {"blank lines are lines", {"\n\n"}, 1 << 20, {"\n", "\n"}},
      {"NUL is a character", {std::string("a\0b\n", 4)}, 1 << 20, {std::string("a\0b\n", 4)}},
      {"an invalid line is dropped, the next stays", {"ok\n\xff\xfe\nnext\n"}, 1 << 20, {"ok\n", "<INVALID>", "next\n"}},
      {"a lone surrogate is invalid", {"\xed\xa0\x80\n"}, 1 << 20, {"<INVALID>"}},
      {"a long line goes in pieces", {"abcdef", "gh\n"}, 4, {"abcdef", "gh\n"}},
      // "é" is two bytes: the piece ends before it, never inside it.
      {"pieces end between characters", {"ab\xc3", "\xa9z\n"}, 3, {"ab", "\xc3\xa9z\n"}},
      {"a long line that turns invalid is ended, the next stays whole",
       {"abcd", "\xff" "x", "yz\nnext\n"}, 4, {"abcd", "<INVALID>", "\n", "next\n"}},
      {"an incomplete character at the end is invalid", {"ab\xe4\xb8"}, 1 << 20, {"<INVALID>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.limit), c.expected) << c.what;
}

TEST(LineSplitter, ReplacingKeepsInvalidLinesWithTheirBadBytesReplaced) {
  // Replacement is per byte: the cut-off "\xe4\xb8" gives two U+FFFD, not one. In the long line
  // "abcd" reaches the limit of 4 and is sent, while the two bytes "\xff" and "x" stay below it
  // and wait for "yz\n".
  const SplitCase cases[] = {
      {"valid lines are unchanged", {"警告\nb\n"}, 1 << 20, {"警告\n", "b\n"}},
      {"each bad byte becomes U+FFFD, the next line stays", {"ok\n\xff\xfe\nnext\n"}, 1 << 20,
       {"ok\n", "\xef\xbf\xbd\xef\xbf\xbd\n", "next\n"}},
      {"good text around a bad byte stays", {"模型\xff加载\n"}, 1 << 20, {"模型\xef\xbf\xbd加载\n"}},
      {"NUL stays NUL", {std::string("a\0\xff\n", 4)}, 1 << 20, {std::string("a\0\xef\xbf\xbd\n", 6)}},
      {"a long line keeps going in pieces", {"abcd", "\xff" "x", "yz\nnext\n"}, 4,
       {"abcd", "\xef\xbf\xbdxyz\n", "next\n"}},
      {"an incomplete character at the end", {"ab\xe4\xb8"}, 1 << 20, {"ab\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.limit, true), c.expected) << c.what;
}

TEST(LineSplitter, ChineseTextIsValid) {
  EXPECT_TRUE(facilities::process::is_utf8("乐谱/第一页.png"));
  EXPECT_FALSE(facilities::process::is_utf8("\xc0\xaf"));  // overlong "/"
}

// ---- the facility in the test runtime ----

class ProcessFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, writing to a child that closed its input would end the whole test process;
    // ignored, the write fails with EPIPE, which a test below expects.
    std::signal(SIGPIPE, SIG_IGN);  // as the host's main does
    facility_ = facilities::make_process_facility();
    ASSERT_TRUE(facility_->setup(runtime_, nullptr));
    // "sh" may take any arguments and three named variables; "fixed" may take neither. The refusal
    // test relies on this difference.
    scope_.allow.programs = {{"sh", false, {{}, "/bin/sh"}, true, {}, {"OMR_MODEL_DIR", "OMR_DEVICE", "OMR_INHERITED"}},
                             {"fixed", false, {{}, "/bin/true"}, false, {}, {}}};
  }

  // Nothing scheduled for this runtime may run once it is gone.
  void TearDown() override {
    // FALSE keeps a turn from blocking, so this runs what is ready and stops when nothing is. It
    // happens while the runtime and the facility still exist.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Only starts the operation, so several can be under way at once. The scope is passed with each
  // call, so a test may widen scope_ between calls.
  std::shared_ptr<Answer> call(const std::string& op, Json args) { return runtime_.start(op, std::move(args), scope_); }

  // EXPECT is used because ASSERT cannot return from a function with a result. If the wait fails,
  // the unfinished answer is returned and the test goes on.
  Answer wait(const std::shared_ptr<Answer>& answer) {
    EXPECT_TRUE(run_loop_until([&] { return answer->done; })) << "no answer";
    return *answer;
  }

  // Starts `sh -c script` and answers its pid and its channel id.
  std::pair<int, std::uint64_t> spawn(const std::string& script, Json env = Json::object()) {
    // A new channel for each child keeps the events of different children apart in
    // runtime_.messages.
    std::uint64_t channel = next_channel_++;
    Answer answer = wait(call("process.spawn", {{"program", "sh"},
                                                {"args", {"-c", script}},
                                                {"options", {{"env", env}}},
                                                {"onEvent", channel}}));
    EXPECT_TRUE(answer.ok) << answer.error;
    // On a refused start the pid is -1 and the test is already marked as failed.
    return {answer.ok ? answer.value.get<int>() : -1, channel};
  }

  std::vector<Json> events_until_end(std::uint64_t channel) {
    auto& events = runtime_.messages[channel];
    // Terminated is the end mark, so output events are complete once it is last. The empty check
    // must come first, as back() needs an element.
    EXPECT_TRUE(run_loop_until([&] { return !events.empty() && events.back()["event"] == "Terminated"; }))
        << "no Terminated event";
    return events;
  }

  // Joins the payloads of one kind, because a line may arrive in several events and the number of
  // pieces depends on timing.
  static std::string text_of(const std::vector<Json>& events, const char* kind) {
    std::string text;
    for (const auto& e : events)
      if (e["event"] == kind) text += e["payload"].get<std::string>();
    return text;
  }

  TestRuntime runtime_;
  // Declared after runtime_, so it is destroyed before the runtime it was set up with.
  std::unique_ptr<shell::Facility> facility_;
  context::CommandScope scope_;
  std::uint64_t next_channel_ = 1;
};

TEST_F(ProcessFacility, DeliversLinesInOrderAndTheExitLast) {
  // The sleep splits "partial" over two writes, and the last line has no terminator; both must
  // still arrive, and before the exit.
  auto [pid, channel] = spawn("printf 'one\\ntwo\\r\\n'; printf 'par'; sleep 0.05; printf 'tial\\n'; echo err >&2; "
                              "printf 'no end'; exit 3");
  auto events = events_until_end(channel);
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e["event"] == "Stdout") out.push_back(e["payload"]);
  // Pieces of one line may come apart, but never two lines in one event.
  for (const auto& line : out) EXPECT_LE(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(text_of(events, "Stdout"), "one\ntwo\r\npartial\nno end");
  EXPECT_EQ(out.front(), "one\n");
  EXPECT_EQ(text_of(events, "Stderr"), "err\n");
  EXPECT_EQ(events.back()["payload"], (Json{{"code", 3}, {"signal", nullptr}}));
  // By the time the page hears of the end, the child is no longer registered, so its pid is not
  // taken for a running one.
  EXPECT_FALSE(runtime_.children().contains(pid));
}

TEST_F(ProcessFacility, AnInvalidOutputLineBecomesAnErrorAndAnInvalidErrorLineIsText) {
  // The shell's printf turns \377 and \376 into the bytes 0xff and 0xfe, so the bad bytes are made
  // in the child.
  auto [pid, channel] = spawn("printf 'a\\n\\377\\376\\nb\\n'; printf 'x\\377\\n' >&2");
  auto events = events_until_end(channel);
  std::vector<std::string> out;
  // Stderr is left out because it comes through its own pipe and its place among the stdout events
  // is not fixed.
  for (const auto& e : events)
    if (e["event"] != "Stderr" && e["event"] != "Terminated")
      out.push_back(e["event"].get<std::string>() + ":" + e["payload"].get<std::string>());
  EXPECT_EQ(out, (std::vector<std::string>{"Stdout:a\n", "Error:标准输出的一行不是有效的 UTF-8 文本", "Stdout:b\n"}));
  EXPECT_EQ(text_of(events, "Stderr"), "x\xef\xbf\xbd\n");
}

TEST_F(ProcessFacility, TheEnvironmentIsAddedToTheInheritedOne) {
  // Set in the test process itself, so the child would inherit "kept" if the passed value did not
  // win.
  g_setenv("OMR_INHERITED", "kept", TRUE);
  auto [pid, channel] = spawn("echo \"$OMR_MODEL_DIR|$OMR_INHERITED|$OMR_DEVICE\"",
                              {{"OMR_MODEL_DIR", "/模型/权重"}, {"OMR_INHERITED", "replaced"}});
  // OMR_DEVICE is allowed but not passed, so nothing stands after the second bar.
  EXPECT_EQ(text_of(events_until_end(channel), "Stdout"), "/模型/权重|replaced|\n");
}

TEST_F(ProcessFacility, AChildStartsWithTheDefaultBrokenPipeSignal) {
  // The host ignores SIGPIPE; an engine writing into a closed pipe should still end the usual way.
  auto [pid, channel] = spawn("grep SigIgn /proc/self/status");
  std::string line = text_of(events_until_end(channel), "Stdout");
  // The text after the colon is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13,
  // so the bit tested is 0x1000. Ignored signals survive exec, so grep shows what the shell was
  // started with.
  unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST_F(ProcessFacility, WritesAreWholeAndInOrder) {
  auto [pid, channel] = spawn("cat");
  // Far more than a pipe usually holds at once, so each write needs several rounds and mixed or
  // cut writes would show in the echo.
  std::string first(300000, 'a'), second(300000, 'b');
  first.back() = second.back() = '\n';
  // All three are started before the first is awaited; the order of the output then depends on the
  // facility, not on the test.
  auto one = call("process.write_stdin", {{"pid", pid}, {"buffer", first}});
  auto two = call("process.write_stdin", {{"pid", pid}, {"buffer", second}});
  auto three = call("process.write_stdin", {{"pid", pid}, {"buffer", "末行\n"}});
  EXPECT_TRUE(wait(one).ok);
  EXPECT_TRUE(wait(two).ok);
  EXPECT_TRUE(wait(three).ok);
  auto& events = runtime_.messages[channel];
  // cat runs until it is killed, so the test waits for the last line here and not for Terminated.
  ASSERT_TRUE(run_loop_until([&] { return text_of(events, "Stdout").ends_with("末行\n"); }));
  EXPECT_EQ(text_of(events, "Stdout"), first + second + "末行\n");
  EXPECT_TRUE(wait(call("process.kill", {{"pid", pid}})).ok);
  // A child ended by a signal has no exit code: code is null and signal is 9, SIGKILL.
  EXPECT_EQ(events_until_end(channel).back()["payload"], (Json{{"code", nullptr}, {"signal", 9}}));
}

TEST_F(ProcessFacility, WritingToAClosedStdinFailsAtTheWriter) {
  auto [pid, channel] = spawn("exec 0<&-; echo closed; sleep 30");
  auto& events = runtime_.messages[channel];
  // The shell prints this after closing its input. Writing earlier could still succeed, because
  // the pipe would have a reader.
  ASSERT_TRUE(run_loop_until([&] { return text_of(events, "Stdout") == "closed\n"; }));
  Answer written = wait(call("process.write_stdin", {{"pid", pid}, {"buffer", "{}\n"}}));
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.error, g_strerror(EPIPE));
  // The child is untouched and still answers a kill.
  EXPECT_TRUE(wait(call("process.kill", {{"pid", pid}})).ok);
  // Waits for the end, so that the child's last event arrives within this test.
  events_until_end(channel);
}

TEST_F(ProcessFacility, UnknownOrEndedProcessesAreLeftAlone) {
  auto [pid, channel] = spawn("exit 0");
  events_until_end(channel);
  // An ended child and a foreign process: nothing is written, nothing is killed.
  pid_t foreign = fork();
  if (foreign == 0) {
    // The forked copy only sleeps until a signal comes; _exit keeps it from running the test
    // program's own cleanup.
    pause();
    _exit(0);
  }
  // Both pids get the same quiet success with a null value, so the page need not know whether a
  // child has just ended.
  for (int target : {pid, static_cast<int>(foreign)}) {
    Answer written = wait(call("process.write_stdin", {{"pid", target}, {"buffer", "x\n"}}));
    EXPECT_TRUE(written.ok);
    EXPECT_TRUE(written.value.is_null());
    EXPECT_TRUE(wait(call("process.kill", {{"pid", target}})).ok);
  }
  EXPECT_EQ(::kill(foreign, 0), 0) << "a process the page did not start was signalled";
  ::kill(foreign, SIGKILL);
  waitpid(foreign, nullptr, 0);
}

TEST_F(ProcessFacility, TheExitDoesNotWaitForAGrandchildHoldingTheOutput) {
  // The grandchild's pid comes first; one sits quietly on the pipe, the other keeps writing into it.
  for (const char* script : {"sleep 60 & echo $!", "sh -c 'echo $$; while :; do echo spam; done' & sleep 0.2"}) {
    // In the first script $! is the pid of the sleep; in the second the inner shell prints its own
    // $$, and the short sleep gives it time to do so.
    auto [pid, channel] = spawn(script);
    auto events = events_until_end(channel);
    // The grandchild still holds the write end, so the pipe never reaches its end; the exit must
    // be reported without waiting for that.
    EXPECT_EQ(events.back()["payload"]["code"], 0) << script;
    // The first line is the grandchild's pid, needed to end it, as it would otherwise go on after
    // the test.
    std::string out = text_of(events, "Stdout");
    ::kill(std::stoi(out.substr(0, out.find('\n'))), SIGKILL);
  }
}

TEST_F(ProcessFacility, RefusesProgramsAndArgumentsOutsideTheScope) {
  struct Case {
    Json args;
    std::string error;
  };
  // "/bin/sh" is refused although "sh" leads to that very file: programs are matched by their name
  // in the scope, not by path.
  const Case cases[] = {
      {{{"program", "bash"}}, "program not allowed on the configured shell scope: bash"},
      {{{"program", "/bin/sh"}}, "program not allowed on the configured shell scope: /bin/sh"},
      {{{"program", "fixed"}, {"args", {"x"}}}, "arguments not allowed on the configured shell scope for: fixed"},
      {{{"program", "sh"}, {"args", {"-c", "true"}}, {"options", {{"env", {{"LD_PRELOAD", "/tmp/x.so"}}}}}},
       "environment variable not allowed on the configured shell scope for sh: LD_PRELOAD"},
      {{{"program", "fixed"}, {"options", {{"env", {{"OMR_DEVICE", "cpu"}}}}}},
       "environment variable not allowed on the configured shell scope for fixed: OMR_DEVICE"},
  };
  for (const auto& c : cases) {
    // Both ways to start a program must refuse with the same text, so neither gets round the
    // scope.
    for (const char* op : {"process.spawn", "process.run"}) {
      Json args = c.args;
      args["onEvent"] = 99;
      Answer answer = wait(call(op, args));
      EXPECT_FALSE(answer.ok) << op;
      EXPECT_EQ(answer.error, c.error) << op;
    }
  }
  // A refusal is told through the answer alone; the channel named in the request stays silent.
  EXPECT_TRUE(runtime_.messages[99].empty());
}

TEST_F(ProcessFacility, RunAnswersTheWholeOutput) {
  // read finds no input, so x is empty and the output is "[]"; the program is not left waiting for
  // a line.
  Answer answer = wait(call("process.run", {{"program", "sh"}, {"args", {"-c", "read x; echo \"[$x]\"; echo 错 >&2; exit 2"}}}));
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, (Json{{"code", 2}, {"signal", nullptr}, {"stdout", "[]\n"}, {"stderr", "错\n"}}));
  // Allowed by the scope but not present on disk, so the error comes from the start itself and
  // must name the path.
  scope_.allow.programs.push_back({"missing", false, {{}, "/nonexistent/program"}, true, {}, {}});
  Answer missing = wait(call("process.run", {{"program", "missing"}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("/nonexistent/program"), std::string::npos) << missing.error;
}

TEST_F(ProcessFacility, TheOpenerAdmitsOnlyMailTelephoneAndWebAddresses) {
  // The list also covers near misses of allowed addresses: no host, a blank as host, and a blank
  // before the scheme.
  for (const char* target : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "https://", "http:// x",
                             "ftp://example.com", " https://example.com", "smb://host/share"}) {
    Answer answer = wait(call("process.open", {{"path", target}}));
    EXPECT_FALSE(answer.ok) << target;
    EXPECT_EQ(answer.error, std::string("open target not allowed by the configured filter: ") + target);
  }
}

}  // namespace
