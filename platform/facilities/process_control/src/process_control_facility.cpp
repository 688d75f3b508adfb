// Process control: end the application, or end it and start it afresh.
#include <glib.h>

#include <atomic>
#include <cstdio>

#include "facilities/process_control.hpp"
#include "shell/args.hpp"

namespace facilities {

using namespace context::literals;
namespace {

// Ends the application through the runtime's lifetime. A restart is an ordinary quit plus a flag
// that the shutdown handler reads.
class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "process-control"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    paths_ = &runtime.paths();
    arguments_ = &runtime.arguments();
    lifetime_ = &runtime;
    runtime.add_operation("process_control.exit"_operation, [this](shell::Call call, shell::Reply reply) {
      auto code = shell::optional_arg<int>(call.command, call.args, "code");
      // A code of the wrong type is rejected and the application keeps running; a missing one
      // counts as 0.
      if (!code) return reply.reject(code.error().text);
      // Answer before quitting, while the loop that serves the page still runs.
      reply.resolve(nullptr);
      lifetime_->quit(code->value_or(0));
    });
    runtime.add_operation("process_control.restart"_operation, [this](shell::Call, shell::Reply reply) {
      // Set before quit(), because the shutdown handler decides by it.
      restart_ = true;
      reply.resolve(nullptr);
      lifetime_->quit(0);
    });
    // The new instance starts once this one's loop has ended: never two windows of one run.
    runtime.on_shutdown([this] {
      if (restart_) start_again();
    });
    return {};
  }

 private:
  // Builds the argument vector from the executable's path, the stored arguments and a closing
  // null: one argument "-v" gives {exe, "-v", null}.
  void start_again() const {
    auto exe = paths_->executable();
    if (!exe) return (void)std::fprintf(stderr, "restart failed: %s\n", exe.error().text.c_str());
    std::vector<std::string> args{exe->string()};
    args.insert(args.end(), arguments_->begin(), arguments_->end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn call returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    // The application is already shutting down, so a failure can only be written to standard
    // error.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
      std::fprintf(stderr, "restart failed: %s\n", error->message);
  }

  const shell::PathService* paths_ = nullptr;
  const std::vector<std::string>* arguments_ = nullptr;
  shell::AppLifetime* lifetime_ = nullptr;
  std::atomic<bool> restart_{false};
};

}  // namespace

std::unique_ptr<shell::Facility> make_process_control_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
