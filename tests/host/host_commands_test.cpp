/*
 * Sends commands by name to handle_host_command and checks the JSON text that comes back. The
 * call() helper gives the handler a Reply that writes into a local Answer, so it depends on the
 * reply arriving before the handler returns. A test reads handled to see whether the name was
 * recognised, and ok and text for the outcome.
 */
#include "host/host_commands.hpp"

#include <gtest/gtest.h>

#include "context/engine_file.hpp"
#include "facilities/updater/release.hpp"

namespace {

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string text;
};

Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
  Answer answer;
  shell::PathService paths("com.melvar.omr");
  {
    shell::Reply reply([&](bool ok, std::string text) {
      answer.ok = ok;
      answer.text = std::move(text);
    });
    shell::HostCall host_call{name, args, reply, paths};
    answer.handled = host::handle_host_command(host_call);
  }
  return answer;
}

std::string resource_dir() { return shell::PathService("com.melvar.omr").resource_dir()->string(); }

TEST(HostCommands, GreetJoinsTheNameUnchanged) {
  EXPECT_EQ(call("greet", {{"name", "世界"}}).text, "\"你好，世界！澄岚曲谱桌面端已就绪。\"");
  EXPECT_EQ(call("greet", {{"name", ""}}).text, "\"你好，！澄岚曲谱桌面端已就绪。\"");
  // dump() supplies the JSON quoting, so the expectation is only that the name's spaces, angle
  // brackets and quotes pass through untouched.
  EXPECT_EQ(call("greet", {{"name", " <b>\"x\" "}}).text,
            nlohmann::json("你好， <b>\"x\" ！澄岚曲谱桌面端已就绪。").dump());
}

TEST(HostCommands, GreetRejectsAMissingOrMistypedName) {
  // A missing name, a number and null: the command is still recognised, but the reply is a
  // rejection that names both the command and the argument.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"name", 3}}, nlohmann::json{{"name", nullptr}}}) {
    Answer answer = call("greet", args);
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("greet"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("name"), std::string::npos) << answer.text;
  }
}

TEST(HostCommands, PathsJoinFixedNamesUnderTheResourceDirectory) {
  const std::string dir = resource_dir();
  const std::pair<const char*, std::string> cases[] = {
      {"get_model_dir", dir + "/model-weights"},
      {"get_sidecar_path", dir + "/sidecar-dist/omr-sidecar"},
      {"get_sidecar_binary_path", dir + "/sidecar-dist/" + context::engine_file},
  };
  for (const auto& [name, expected] : cases) {
    // An argument the command does not know must not make it fail.
    Answer answer = call(name, {{"ignored", 1}});
    EXPECT_TRUE(answer.ok) << name;
    EXPECT_EQ(answer.text, nlohmann::json(expected).dump()) << name;
  }
}

TEST(HostCommands, TheEngineFileIsForTheProcessorTheUpdatesAreFor) {
  EXPECT_EQ(std::string(context::engine_file),
            "omr-sidecar-" + std::string(facilities::updater::current_arch()) + "-unknown-linux-gnu");
}

TEST(HostCommands, OnlyTheExactNamesAreHandled) {
  for (const char* name : {"Greet", "greet ", "", "get_model_dir\n", "GET_MODEL_DIR", "greeting"})
    EXPECT_FALSE(call(name).handled) << name;
}

TEST(HostCommands, InvalidUtf8InAPathBecomesReplacementCharacters) {
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, encoded as EF BF BD. The literals are
  // split because the b that follows is a hex digit and would be read as part of the escape.
  EXPECT_EQ(shell::path_to_utf8_lossy("/tmp/a\xff" "b/model-weights"), "/tmp/a\xEF\xBF\xBD" "b/model-weights");
}

}  // namespace
