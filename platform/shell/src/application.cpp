/*
 * Builds the running application and ties its parts to the GTK main loop. Builder::build
 * constructs the application and runs start, which sets up the core modules and then the
 * facilities, so that handlers are registered before any page exists. The window comes later, when
 * run enters the loop and GTK activates the application, or when an automation session asks for a
 * view. From then on page calls pass from the window to the router. Closing the window, a
 * termination signal and quit all end the same loop, after which run does the shutdown work and
 * ends the process.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "call_router.hpp"
#include "core_modules.hpp"
#include "local_file_scheme.hpp"
#include "main_window.hpp"
#include "page_scheme.hpp"
#include "page_server.hpp"
#include "shell/builder.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"

namespace shell {
namespace {

// Web-view automation is for the tests: only a test build knows the flag.
#ifdef OMR_TEST_HOOKS
constexpr const char* automation_flag = "--automation";
#else
// With null here the comparison in the constructor is skipped, and a matching argument is kept
// like the others.
constexpr const char* automation_flag = nullptr;
#endif

class ShellApplication final : public Application, public Runtime {
 public:
  ShellApplication(context::ApplicationContext context, std::vector<std::unique_ptr<Facility>> facilities,
                   HostCommandHandler handler, int argc, char** argv)
      : context_(std::move(context)),
        paths_(context_.config.identifier),
        router_(context_.grants, paths_, std::move(handler)),
        facilities_(std::move(facilities)),
        server_(*context_.assets, context_.config.security) {
    program_ = argc > 0 ? argv[0] : "melvar-omr-desktop";
    // Both lists grow together, so one index names the same argument in each. When the flag is
    // recognised it enters neither: for "app --automation a.txt", index 0 is "a.txt" in both,
    // although it is argv[2].
    for (int i = 1; i < argc; ++i) {
      if (automation_flag && std::string(argv[i]) == automation_flag) automation_ = true;
      else {
        arguments_.emplace_back(argv[i]);
        command_line_.push_back(argv[i]);
      }
    }
  }

  base::Result<void> start() {
    // Unlike gtk_init, this returns false when there is no display, so the failure can be reported
    // through the result instead of ending the process here.
    if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
    // No application id: the desktop never merges two starts into one instance.
    app_.reset(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    if (!app_) return base::fail("cannot create the desktop application");
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    // A termination request ends the loop like closing the window does, so the shutdown runs.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(
          signal,
          [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            // Keeps the handler installed. Removing the source would restore the signal's default
            // action, and a second signal could then kill the process in the middle of the
            // shutdown tasks.
            return G_SOURCE_CONTINUE;
          },
          app_.get());

    context_.assets->setup();
    // The window is passed as a getter because it does not exist yet; it is created on activation,
    // after start has returned.
    register_core_modules(*this, [this] { return window_.get(); });
    // Facilities are set up in the order they were added, and the first failure stops the start
    // with the facility's name in front of the error. One without a plugin section receives null
    // settings.
    for (auto& facility : facilities_) {
      const nlohmann::ordered_json* settings = nullptr;
      auto it = context_.config.plugins.find(std::string(facility->name()));
      if (it != context_.config.plugins.end()) settings = &*it;
      auto result = facility->setup(*this, settings);
      if (!result) return base::fail(std::string(facility->name()) + ": " + result.error().text);
    }
    // Has to come last, since the setup calls above are what add the handlers.
    return router_.check_handlers();
  }

  // Application
  Facility* facility(std::string_view name) override {
    // If two facilities share a name, the one added first is found.
    for (auto& f : facilities_)
      if (f->name() == name) return f.get();
    return nullptr;
  }
  [[noreturn]] void run() override {
    // GApplication is given the program name alone, so it never tries to interpret the user's
    // arguments as its own options or files.
    char* args[] = {const_cast<char*>(program_.c_str()), nullptr};
    int status = g_application_run(G_APPLICATION(app_.get()), 1, args);
    // A status given to quit replaces the loop's own, because g_application_quit cannot carry one.
    if (exit_status_) status = *exit_status_;
    // Tasks run in the order they were registered, while the child processes have not yet been
    // killed.
    for (auto& task : shutdown_) task();
    children_.kill_all();
    // _Exit skips destructors, atexit handlers and stdio flushing, so buffered output must be
    // written out here. Cleanup that has to happen on a normal exit belongs in a shutdown task,
    // not in a destructor.
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // Runtime
  void add_operation(context::OperationId id, Operation operation) override {
    router_.add_operation(id, std::move(operation));
  }
  const context::ApplicationContext& context() const override { return context_; }
  const PathService& paths() const override { return paths_; }
  EventHub& events() override { return events_; }
  RuntimeFileScope& file_scope() override { return file_scope_; }
  ChildRegistry& children() override { return children_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  void conceal_argument(std::size_t index) override {
    // Overwrites the argv memory itself up to the terminator. An index past the end is ignored,
    // and a repeated call finds an empty string and changes nothing.
    if (index < command_line_.size()) std::memset(command_line_[index], 0, std::strlen(command_line_[index]));
  }
  bool automation() const override { return automation_; }
  void on_shutdown(std::function<void()> task) override { shutdown_.push_back(std::move(task)); }
  void quit(int status) override {
    exit_status_ = status;
    // Posted rather than called directly, so the loop is ended from the main thread and after the
    // work already queued there.
    post_to_main([this] { g_application_quit(G_APPLICATION(app_.get())); });
  }
  void* dialog_parent() const override { return window_ ? window_->window() : nullptr; }

 private:
  static void on_activate(GApplication*, gpointer self) { static_cast<ShellApplication*>(self)->create_window(); }

  // Created on first use and then reused. A directory that cannot be resolved is passed as null,
  // which leaves that property unset instead of failing. Both schemes are registered before the
  // context is returned, so no view can load a page without them.
  WebKitWebContext* web_context() {
    if (web_context_) return web_context_.get();
    auto data = paths_.resolve(BaseDirectory::app_data);
    auto cache = paths_.resolve(BaseDirectory::app_cache);
    g_autoptr(WebKitWebsiteDataManager) manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data ? (*data / "webview").c_str() : nullptr,
        "base-cache-directory", cache ? (*cache / "webview").c_str() : nullptr, nullptr));
    web_context_.reset(webkit_web_context_new_with_website_data_manager(manager));
    register_page_scheme(web_context_.get(), server_);
    register_local_file_scheme(web_context_.get(), context_.config.security.local_file_protocol, paths_,
                               [this](WebKitWebView* view) {
                                 // Evaluated when called, not now: window_ is still null while the
                                 // context is being made. Only the main window's own view passes,
                                 // and only while it shows a local page.
                                 return window_ && view && window_->web_view() == view && window_->page_is_local();
                               });
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
      g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context_.get();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<ShellApplication*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.package.package_name.c_str());
    const auto& v = self->context_.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<ShellApplication*>(data);
    // The session may ask before activation has made the window; create_window then finds it
    // present and does nothing when activation follows.
    if (!self->window_) self->create_window();
    // The one main view can be handed over once; later requests get null.
    if (self->handed_to_automation_) return nullptr;
    self->handed_to_automation_ = true;
    return self->window_->web_view();
  }

  void create_window() {
    // Called from both activation and automation, so a repeated call must be harmless. Only the
    // first configured window is used, and with none configured no window is made.
    if (window_ || context_.config.windows.empty()) return;
    const auto& settings = context_.config.windows.front();
    window_ = std::make_unique<MainWindow>(
        app_.get(), web_context(), settings, context_, automation_, events_,
        [this](std::string header, std::optional<std::string> body, const CallOrigin& origin, Reply reply) {
          router_.route(std::move(header), std::move(body), origin, std::move(reply));
        });
    g_signal_connect(window_->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<ShellApplication*>(self)->window_destroyed();
                     }),
                     this);
    // Loading comes after window_ is assigned, because the local-file check and dialog_parent read
    // that member. A settings.url of "index.html" becomes the path "/index.html" on the page host.
    window_->load(std::string(page_scheme) + "://" + page_host + "/" + settings.url);
  }

  void window_destroyed() { g_application_quit(G_APPLICATION(app_.get())); }

  // Declaration order matters here: paths_ is built from context_, router_ from context_ and
  // paths_, and server_ from context_, so each must stay below what it uses.
  context::ApplicationContext context_;
  PathService paths_;
  EventHub events_;
  RuntimeFileScope file_scope_;
  ChildRegistry children_;
  CallRouter router_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  PageServer server_;
  std::vector<std::string> arguments_;
  std::vector<char*> command_line_;  // the same arguments where the process's command line holds them
  std::string program_;
  bool automation_ = false;
  bool handed_to_automation_ = false;
  std::optional<int> exit_status_;
  std::vector<std::function<void()>> shutdown_;
  GPtr<GtkApplication> app_;
  GPtr<WebKitWebContext> web_context_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace

Builder::Builder() = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::invoke_handler(HostCommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

// Moves the facilities and the handler out, so a builder serves for one application. The caller
// receives it only when start succeeded; otherwise it is destroyed here and the error is returned.
base::Result<std::unique_ptr<Application>> Builder::build(context::ApplicationContext context, int argc, char** argv) {
  auto app = std::make_unique<ShellApplication>(std::move(context), std::move(facilities_), std::move(handler_), argc,
                                                argv);
  auto started = app->start();
  if (!started) return started.error();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
