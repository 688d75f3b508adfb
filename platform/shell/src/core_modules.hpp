#pragma once
// The shell's own modules that the page reaches like facilities (events, application information, …).
#include "shell/facility.hpp"

namespace shell {

void register_core_modules(Runtime& runtime);

}  // namespace shell
