/*
 * Starts the desktop application. The facilities and the host command handler go into a builder,
 * the context is built on a thread of its own, and the builder then makes the application from
 * both. The deep-link schemes are registered after that, just before the loop is entered. A failed
 * context or build ends the process with status 101, while a failed scheme registration is printed
 * and the start goes on.
 */
#include "host/lib.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>

#include "context/application_context.hpp"
#include "facilities/deep_link.hpp"
#include "facilities/dialog.hpp"
#include "facilities/fs.hpp"
#include "facilities/http.hpp"
#include "facilities/process.hpp"
#include "facilities/process_control.hpp"
#include "facilities/sql.hpp"
#include "facilities/token_store.hpp"
#include "facilities/updater.hpp"
#include "host/host_commands.hpp"
#include "shell/builder.hpp"

namespace host {
namespace {

constexpr int startup_failure = 101;
constexpr size_t context_stack_size = 8 * 1024 * 1024;
// Linux keeps 15 bytes of a thread's name.
constexpr const char* context_thread_name = "app-context";

// std::exit does not unwind the stack, so objects held by the callers, such as the builder in run,
// are not destroyed on this path.
[[noreturn]] void fatal(const char* where, const std::string& message) {
  std::fprintf(stderr, "fatal error at %s (host/src/lib.cpp): %s\n", where, message.c_str());
  std::exit(startup_failure);
}

// Lives on the stack of build_context_on_its_thread and is lent to the thread by pointer. The join
// keeps it alive long enough and also makes a lock needless, since the creator reads `context`
// only afterwards.
struct ContextJob {
  std::unique_ptr<context::AssetSource> assets;
  std::optional<context::ApplicationContext> context;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // The pthread call returns its error instead of setting errno. A thread without its name still
  // does the work, so the error is only printed.
  if (int error = pthread_setname_np(pthread_self(), context_thread_name); error != 0)
    std::fprintf(stderr, "cannot name thread '%s': %s\n", context_thread_name, std::strerror(error));
  auto built = context::build_context(std::move(job->assets));
  if (!built) {
    // The name as the system holds it.
    char name[16] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "thread '%s' failed: %s\n", name, built.error().text.c_str());
    return nullptr;
  }
  // A filled `context` is the sign of success that the creator checks; the join drops the returned
  // pointer.
  job->context.emplace(std::move(built).value());
  return job;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
context::ApplicationContext build_context_on_its_thread(std::unique_ptr<context::AssetSource> assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    fatal("the creation of the application context",
          std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  // The thread has already printed the reason, so only the outcome is added here.
  if (!job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::exit(startup_failure);
  }
  return std::move(*job.context);
}

}  // namespace

void run(int argc, char** argv) {
  shell::Builder builder;
  builder.facility(facilities::make_deep_link_facility())
      .facility(facilities::make_process_facility())
      .facility(facilities::make_dialog_facility())
      .facility(facilities::make_fs_facility())
      .facility(facilities::make_http_facility())
      .facility(facilities::make_process_control_facility())
      .facility(facilities::make_sql_facility())
      .facility(facilities::make_updater_facility())
      .facility(facilities::make_token_store_facility());
  builder.invoke_handler(handle_host_command);

  auto context = build_context_on_its_thread(context::embedded_assets());

  auto app = builder.build(std::move(context), argc, argv);
  if (!app) fatal("the build of the application", "启动应用失败: " + app.error().text);

  // The cast is unchecked: it relies on the name "deep-link" belonging to the DeepLinkFacility
  // added above.
  auto* deep_link = static_cast<facilities::DeepLinkFacility*>((*app)->facility("deep-link"));
  if (auto registered = deep_link->register_schemes(); !registered)
    std::fprintf(stderr, "deep-link registration skipped: %s\n", registered.error().text.c_str());

  (*app)->run();
  // The loop ends the process; the compiler cannot see that through the virtual call.
  std::abort();
}

}  // namespace host
