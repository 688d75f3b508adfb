#include <csignal>
#include <cstdlib>

#include "host/lib.hpp"

int main(int argc, char** argv) {
  // A write to the stdin of an engine that has exited must fail at the writer, not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  // The page process inherits this: the system JavaScript engine's in-place WebAssembly interpreter
  // crashed now and then while the engraving module ran, so the page runs it on the older interpreter.
  setenv("JSC_useWasmIPInt", "false", 0);
  host::run(argc, argv);
}
