/*
 * Answers the page's requests for local images by turning a URL into an open, checked descriptor
 * that WebKit then streams. A request passes the page and method checks, then each configured root
 * is tried until one yields a file. For a root, the path is first compared as text, then opened
 * beneath the root's directory descriptor, and type, size and content are judged on the opened
 * descriptor rather than on the name. Ownership of that descriptor moves from a local guard to
 * LocalFile and finally to the stream, with -1 marking a holder that no longer owns one.
 */
#include "local_file_scheme.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>

#include "shell/glib_ptr.hpp"
#include "shell/scope.hpp"

namespace shell {
namespace fs = std::filesystem;
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The path below scope that the URL names, or an error when it names anything else.
base::Result<fs::path> relative_path(const fs::path& scope, std::string_view uri) {
  // The encoded flag keeps escapes intact through parsing, so the path is unescaped exactly once
  // below: %252F ends as the text %2F, not as a slash.
  g_autoptr(GUri) parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return base::fail("not a URL");
  const char* host = g_uri_get_host(parsed);
  if (!host || std::string_view(host) != "localhost") return base::fail("unknown host");
  // The path follows the host's slash, escaped whole or with its slashes as they are; an escaped NUL
  // makes the unescape fail.
  g_autofree char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
  if (!decoded) return base::fail("bad escape in path");
  std::string_view text = decoded;
  // A path escaped whole, /%2Fdata%2Fa.png, decodes to //data/a.png and loses one slash here;
  // /data/a.png is already right.
  if (text.starts_with("//")) text.remove_prefix(1);
  fs::path requested = fs::path(text).lexically_normal();
  if (!requested.is_absolute()) return base::fail("not an absolute path");
  fs::path relative = requested.lexically_relative(scope.lexically_normal());
  // With scope /data/app, /data/app/x.png gives x.png, while /data/other/x.png gives
  // ../other/x.png and is refused. A lone dot is the scope directory itself.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return base::fail("outside the scope");
  return relative;
}

// Opens path below the directory dir; nothing on the way may leave it, symlinks included.
int open_beneath(int dir, const fs::path& relative, const fs::path& scope) {
  // The kernel rejects an openat2 call with stray values in this structure, so it starts zeroed.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  // Only a missing system call leads to the fallback. Any other failure returns -1 with errno
  // untouched, which open_local_file turns into its message.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // Kernels before 5.6: resolve every link, then require the result below the resolved scope.
  std::error_code error;
  fs::path real = fs::canonical(scope / relative, error);
  fs::path real_scope = fs::canonical(scope, error);
  if (error) return -1;
  auto rest = real.lexically_relative(real_scope);
  if (rest.empty() || *rest.begin() == "..") {
    // The same code openat2 gives for a path that leaves the directory, so the caller reports both
    // ways alike.
    errno = EXDEV;
    return -1;
  }
  return open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

// The image type its first bytes show, whatever the file's name says; nothing for anything else.
std::optional<std::string> image_type_of(int fd) {
  unsigned char head[12] = {};
  // Reading at a fixed offset leaves the descriptor's position at the start, so the stream made
  // from it later still delivers the whole file.
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n < 0) return std::nullopt;
  auto starts = [&](std::string_view magic, size_t at = 0) {
    // A file shorter than the signature cannot match, so the zero padding in the buffer is never
    // compared.
    return static_cast<size_t>(n) >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size and are skipped; a match needs all 12 bytes.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  return std::nullopt;
}

// Finishes the request with the error, so callers must return straight afterwards.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& why) {
  std::fprintf(stderr, "local files: refused %s: %s\n", webkit_uri_scheme_request_get_uri(request), why.c_str());
  g_autoptr(GError) error = g_error_new(G_IO_ERROR, code, "%s", why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// The file below the first root that holds it; otherwise the refusal of the last root.
base::Result<LocalFile> open_below_a_root(const std::vector<fs::path>& roots, std::string_view uri) {
  base::Error refusal = base::fail("no directory to serve");
  for (const auto& root : roots) {
    auto file = open_local_file(root, uri);
    if (file) return file;
    refusal = file.error();
  }
  return refusal;
}

// Owned by the scheme's registration and destroyed with it. The first two members are references,
// so their targets must live at least as long.
struct Served {
  const context::LocalFileProtocol& protocol;
  const PathService& paths;
  OwnPage own_page;
};

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* served = static_cast<const Served*>(data);
  if (!served->own_page(webkit_uri_scheme_request_get_web_view(request)))
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "not asked by our own page");
  if (std::string_view(webkit_uri_scheme_request_get_http_method(request)) != "GET")
    return refuse(request, G_IO_ERROR_NOT_SUPPORTED, "read-only");
  // The roots are worked out afresh for each request.
  auto file = open_below_a_root(local_file_roots(served->protocol.scope, served->paths),
                                webkit_uri_scheme_request_get_uri(request));
  if (!file) return refuse(request, G_IO_ERROR_PERMISSION_DENIED, file.error().text);
  // TRUE makes the stream close the descriptor. Releasing clears only the descriptor, so the size
  // and type are still readable below.
  g_autoptr(GInputStream) stream = g_unix_input_stream_new(file->release(), TRUE);
  g_autoptr(WebKitURISchemeResponse) answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size()));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, file->content_type().c_str());
  // Kept by no cache (the response takes the headers over), so that every page that shows the file has asked for it here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
}

}  // namespace

// Releasing the source leaves it with -1, so its destructor closes nothing.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : fd_(other.release()), size_(other.size_), content_type_(std::move(other.content_type_)) {}

LocalFile::~LocalFile() {
  if (fd_ >= 0) close(fd_);
}

int LocalFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

base::Result<LocalFile> open_local_file(const fs::path& scope, std::string_view uri) {
  auto relative = relative_path(scope, uri);
  if (!relative) return relative.error();
  Fd dir{open(scope.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return base::fail("no application data directory");
  Fd file{open_beneath(dir.fd, *relative, scope)};
  if (file.fd < 0) {
    // Saved at once, before another call can overwrite errno.
    int error = errno;
    return base::fail(error == EXDEV || error == ELOOP ? "leaves the scope" : g_strerror(error));
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return base::fail("not a regular file");
  // The limit is inclusive: 4194304 bytes pass, one more is refused.
  if (static_cast<std::uint64_t>(info.st_size) > max_local_image_bytes) return base::fail("larger than a thumbnail");
  auto type = image_type_of(file.fd);
  if (!type) return base::fail("not an image");
  // Reads must block on a regular file; O_NONBLOCK only kept a FIFO from hanging the open.
  fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  LocalFile opened(file.fd, static_cast<std::uint64_t>(info.st_size), std::move(*type));
  // The LocalFile owns the descriptor now; without this the guard would close it too, leaving the
  // returned file with a dead number.
  file.fd = -1;
  return opened;
}

std::vector<fs::path> local_file_roots(const std::vector<std::string>& scope, const PathService& paths) {
  std::vector<fs::path> roots;
  for (std::string_view pattern : scope) {
    if (!pattern.ends_with("/**")) continue;
    pattern.remove_suffix(3);
    if (auto root = expand_directory_variable(pattern, paths); root && root->is_absolute()) roots.push_back(*root);
  }
  return roots;
}

void register_local_file_scheme(WebKitWebContext* web_context, const context::LocalFileProtocol& protocol,
                                const PathService& paths, OwnPage own_page) {
  // When disabled, the scheme stays unregistered, so on_request never runs.
  if (!protocol.enabled) return;
  webkit_web_context_register_uri_scheme(
      web_context, local_file_scheme, on_request, CallbackData<Served>::give(protocol, paths, std::move(own_page)),
      CallbackData<Served>::destroy);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        local_file_scheme);
}

}  // namespace shell
