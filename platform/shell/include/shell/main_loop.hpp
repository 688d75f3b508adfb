#pragma once
// The one way back to the main loop. Replies, event batches and completions reach the main thread here.
#include <functional>

namespace shell {

using Task = std::function<void()>;

// Runs `task` on the main loop, after what is already queued; callable from any thread. The task and
// what it holds are run and released on the main thread only. Once the loop has ended a posted task
// never runs and is never released, so nothing it holds (a web view's reply) is touched off the main
// thread while the process exits.
void post_to_main(Task task);

// Runs `task` at once when called from the running main loop, otherwise as post_to_main.
void run_on_main(Task task);

}  // namespace shell
