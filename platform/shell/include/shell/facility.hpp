#pragma once
// What a facility is and what the shell offers it. Facilities never see widgets or the web view; they reach
// the main loop through shell/main_loop.hpp and run blocking work through shell/blocking.hpp.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/application_context.hpp"
#include "context/operation_catalogue.hpp"
#include "context/scope.hpp"
#include "shell/child_registry.hpp"
#include "shell/events.hpp"
#include "shell/file_scope.hpp"
#include "shell/paths.hpp"
#include "shell/reply.hpp"
#include "shell/resources.hpp"
#include "base/result.hpp"

namespace shell {

// One page call, decoded, after the access check.
struct Call {
  std::string command;  // "facility.operation"
  Json args = Json::object();
  std::string body;     // raw bytes that travel beside the arguments (file writes)
  context::CommandScope scope;  // entries of every matching grant's scope
  std::string window_label;
};

using Operation = std::function<void(Call call, Reply reply)>;

// Where operations are registered: the router runs each handler after the access check.
class OperationRegistry {
 public:
  virtual ~OperationRegistry() = default;
  // Registers the handler of a catalogue entry.
  virtual void add_operation(context::OperationId id, Operation operation) = 0;
};

// The application's end.
class AppLifetime {
 public:
  virtual ~AppLifetime() = default;
  // Runs when the loop has ended, before the process exits.
  virtual void on_shutdown(std::function<void()> task) = 0;
  // Ends the event loop; the process exits with `status`.
  virtual void quit(int status) = 0;
};

// What native dialogs are transient for.
class DialogParent {
 public:
  virtual ~DialogParent() = default;
  // The GtkWindow* of the main window (null before the window exists).
  virtual void* dialog_parent() const = 0;
};

// The services a facility receives: its operations' registration, the shared stores, the command line and
// the application's end. The main loop, the window and the web view stay with the shell. A facility keeps
// only the services it uses.
class Runtime : public OperationRegistry, public AppLifetime, public DialogParent {
 public:
  virtual const context::ApplicationContext& context() const = 0;
  virtual const PathService& paths() const = 0;
  virtual EventHub& events() = 0;
  virtual RuntimeFileScope& file_scope() = 0;
  virtual ChildRegistry& children() = 0;
  // Command-line arguments after the program name.
  virtual const std::vector<std::string>& arguments() const = 0;
  // Blanks argument `index` (of arguments()) in the process's own command line, which other local users
  // can read; the copy in arguments() stays.
  virtual void conceal_argument(std::size_t index) = 0;
  virtual bool automation() const = 0;

  // What the page holds by resource id; `resources.close` closes it.
  ResourceTable& resources() { return resources_; }

 private:
  ResourceTable resources_;
};

class Facility {
 public:
  virtual ~Facility() = default;
  // The facility's key in the plugin settings ("deep-link", "updater", …).
  virtual std::string_view name() const = 0;
  // Registers the facility's operations; `settings` is its plugin section or null.
  virtual base::Result<void> setup(Runtime& runtime, const nlohmann::ordered_json* settings) = 0;
};

}  // namespace shell
