#pragma once
// Scope matchers shared by the facilities: paths, programs and URLs against the typed entries a call was handed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/scope.hpp"
#include "shell/file_scope.hpp"
#include "shell/paths.hpp"
#include "base/result.hpp"

namespace shell {

using context::ArgumentKind;
using context::CommandScope;

// ---- paths ----

// Glob over a path: `*` and `?` stay within one component, `**` as a whole component spans any depth,
// `[...]` is a character class. A trailing `/**` also matches the directory itself.
bool glob_match(std::string_view pattern, std::string_view path);

// Tests a path the page passed (joined to `base` first when given) against the handed path entries and
// the runtime file scope. Answers the resolved path to operate on, or "forbidden path: " + the path as given.
base::Result<std::filesystem::path> check_path(const CommandScope& scope, const PathService& paths,
                                         RuntimeFileScope& runtime, std::string_view path,
                                         std::optional<BaseDirectory> base = std::nullopt);

std::string forbidden_path(std::string_view path);

// A path whose leading directory variable ("$APPDATA", "$TEMP", …) is replaced by that directory;
// any other text is taken as it is.
base::Result<std::filesystem::path> expand_directory_variable(std::string_view text, const PathService& paths);

// ---- programs ----

struct ScopedProgram {
  std::string name;
  std::filesystem::path program;  // what to execute
  bool any_arguments = false;     // `args: true`; otherwise only what `argument_kinds` lists
  std::vector<ArgumentKind> argument_kinds;  // exactly this many arguments, each of its kind
  std::vector<std::string> environment;      // the variables a call may add
};

// Finds the program entry named `name` exactly, or fails with
// "program not allowed on the configured shell scope: " + name.
base::Result<ScopedProgram> find_program(const CommandScope& scope, const PathService& paths, std::string_view name);

// Whether the entry admits these arguments; the refusal names the program.
base::Result<void> check_program_arguments(const ScopedProgram& program, const std::vector<std::string>& arguments);

// Whether the entry admits adding these variables to the environment; the refusal names the variable.
base::Result<void> check_program_environment(const ScopedProgram& program,
                                       const std::map<std::string, std::string>& environment);

// An argument the desktop's opener may take: an http: or https: URL with a host, or the absolute path of an
// existing regular file that is not a desktop entry; never anything that starts with "-".
base::Result<void> check_open_target(std::string_view target);

// ---- URLs ----

// Tests a URL against the handed URL entries. Admits only the entry's scheme, host and port, with no user
// information. Answers the URL as parsed, to be used as it is,
// or "url not allowed on the configured scope: " + the URL.
base::Result<std::string> check_url(const CommandScope& scope, std::string_view url);

}  // namespace shell
