/*
 * Runs work off the calling thread on one shared GLib pool of at most four threads, created on
 * first use. An operation wrapped by on_pool runs, and may reply, on a pool thread.
 */
#include "shell/blocking.hpp"

#include <glib.h>

#include "shell/glib_ptr.hpp"

namespace shell {
namespace {

constexpr int pool_threads = 4;

GThreadPool* pool() {
  static GThreadPool* shared = g_thread_pool_new(
      [](gpointer data, gpointer) { (*CallbackData<Task>::take(data))(); }, nullptr, pool_threads, FALSE, nullptr);
  return shared;
}

}  // namespace

void run_blocking(Task work) { g_thread_pool_push(pool(), CallbackData<Task>::give(std::move(work)), nullptr); }

Operation on_pool(Operation operation) {
  auto shared = std::make_shared<Operation>(std::move(operation));
  return [shared](Call call, Reply reply) {
    // Shared ownership keeps the lambda copyable while the call and reply are moved out once.
    auto state = std::make_shared<std::pair<Call, Reply>>(std::move(call), std::move(reply));
    run_blocking([shared, state] { (*shared)(std::move(state->first), std::move(state->second)); });
  };
}

}  // namespace shell
