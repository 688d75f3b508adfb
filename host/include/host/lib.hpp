#pragma once

namespace host {

// The start-up sequence; ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace host
