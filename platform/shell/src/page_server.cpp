#include "page_server.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <sstream>

namespace shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
        g_ascii_isxdigit(text[i + 2])) {
      bytes += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

PageServer::PageServer(const context::AssetSource& assets, const context::SecuritySettings& security)
    : assets_(assets), security_(security) {}

std::string PageServer::request_key(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  return decoded.empty() ? "index.html" : decoded;
}

std::optional<PageResponse> PageServer::serve(std::string_view request_path) const {
  const std::string path = request_key(request_path);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    const std::string key = "/" + candidate;
    auto bytes = assets_.get(key);
    if (!bytes) continue;
    PageResponse response{key, content_type(path, *bytes), std::move(*bytes), std::nullopt};
    if (ends_with(key, ".html") && !security_.content_security_policy.empty())
      response.content_security_policy = compose_policy(key);
    return response;
  }
  return std::nullopt;
}

std::string PageServer::content_type(std::string_view path, const std::vector<std::uint8_t>& bytes) {
  if (!ends_with(path, ".svg") && !bytes.empty()) {
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(nullptr, bytes.data(), bytes.size(), &uncertain);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string type = mime ? mime : "";
    g_free(mime);
    g_free(guessed);
    // Text is judged by the extension: a sniffed text subtype says nothing reliable.
    if (!uncertain && !type.empty() && type.rfind("text/", 0) != 0 && type != "application/octet-stream") return type;
  }
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".html", "text/html"},     {".htm", "text/html"},       {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},       {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},   {".woff2", "font/woff2"},
  };
  for (const auto& [extension, type] : by_extension)
    if (ends_with(path, extension)) return std::string(type);
  return "application/octet-stream";
}

std::string PageServer::compose_policy(std::string_view key) const {
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& entry : assets_.csp_hashes(key))
    (entry.kind == context::CspHashKind::script ? script_hashes : style_hashes).emplace_back(entry.source);

  std::vector<std::string> directives;
  std::stringstream policy(security_.content_security_policy);
  for (std::string directive; std::getline(policy, directive, ';');) {
    directive = trim(directive);
    if (directive.empty()) continue;
    const std::string name = directive.substr(0, directive.find(' '));
    const auto& extra = name == "script-src" ? script_hashes : name == "style-src" ? style_hashes
                                                                                     : std::vector<std::string>{};
    if (!extra.empty()) {
      if ((" " + directive + " ").find(" 'self' ") == std::string::npos) directive += " 'self'";
      for (const auto& hash : extra) directive += " " + hash;
    }
    directives.push_back(directive);
  }
  std::string header;
  for (const auto& d : directives) header += (header.empty() ? "" : "; ") + d;
  return header;
}

}  // namespace shell
