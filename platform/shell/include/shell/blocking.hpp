#pragma once
// The one way off the main loop: blocking work (file input and output, SQL, decoding, verifying) runs on a
// small shared pool of threads. Its results go back through a Reply or post_to_main.
#include "shell/facility.hpp"
#include "shell/main_loop.hpp"

namespace shell {

void run_blocking(Task work);

// The operation, run on the pool instead of the main loop.
Operation on_pool(Operation operation);

}  // namespace shell
