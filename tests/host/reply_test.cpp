// A text result reaches the page as the text itself, valid UTF-8 with its NULs; without a text sink as JSON.
#include <gtest/gtest.h>

#include <optional>

#include "shell/reply.hpp"

namespace {

// Two optionals, so that a test can tell which sink was used and that the other was not.
struct Answer {
  std::optional<std::string> json;
  std::optional<std::string> text;
};

TEST(Reply, TextResultsTravelAsTextWhereTheSinkTakesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Strings with NULs need their length. The last one grows from 3 bytes to 7: two U+FFFD of 3
  // bytes each around the NUL.
  const std::vector<Case> cases = {
      {"plain text", "乐谱 <a/>\n", "乐谱 <a/>\n"},
      {"NULs stay", std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
      {"each invalid byte becomes U+FFFD", "a\xff\xfe" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"an invalid byte beside a NUL", std::string("\xff\0\xc3", 3), std::string("\xef\xbf\xbd\0\xef\xbf\xbd", 7)},
  };
  for (const auto& c : cases) {
    Answer answer;
    {
      // The inner block ends the reply before the checks, so whatever its destruction sent would
      // be seen too.
      shell::Reply reply([&](bool, std::string json) { answer.json = json; },
                         [&](std::string text) { answer.text = text; });
      reply.resolve_text(c.text);
      reply.resolve_text("a second answer is dropped");
    }
    EXPECT_EQ(answer.text, c.expected) << c.what;
    EXPECT_FALSE(answer.json) << c.what;
  }
  Answer json;
  // With a single sink the text arrives as a quoted JSON string.
  shell::Reply([&](bool, std::string text) { json.json = text; }).resolve_text(std::string("a\0\xff", 3));
  EXPECT_EQ(json.json, "\"a\\u0000\xef\xbf\xbd\"");
}

}  // namespace
