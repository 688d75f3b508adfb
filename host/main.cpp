#include <csignal>

#include "host/lib.hpp"

int main(int argc, char** argv) {
  // A write to the stdin of an engine that has exited must fail at the writer, not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  host::run(argc, argv);
}
