/*
 * Builds the text that reports a bad argument, naming the key and command.
 */
#include "shell/args.hpp"

namespace shell {

std::string argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace shell
