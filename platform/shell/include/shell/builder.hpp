#pragma once
// Assembles the shell: facilities in order, one host-command handler, the context; then runs the loop.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace shell {

// One page call addressed to the application itself.
struct HostCall {
  std::string_view name;
  const Json& args;
  Reply& reply;
  const PathService& paths;
};

// Answers the call and returns true, or leaves it untouched and returns false.
using HostCommandHandler = std::function<bool(HostCall& call)>;

class Application;

class Builder {
 public:
  Builder();
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& invoke_handler(HostCommandHandler handler);
  base::Result<std::unique_ptr<Application>> build(context::ApplicationContext context, int argc, char** argv);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  HostCommandHandler handler_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Finds a registered facility by its name.
  virtual Facility* facility(std::string_view name) = 0;
  // Runs the event loop; the loop ends the process with its status.
  [[noreturn]] virtual void run() = 0;
};

}  // namespace shell
