/*
 * Keeps operations in a map by name and lets a test call one as if it were synchronous. call()
 * passes the operation a Reply whose callback fills a shared slot, then turns the default main
 * context until the slot is filled or twenty seconds pass. An operation has to be registered
 * through add_operation before call() names it. Tasks given to on_shutdown run when the test calls
 * shut_down, and quit only records its status.
 */
#pragma once
// A runtime without a window: the real path service, file scope and resource table; operations called
// directly, answers awaited while the main context turns.
#include <glib.h>

#include <chrono>
#include <map>

#include "shell/facility.hpp"

namespace testing_runtime {

using shell::Json;

struct Answer {
  bool ok = false;
  Json value;        // the result, when ok
  std::string error; // the rejection text otherwise
};

class TestRuntime final : public shell::Runtime {
 public:
  TestRuntime() : paths_("com.melvar.omr") {}

  void add_operation(std::string name, shell::Operation operation) override { operations_[name] = std::move(operation); }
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

  // Calls an operation as the router would, with the scope entries a grant hands it, and waits.
  Answer call(const std::string& name, Json args, shell::ScopeEntries scope = {}, std::string body = {}) {
    // Shared ownership rather than locals captured by reference: an operation may keep its Reply
    // past the deadline and answer after call() has returned.
    auto answer = std::make_shared<std::optional<Answer>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
      shell::Reply reply([answer, done](bool ok, std::string text) {
        *answer = ok ? Answer{true, Json::parse(text), ""} : Answer{false, nullptr, std::move(text)};
        // Set after the answer is written, so a reply from another thread is complete by the time
        // the waiting loop sees the flag.
        done->store(true);
      });
      shell::Call call{name, std::move(args), std::move(body), std::move(scope), "main"};
      operations_.at(name)(std::move(call), std::move(reply));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
      // Does not block when nothing is pending, so the deadline is still checked if no event ever
      // arrives.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(200);
    }
    if (!done->load()) return {false, nullptr, "no answer"};
    return **answer;
  }

  bool has(const std::string& name) const { return operations_.count(name) > 0; }
  void shut_down() {
    // Tasks run in the order they were registered and stay in the list, so a second shut_down runs
    // them again.
    for (auto& task : shutdown_) task();
  }
  std::optional<int> quit_status;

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
