#pragma once
// Decoding of call arguments, with the shell's standard rejection text.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace shell {

std::string argument_error(std::string_view command, std::string_view key, std::string_view message);

template <class T>
base::Result<T> arg(std::string_view command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key))
    return base::fail(argument_error(command, key, "command " + std::string(command) + " missing required key " + key));
  try {
    return args.at(key).get<T>();
  } catch (const nlohmann::json::exception& e) {
    return base::fail(argument_error(command, key, e.what()));
  }
}

// A missing key or a null value gives nothing; a value of the wrong type is an error.
template <class T>
base::Result<std::optional<T>> optional_arg(std::string_view command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(args.at(key).get<T>());
  } catch (const nlohmann::json::exception& e) {
    return base::fail(argument_error(command, key, e.what()));
  }
}

}  // namespace shell
