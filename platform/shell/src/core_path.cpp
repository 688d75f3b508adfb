// path.*: the application's base directories, and path arithmetic on text (no file is touched).
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "core_modules.hpp"
#include "shell/scope.hpp"

namespace shell {

using namespace context::literals;
namespace {

// Works on the text alone, so symbolic links are not followed. An empty path means the current
// directory: "a/./b/../c" gives "a/c", and both "" and "a/.." give ".".
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = std::filesystem::path(path).lexically_normal().string();
  return out.empty() ? "." : out;
}

// The size test keeps a lone root: "a//" becomes "a", while "///" becomes "/".
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Empty parts are skipped so that they add no separator. A later absolute part does not restart
// the path, as it would in resolve: {"/a", "/b"} becomes "/a//b" and then "/a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

// Walks from the last part backwards until the text is absolute, so the last absolute part wins:
// {"/a", "/b", "c"} gives "c", then "/b/c", and "/a" is not read. A result that is still relative
// is put under the working directory.
std::string resolve(const std::vector<std::string>& parts) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend() && (resolved.empty() || resolved.front() != '/'); ++it)
    if (!it->empty()) resolved = resolved.empty() ? *it : *it + "/" + resolved;
  if (resolved.empty() || resolved.front() != '/') {
    char cwd[PATH_MAX];
    // The root serves as the base when the working directory cannot be read.
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    resolved = resolved.empty() ? base : base + "/" + resolved;
  }
  // Normalising keeps a trailing slash, so stripping has to come after it.
  return strip_trailing_slashes(normalize(resolved));
}

// "/a/b/" is trimmed to "/a/b" and gives "/a"; "a" has no slash and gives ".".
std::string dirname(const std::string& path) {
  if (path.empty()) return ".";
  std::string trimmed = strip_trailing_slashes(path);
  if (trimmed == "/") return "/";
  auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Has to come before the cut below, which would turn "/a" into an empty string.
  if (slash == 0) return "/";
  // Repeated separators leave a slash behind: "a//b" is cut to "a/" and then stripped to "a".
  return strip_trailing_slashes(trimmed.substr(0, slash));
}

std::string basename(const std::string& path, const std::string& ext) {
  std::string trimmed = strip_trailing_slashes(path);
  if (trimmed == "/") return "";
  // Without a slash the search returns npos, and adding 1 wraps to 0, so the whole text is kept.
  std::string name = trimmed.substr(trimmed.find_last_of('/') + 1);
  // The name must be longer than the suffix: "a.txt" without ".txt" is "a", but a file called
  // ".txt" keeps its name.
  if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

// With its dot: ".musicxml"; empty for no extension and for names that only begin with a dot.
std::string extname(const std::string& path) {
  std::string name = basename(path, "");
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  // Only the last dot counts, so "a.tar.gz" gives ".gz".
  return name.substr(dot);
}

using TextOp = std::string (*)(const std::string&);

}  // namespace

void register_path_module(OperationRegistry& ops, const PathService& paths) {
  ops.add_operation("path.resolve_directory"_operation, [&paths](Call call, Reply reply) {
    auto name = arg<std::string>(call.command, call.args, "directory");
    auto path = optional_arg<std::string>(call.command, call.args, "path");
    if (!take(name, reply) || !take(path, reply)) return;
    auto base = base_directory_named(*name);
    if (!base) return reply.reject("未知的目录: " + *name);
    auto dir = paths.resolve(*base);
    if (!dir) return reply.reject(dir.error().text);
    std::string text = path_to_utf8_lossy(*dir);
    // Only a non-empty extra path goes through join and is normalised; otherwise the directory
    // text is returned unchanged.
    reply.resolve(*path && !(*path)->empty() ? join({text, **path}) : text);
  });
  ops.add_operation("path.join"_operation, [](Call call, Reply reply) {
    auto parts = arg<std::vector<std::string>>(call.command, call.args, "paths");
    if (take(parts, reply)) reply.resolve(join(*parts));
  });
  ops.add_operation("path.resolve"_operation, [](Call call, Reply reply) {
    auto parts = arg<std::vector<std::string>>(call.command, call.args, "paths");
    if (take(parts, reply)) reply.resolve(resolve(*parts));
  });
  ops.add_operation("path.basename"_operation, [](Call call, Reply reply) {
    auto path = arg<std::string>(call.command, call.args, "path");
    auto ext = optional_arg<std::string>(call.command, call.args, "ext");
    if (take(path, reply) && take(ext, reply)) reply.resolve(basename(*path, ext->value_or("")));
  });
  const std::pair<context::OperationId, TextOp> text_ops[] = {
      {"path.normalize"_operation, normalize},
      {"path.dirname"_operation, dirname},
      {"path.extname"_operation, extname},
  };
  // The function pointer is copied into each handler, because the table is gone once registration
  // returns.
  for (const auto& [name, op] : text_ops)
    ops.add_operation(name, [op = op](Call call, Reply reply) {
      auto path = arg<std::string>(call.command, call.args, "path");
      if (take(path, reply)) reply.resolve(op(*path));
    });
  ops.add_operation("path.is_absolute"_operation, [](Call call, Reply reply) {
    auto path = arg<std::string>(call.command, call.args, "path");
    if (take(path, reply)) reply.resolve(!path->empty() && path->front() == '/');
  });
}

}  // namespace shell
