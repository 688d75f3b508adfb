#pragma once
// The local-file scheme asset://localhost/<percent-encoded absolute path>: read-only access to the
// images below the directories the configuration's local-file protocol names, for our own page's thumbnails.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context/config.hpp"
#include "shell/paths.hpp"
#include "base/result.hpp"

namespace shell {

inline constexpr const char* local_file_scheme = "asset";
// A thumbnail is far smaller; a larger file is refused before anything is read.
inline constexpr std::uint64_t max_local_image_bytes = 4 * 1024 * 1024;

// An opened file; owns its descriptor.
class LocalFile {
 public:
  LocalFile(int fd, std::uint64_t size, std::string content_type)
      : fd_(fd), size_(size), content_type_(std::move(content_type)) {}
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&&) = delete;
  ~LocalFile();

  int release();
  std::uint64_t size() const { return size_; }
  const std::string& content_type() const { return content_type_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::string content_type_;
};

// Opens the file a local-file URL names, when it is a regular file below scope, no larger than
// max_local_image_bytes, and a PNG, JPEG, GIF or WebP image by its first bytes (its content type).
// `..` and symlinks may not lead out of the scope; the descriptor is opened read-only.
base::Result<LocalFile> open_local_file(const std::filesystem::path& scope, std::string_view uri);

// The directories a scope serves: each pattern "<directory>/**", its directory variable resolved.
// Patterns of any other form, and directories that cannot be resolved, serve nothing.
std::vector<std::filesystem::path> local_file_roots(const std::vector<std::string>& scope, const PathService& paths);

// Whether a request's web view shows our own page right now.
using OwnPage = std::function<bool(WebKitWebView* view)>;

// Registers the scheme when the protocol is enabled; requests of anything but our own page are refused.
// The setting and the paths must outlive the context.
void register_local_file_scheme(WebKitWebContext* web_context, const context::LocalFileProtocol& protocol,
                                const PathService& paths, OwnPage own_page);

}  // namespace shell
