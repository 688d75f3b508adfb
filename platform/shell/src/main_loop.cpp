#include "shell/main_loop.hpp"

#include <glib.h>

#include "shell/glib_ptr.hpp"

namespace shell {

void post_to_main(Task task) {
  // The default context is the one the application's loop runs; attaching to it is thread-safe.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        CallbackData<Task>::peek(data)();
        return G_SOURCE_REMOVE;
      },
      CallbackData<Task>::give(std::move(task)), CallbackData<Task>::destroy);
}

void run_on_main(Task task) {
  if (g_main_context_is_owner(nullptr)) task();
  else post_to_main(std::move(task));
}

}  // namespace shell
