#pragma once
// Runs blocking work (file input and output, SQL) off the main loop, on a small shared pool of threads.
#include <functional>

#include "shell/facility.hpp"

namespace shell {

void run_blocking(std::function<void()> work);

// The operation, run on the pool instead of the main loop.
Operation on_pool(Operation operation);

}  // namespace shell
