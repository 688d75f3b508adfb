#pragma once
// One-shot answer to a page call. Safe to answer from any thread: the shell delivers it on the main loop.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

class Reply {
 public:
  // ok: `text` is the result as JSON text; otherwise it is the error text.
  using Sink = std::function<void(bool ok, std::string text)>;
  // Takes a result that is a text, as it is (valid UTF-8); without one it goes to `sink` as JSON text.
  using TextSink = std::function<void(std::string text)>;

  explicit Reply(Sink sink, TextSink text_sink = nullptr);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();  // an unanswered reply resolves with null, so no page promise hangs

  void resolve(const Json& value);
  // A text result, passed on without JSON; bytes that are not UTF-8 become U+FFFD.
  void resolve_text(std::string text);
  void reject(std::string text);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace shell
