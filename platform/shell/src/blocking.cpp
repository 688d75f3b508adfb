#include "shell/blocking.hpp"

#include <glib.h>

namespace shell {
namespace {

constexpr int pool_threads = 4;

void run_one(gpointer data, gpointer) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
}

GThreadPool* pool() {
  static GThreadPool* shared = g_thread_pool_new(run_one, nullptr, pool_threads, FALSE, nullptr);
  return shared;
}

}  // namespace

void run_blocking(std::function<void()> work) {
  g_thread_pool_push(pool(), new std::function<void()>(std::move(work)), nullptr);
}

}  // namespace shell

namespace shell {

Operation on_pool(Operation operation) {
  auto shared = std::make_shared<Operation>(std::move(operation));
  return [shared](Call call, Reply reply) {
    auto state = std::make_shared<std::pair<Call, Reply>>(std::move(call), std::move(reply));
    run_blocking([shared, state] { (*shared)(std::move(state->first), std::move(state->second)); });
  };
}

}  // namespace shell
