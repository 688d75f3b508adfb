#pragma once
// A runtime without a window for facility tests: the real path service, file scope, resource table, events
// and child registry. Operations are called as the router calls them; a test waits by running the main loop
// until the answer or the event it waits for has arrived.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/facility.hpp"
#include "shell/main_loop.hpp"

namespace testing_runtime {

using shell::Json;

struct Answer {
  bool done = false;
  bool ok = false;
  Json value;         // the result, when ok
  std::string error;  // the rejection text otherwise
};

// Turns the main loop until `arrived()` holds; each turn sleeps until a source is ready, so whatever
// changes the awaited state must come through the loop (answers and events do). False after `limit`.
template <class Predicate>
bool run_loop_until(Predicate arrived, std::chrono::seconds limit = std::chrono::seconds(20)) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!arrived() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return arrived();
}

class TestRuntime final : public shell::Runtime {
 public:
  TestRuntime() : paths_("com.melvar.omr") {
    // What the page would receive, by callback id: each batch is the JSON text of [{id, payload}, …],
    // then, when items carry texts, "\n" and the texts: one message per length in `texts`, of that many
    // UTF-16 units.
    events_.set_evaluator([this](const std::string& batch_text, std::function<void()> evaluated) {
      const auto end = batch_text.find('\n');
      Json batch = Json::parse(batch_text.substr(0, end));
      std::size_t at = end == std::string::npos ? batch_text.size() : end + 1;
      for (auto& item : batch) {
        auto& received = messages[item["id"].get<std::uint64_t>()];
        if (!item.contains("texts")) {
          received.push_back(item["payload"]);
          continue;
        }
        for (const auto& length : item["texts"]) {
          std::size_t from = at;
          for (auto units = length.get<std::size_t>(); units > 0 && at < batch_text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(batch_text[at]);
            if ((byte & 0xC0) != 0x80) units -= std::min<std::size_t>(units, byte >= 0xF0 ? 2 : 1);
          }
          while (at < batch_text.size() && (static_cast<unsigned char>(batch_text[at]) & 0xC0) == 0x80) ++at;
          Json message = item["payload"];
          message["payload"] = batch_text.substr(from, at - from);
          received.push_back(std::move(message));
        }
      }
      evaluated();
    });
  }

  void add_operation(context::OperationId id, shell::Operation operation) override {
    operations_[std::string(id.key())] = std::move(operation);
  }
  const context::ApplicationContext& context() const override { return context_; }
  const shell::PathService& paths() const override { return paths_; }
  shell::EventHub& events() override { return events_; }
  shell::RuntimeFileScope& file_scope() override { return file_scope_; }
  shell::ChildRegistry& children() override { return children_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  void conceal_argument(std::size_t) override {}
  bool automation() const override { return false; }
  void on_shutdown(std::function<void()> task) override { shutdown_.push_back(std::move(task)); }
  void quit(int status) override { quit_status = status; }
  void* dialog_parent() const override { return nullptr; }

  // Starts an operation as the router would, with the scope entries a grant hands it. As in the shell,
  // the answer is taken on the main loop, whichever thread gives it.
  std::shared_ptr<Answer> start(const std::string& name, Json args, context::CommandScope scope = {},
                                std::string body = {}) {
    auto answer = std::make_shared<Answer>();
    shell::Reply reply([answer](bool ok, std::string text) {
      shell::post_to_main([answer, ok, text = std::move(text)] {
        answer->done = true;
        answer->ok = ok;
        if (ok) answer->value = Json::parse(text);
        else answer->error = text;
      });
    });
    operations_.at(name)(shell::Call{name, std::move(args), std::move(body), std::move(scope), "main"},
                         std::move(reply));
    return answer;
  }

  // Runs the loop until the answer has come; "no answer" if it never does.
  static Answer wait(const std::shared_ptr<Answer>& answer) {
    if (!run_loop_until([&] { return answer->done; })) return {false, false, nullptr, "no answer"};
    return *answer;
  }

  Answer call(const std::string& name, Json args, context::CommandScope scope = {}, std::string body = {}) {
    return wait(start(name, std::move(args), std::move(scope), std::move(body)));
  }

  bool has(const std::string& name) const { return operations_.count(name) > 0; }
  void shut_down() {
    for (auto& task : shutdown_) task();
  }

  std::optional<int> quit_status;
  std::map<std::uint64_t, std::vector<Json>> messages;

 private:
  context::ApplicationContext context_;
  shell::PathService paths_;
  shell::EventHub events_;
  shell::RuntimeFileScope file_scope_;
  shell::ChildRegistry children_;
  std::vector<std::string> arguments_;
  std::map<std::string, shell::Operation> operations_;
  std::vector<std::function<void()>> shutdown_;
};

}  // namespace testing_runtime
