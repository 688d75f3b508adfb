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

constexpr int max_symlinks = 40;

struct Variable {
  const char* name;
  BaseDirectory base;
};

constexpr Variable variables[] = {
    {"$APPDATA", BaseDirectory::app_data}, {"$TEMP", BaseDirectory::temp},
    {"$DOWNLOAD", BaseDirectory::download}, {"$DOCUMENT", BaseDirectory::document},
    {"$RESOURCE", BaseDirectory::resource},
};

// Splits a leading "$VARIABLE" off `text` when it names a known directory and ends there or at a slash.
std::optional<std::pair<BaseDirectory, std::string_view>> split_variable(std::string_view text) {
  for (const auto& v : variables) {
    std::string_view name(v.name);
    if (text.substr(0, name.size()) != name) continue;
    std::string_view rest = text.substr(name.size());
    if (rest.empty() || rest.front() == '/') return std::make_pair(v.base, rest);
  }
  return std::nullopt;
}

std::string escape_glob(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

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
  std::string component_pattern(pattern[p]), component(path[i]);
  if (fnmatch(component_pattern.c_str(), component.c_str(), 0) != 0) return false;
  return match_components(pattern, p + 1, path, i + 1);
}

// The entry's pattern with its variable replaced by the resolved directory; nothing when it cannot be resolved.
std::optional<std::string> expand_pattern(const Json& entry, const PathService& paths) {
  if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return std::nullopt;
  std::string pattern = entry["path"].get<std::string>();
  auto variable = split_variable(pattern);
  if (!variable) return pattern;
  auto dir = paths.resolve(variable->first);
  if (!dir || !dir->is_absolute()) return std::nullopt;
  auto resolved = resolve_path(*dir);
  if (!resolved) return std::nullopt;
  return escape_glob(resolved->native()) + std::string(variable->second);
}

bool any_entry_matches(const std::vector<Json>& entries, const PathService& paths, const fs::path& path) {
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

bool url_matches(const Json& entry, GUri* url) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
  auto pattern = parse_uri(entry["url"].get<std::string>());
  if (!pattern || !g_uri_get_host(pattern.get())) return false;
  if (lower(g_uri_get_scheme(pattern.get())) != lower(g_uri_get_scheme(url))) return false;
  if (lower(g_uri_get_host(pattern.get())) != lower(g_uri_get_host(url))) return false;
  if (g_uri_get_port(pattern.get()) != g_uri_get_port(url)) return false;
  return url_path_matches(g_uri_get_path(pattern.get()), g_uri_get_path(url));
}

// `args` true admits anything; a list names one kind per argument; `env` lists the variables a call may add.
bool read_program_rules(const Json& entry, ScopedProgram& program) {
  if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
    for (const auto& rule : *args) {
      if (!rule.is_object() || rule.value("kind", std::string()) != "open-target") return false;
      program.argument_kinds.push_back(ArgumentKind::open_target);
    }
  }
  if (auto env = entry.find("env"); env != entry.end() && env->is_array())
    for (const auto& name : *env)
      if (name.is_string()) program.environment.push_back(name.get<std::string>());
  return true;
}

// A desktop entry, which an opener might run rather than open.
bool is_desktop_entry(const fs::path& file) { return lower(file.filename().c_str()).ends_with(".desktop"); }

}  // namespace

std::optional<BaseDirectory> base_directory_named(std::string_view name) {
  static constexpr std::pair<const char*, BaseDirectory> names[] = {
      {"appData", BaseDirectory::app_data},     {"appCache", BaseDirectory::app_cache},
      {"appConfig", BaseDirectory::app_config}, {"temp", BaseDirectory::temp},
      {"download", BaseDirectory::download},    {"document", BaseDirectory::document},
      {"resource", BaseDirectory::resource},    {"home", BaseDirectory::home},
  };
  for (const auto& [text, base] : names)
    if (name == text) return base;
  return std::nullopt;
}

Result<fs::path> resolve_path(const fs::path& absolute) {
  if (!absolute.is_absolute()) return fail("not an absolute path: " + absolute.string());
  // Walk from the root; a link found on the way is replaced by its target and the walk goes on from there.
  std::vector<fs::path> pending;
  for (const auto& part : absolute.relative_path()) pending.push_back(part);
  std::reverse(pending.begin(), pending.end());
  fs::path current = "/";
  int links = 0;
  // How many of current's last components do not exist: below them nothing can be a link, and a `..`
  // climbs back out of them lexically. Once back in existing directories, links count again.
  int missing = 0;
  while (!pending.empty()) {
    fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();  // current holds no link, so this is its real parent
      if (missing > 0) --missing;
      continue;
    }
    fs::path next = current / part;
    if (missing > 0) {
      ++missing;
      current = std::move(next);
      continue;
    }
    std::error_code ec;
    auto status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) {
      ++missing;
      current = std::move(next);
      continue;
    }
    if (!fs::is_symlink(status)) {
      current = std::move(next);
      continue;
    }
    if (++links > max_symlinks) return fail("too many levels of symbolic links: " + absolute.string());
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return fail(ec.message() + ": " + next.string());
    std::vector<fs::path> parts;
    for (const auto& t : target.relative_path()) parts.push_back(t);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
    if (target.is_absolute()) current = "/";
  }
  return current;
}

bool glob_match(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty() || (pattern.front() == '/') != (path.front() == '/')) return false;
  return match_components(components(pattern), 0, components(path), 0);
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

Result<fs::path> expand_directory_variable(std::string_view text, const PathService& paths) {
  auto variable = split_variable(text);
  if (!variable) return fs::path(std::string(text));
  auto dir = paths.resolve(variable->first);
  if (!dir) return dir.error();
  return fs::path(dir->string() + std::string(variable->second));
}

Result<fs::path> check_path(const ScopeEntries& scope, const PathService& paths, RuntimeFileScope& runtime,
                            std::string_view path, std::optional<BaseDirectory> base) {
  auto refuse = [&] { return fail(forbidden_path(path)); };
  if (path.empty() || path.find('\0') != std::string_view::npos) return refuse();
  fs::path given{std::string(path)};
  if (base && !given.is_absolute()) {
    auto dir = paths.resolve(*base);
    if (!dir) return refuse();
    given = *dir / given;
  }
  if (!given.is_absolute()) return refuse();
  auto resolved = resolve_path(given);
  if (!resolved) return refuse();
  if (any_entry_matches(scope.deny, paths, *resolved)) return refuse();
  if (any_entry_matches(scope.allow, paths, *resolved) || runtime.admits(*resolved)) return *resolved;
  return refuse();
}

Result<ScopedProgram> find_program(const ScopeEntries& scope, const PathService& paths, std::string_view name) {
  for (const auto& entry : scope.allow) {
    if (!entry.is_object() || entry.value("name", std::string()) != name) continue;
    ScopedProgram program{std::string(name), {}, entry.value("args", Json()) == true, {}, {}};
    if (!read_program_rules(entry, program)) continue;
    if (entry.value("sidecar", false)) {
      auto exe = paths.executable();
      if (!exe) return exe.error();
      program.program = exe->parent_path() / program.name;
      return program;
    }
    if (!entry.contains("cmd") || !entry["cmd"].is_string()) continue;
    std::string cmd = entry["cmd"].get<std::string>();
    program.program = cmd;
    if (auto variable = split_variable(cmd))
      if (auto dir = paths.resolve(variable->first)) program.program = dir->native() + std::string(variable->second);
    return program;
  }
  return fail("program not allowed on the configured shell scope: " + std::string(name));
}

Result<void> check_program_arguments(const ScopedProgram& program, const std::vector<std::string>& arguments) {
  if (program.any_arguments) return {};
  if (arguments.size() != program.argument_kinds.size())
    return fail("arguments not allowed on the configured shell scope for: " + program.name);
  for (size_t i = 0; i < arguments.size(); ++i) {
    switch (program.argument_kinds[i]) {
      case ArgumentKind::open_target:
        if (auto admitted = check_open_target(arguments[i]); !admitted) return admitted;
        break;
    }
  }
  return {};
}

Result<void> check_program_environment(const ScopedProgram& program,
                                       const std::map<std::string, std::string>& environment) {
  for (const auto& [variable, value] : environment)
    if (std::find(program.environment.begin(), program.environment.end(), variable) == program.environment.end())
      return fail("environment variable not allowed on the configured shell scope for " + program.name + ": " +
                  variable);
  return {};
}

Result<void> check_open_target(std::string_view target) {
  auto refuse = [&](std::string_view why) {
    return fail("open target not allowed (" + std::string(why) + "): " + std::string(target));
  };
  if (target.empty()) return refuse("empty");
  if (target.front() == '-') return refuse("starts with -");
  if (target.find('\0') != std::string_view::npos) return refuse("holds a NUL");
  if (target.front() != '/') {
    auto parsed = parse_uri(target);
    std::string scheme = parsed ? lower(g_uri_get_scheme(parsed.get())) : "";
    if (scheme != "https" && scheme != "http") return refuse("neither an http(s) URL nor an absolute path");
    const char* host = g_uri_get_host(parsed.get());
    if (!host || !*host) return refuse("no host");
    return {};
  }
  struct stat info{};
  if (::stat(std::string(target).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse("not a regular file");
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(std::string(target)), ec);
  if (ec) return refuse("not a regular file");
  if (is_desktop_entry(fs::path(std::string(target))) || is_desktop_entry(real)) return refuse("a desktop entry");
  return {};
}

Result<std::string> check_url(const ScopeEntries& scope, std::string_view url) {
  auto refuse = [&] { return fail("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = parse_uri(url);
  if (!parsed || !g_uri_get_host(parsed.get()) || *g_uri_get_host(parsed.get()) == '\0') return refuse();
  if (g_uri_get_userinfo(parsed.get())) return refuse();
  for (const auto& entry : scope.deny)
    if (url_matches(entry, parsed.get())) return refuse();
  for (const auto& entry : scope.allow) {
    if (!url_matches(entry, parsed.get())) continue;
    g_autofree gchar* text = g_uri_to_string(parsed.get());
    return std::string(text);
  }
  return refuse();
}

}  // namespace shell
