#pragma once
// The typed entries of a grant's scope, parsed once when the grant table is built.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/base_directory.hpp"

namespace context {

// A path below a base directory ("$APPDATA/**": app_data and "/**"), or an absolute one (no base).
struct BasedPath {
  std::optional<BaseDirectory> base;
  std::string rest;  // for a file entry a glob, for a program its path
  bool operator==(const BasedPath&) const = default;
};

// Splits a leading "$VARIABLE" off when it names a base directory and ends there or at a slash;
// any other text is kept whole.
BasedPath based_path(std::string_view text);

// What one argument of a program entry must be.
enum class ArgumentKind {
  open_target,  // an http(s) URL, or the absolute path of an existing regular file
};

struct ProgramEntry {
  std::string name;                          // what the page names
  bool sidecar = false;                      // the program of that name beside the executable
  BasedPath command;                         // otherwise this program
  bool any_arguments = false;                // `args: true`; otherwise only what `argument_kinds` lists
  std::vector<ArgumentKind> argument_kinds;  // exactly this many arguments, each of its kind
  std::vector<std::string> environment;      // the variables a call may add
  bool operator==(const ProgramEntry&) const = default;
};

// "https://host[:port]/path-glob", scheme and host in lower case; `port` is -1 for the scheme's own.
struct UrlPattern {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;
  bool operator==(const UrlPattern&) const = default;
};

// The pattern as the HTTP stack parses a URL; nothing when it has no host.
std::optional<UrlPattern> url_pattern(std::string_view text);

struct ScopeEntries {
  std::vector<BasedPath> paths;
  std::vector<ProgramEntry> programs;
  std::vector<UrlPattern> urls;
  bool operator==(const ScopeEntries&) const = default;
  void append(const ScopeEntries& other);
};

struct CommandScope {
  ScopeEntries allow;
  ScopeEntries deny;
  bool operator==(const CommandScope&) const = default;
};

}  // namespace context
