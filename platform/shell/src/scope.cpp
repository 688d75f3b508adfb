/*
 * Decides whether a path, program, argument, environment variable, opener target or URL may be
 * used, and answers with a usable value or a refusal. Paths are resolved first and then matched
 * component by component; URLs are parsed by GLib and compared part by part. In both cases the
 * deny entries are asked before the allow entries, so a deny wins. For a program, find_program
 * comes first, since its result carries the rules that check_program_arguments and
 * check_program_environment apply. Nothing here keeps state between calls.
 */
#include "shell/scope.hpp"

#include <fnmatch.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "shell/glib_ptr.hpp"

namespace shell {
namespace fs = std::filesystem;
namespace {

// Puts a backslash before the characters fnmatch treats specially, so that a resolved directory
// matches only itself: `/home/a[1]` becomes `/home/a\[1\]` and does not match `/home/a1`.
std::string escape_glob(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The parts are views into `text`, which must outlive them. Empty parts are dropped, so `/a//b/`
// gives `a` and `b`, and `/` gives none.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool match_components(const std::vector<std::string_view>& pattern, size_t p,
                      const std::vector<std::string_view>& path, size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (size_t k = i; k <= path.size(); ++k)
      if (match_components(pattern, p + 1, path, k)) return true;
    return false;
  }
  if (i == path.size()) return false;
  // fnmatch needs NUL-terminated text, which a view into the middle of a path is not.
  std::string component_pattern(pattern[p]), component(path[i]);
  if (fnmatch(component_pattern.c_str(), component.c_str(), 0) != 0) return false;
  return match_components(pattern, p + 1, path, i + 1);
}

// The entry's pattern with its base replaced by the directory it resolves to; nothing when it cannot be.
std::optional<std::string> expand_pattern(const context::BasedPath& entry, const PathService& paths) {
  if (!entry.base) return entry.rest;
  const auto& root = paths.scope_root(*entry.base);
  if (!root) return std::nullopt;
  return escape_glob(root->native()) + entry.rest;
}

bool any_entry_matches(const std::vector<context::BasedPath>& entries, const PathService& paths, const fs::path& path) {
  for (const auto& entry : entries)
    if (auto pattern = expand_pattern(entry, paths); pattern && glob_match(*pattern, path.native())) return true;
  return false;
}

using UriHolder = GPtr<GUri, g_uri_unref>;

// The flags the HTTP stack parses with, so the host judged here is the host connected to.
constexpr auto http_uri_flags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH |
                                                       G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT |
                                                       G_URI_FLAGS_SCHEME_NORMALIZE);

UriHolder parse_uri(std::string_view text) {
  return UriHolder(g_uri_parse(std::string(text).c_str(), http_uri_flags, nullptr));
}

std::string lower(const char* text) {
  if (!text) return {};
  g_autofree gchar* down = g_ascii_strdown(text, -1);
  return down;
}

// URL patterns: `*` in the path spans any characters, slashes included.
bool url_path_matches(const std::string& pattern, const std::string& path) {
  return fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

// Scheme and host of the URL are lowered before comparing, so the pattern must hold them in lower
// case. With scheme normalization GLib reports port 443 for an https URL that names none. Query
// and fragment are not compared.
bool url_matches(const context::UrlPattern& pattern, GUri* url) {
  return pattern.scheme == lower(g_uri_get_scheme(url)) && pattern.host == lower(g_uri_get_host(url)) &&
         pattern.port == g_uri_get_port(url) && url_path_matches(pattern.path, g_uri_get_path(url));
}

// A desktop entry, which an opener might run rather than open.
bool is_desktop_entry(const fs::path& file) { return lower(file.filename().c_str()).ends_with(".desktop"); }

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  // components() drops the leading slash, so without this test `/a` and `a` would count as equal.
  if (pattern.empty() || path.empty() || (pattern.front() == '/') != (path.front() == '/')) return false;
  return match_components(components(pattern), 0, components(path), 0);
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

base::Result<fs::path> expand_directory_variable(std::string_view text, const PathService& paths) {
  auto based = context::based_path(text);
  if (!based.base) return fs::path(based.rest);
  auto dir = paths.resolve(*based.base);
  if (!dir) return dir.error();
  // Joined as text: with `operator/`, a rest that starts with a slash would replace the directory.
  return fs::path(dir->string() + based.rest);
}

// The lists are asked about the resolved path, and that same path is returned, so a caller should
// go on with the result and not with the text it passed in. Past the deny entries, either the
// scope or the runtime scope is enough to admit it. Each refusal has the same text, whatever the
// reason.
base::Result<fs::path> check_path(const CommandScope& scope, const PathService& paths, RuntimeFileScope& runtime,
                            std::string_view path, std::optional<BaseDirectory> base) {
  auto refuse = [&] { return base::fail(forbidden_path(path)); };
  if (path.empty() || path.find('\0') != std::string_view::npos) return refuse();
  fs::path given{std::string(path)};
  // An absolute path ignores `base`; a relative one without a base is refused below.
  if (base && !given.is_absolute()) {
    auto dir = paths.resolve(*base);
    if (!dir) return refuse();
    given = *dir / given;
  }
  if (!given.is_absolute()) return refuse();
  auto resolved = resolve_path(given);
  if (!resolved) return refuse();
  if (any_entry_matches(scope.deny.paths, paths, *resolved)) return refuse();
  if (any_entry_matches(scope.allow.paths, paths, *resolved) || runtime.admits(*resolved)) return *resolved;
  return refuse();
}

// The first allow entry with exactly this name is used. A sidecar is looked for beside the running
// executable, and its `command` is not consulted.
base::Result<ScopedProgram> find_program(const CommandScope& scope, const PathService& paths, std::string_view name) {
  for (const auto& entry : scope.allow.programs) {
    if (entry.name != name) continue;
    ScopedProgram program{entry.name, {}, entry.any_arguments, entry.argument_kinds, entry.environment};
    if (entry.sidecar) {
      auto exe = paths.executable();
      if (!exe) return exe.error();
      program.program = exe->parent_path() / program.name;
      return program;
    }
    // A path whose directory cannot be resolved is taken as written.
    const auto& command = entry.command;
    program.program = command.rest;
    if (command.base) {
      auto dir = paths.resolve(*command.base);
      program.program = (dir ? dir->native() : std::string(context::base_directory_variable(*command.base))) +
                        command.rest;
    }
    return program;
  }
  return base::fail("program not allowed on the configured shell scope: " + std::string(name));
}

base::Result<void> check_program_arguments(const ScopedProgram& program, const std::vector<std::string>& arguments) {
  if (program.any_arguments) return {};
  // One kind stands for one argument, so too few arguments are refused just like too many.
  if (arguments.size() != program.argument_kinds.size())
    return base::fail("arguments not allowed on the configured shell scope for: " + program.name);
  for (size_t i = 0; i < arguments.size(); ++i) {
    // A kind without a case here would pass unchecked, so a new ArgumentKind needs its own.
    switch (program.argument_kinds[i]) {
      case ArgumentKind::open_target:
        if (auto admitted = check_open_target(arguments[i]); !admitted) return admitted;
        break;
    }
  }
  return {};
}

base::Result<void> check_program_environment(const ScopedProgram& program,
                                       const std::map<std::string, std::string>& environment) {
  for (const auto& [variable, value] : environment)
    if (std::find(program.environment.begin(), program.environment.end(), variable) == program.environment.end())
      return base::fail("environment variable not allowed on the configured shell scope for " + program.name + ": " +
                  variable);
  return {};
}

base::Result<void> check_open_target(std::string_view target) {
  auto refuse = [&](std::string_view why) {
    return base::fail("open target not allowed (" + std::string(why) + "): " + std::string(target));
  };
  if (target.empty()) return refuse("empty");
  // An opener could read a leading dash as an option.
  if (target.front() == '-') return refuse("starts with -");
  if (target.find('\0') != std::string_view::npos) return refuse("holds a NUL");
  if (target.front() != '/') {
    auto parsed = parse_uri(target);
    // A failed parse leaves the scheme empty and is refused on the next line, so `parsed` is not
    // null after that.
    std::string scheme = parsed ? lower(g_uri_get_scheme(parsed.get())) : "";
    if (scheme != "https" && scheme != "http") return refuse("neither an http(s) URL nor an absolute path");
    const char* host = g_uri_get_host(parsed.get());
    if (!host || !*host) return refuse("no host");
    return {};
  }
  struct stat info{};
  // stat follows links, so a link to a regular file passes here, while directories and devices do
  // not.
  if (::stat(std::string(target).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse("not a regular file");
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(std::string(target)), ec);
  if (ec) return refuse("not a regular file");
  // Both names count: a link `/tmp/a.txt` to `/tmp/b.desktop` is caught by the second test, a link
  // `/tmp/a.desktop` to a text file by the first.
  if (is_desktop_entry(fs::path(std::string(target))) || is_desktop_entry(real)) return refuse("a desktop entry");
  return {};
}

base::Result<std::string> check_url(const CommandScope& scope, std::string_view url) {
  auto refuse = [&] { return base::fail("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = parse_uri(url);
  if (!parsed || !g_uri_get_host(parsed.get()) || *g_uri_get_host(parsed.get()) == '\0') return refuse();
  if (g_uri_get_userinfo(parsed.get())) return refuse();
  for (const auto& entry : scope.deny.urls)
    if (url_matches(entry, parsed.get())) return refuse();
  for (const auto& entry : scope.allow.urls) {
    if (!url_matches(entry, parsed.get())) continue;
    // The answer is rebuilt from the parsed URL, so the caller goes on with what was judged. It is
    // copied before g_autofree releases `text`.
    g_autofree gchar* text = g_uri_to_string(parsed.get());
    return std::string(text);
  }
  return refuse();
}

}  // namespace shell
