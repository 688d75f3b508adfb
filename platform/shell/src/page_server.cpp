/*
 * Turns a request path into an asset, its content type and, for HTML, a Content-Security-Policy.
 * The path becomes a lookup key, and a short list of candidates is tried until the asset source
 * answers. HTML gets fresh random numbers written over its placeholders, and the same numbers go
 * into the policy, so a body and its header fit together only within one response. Nothing is kept
 * between requests: the server holds just two references.
 */
#include "page_server.hpp"

#include <sys/random.h>

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

namespace shell {
namespace {

// Signatures sit at the start; looking further only slows big scripts down.
constexpr std::size_t sniff_length = 4096;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Invalid bytes become U+FFFD one by one; NUL bytes stay.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while (at < end) {
    const gchar* bad = nullptr;
    if (g_utf8_validate_len(at, static_cast<gsize>(end - at), &bad)) bad = end;
    out.append(at, bad);
    if (bad == end) break;
    // Validation stops at a NUL as well, so the two cases are told apart here. Stepping on by one
    // byte means a cut-off sequence E2 82 gives two U+FFFD.
    out += *bad == '\0' ? std::string_view("\0", 1) : std::string_view("\xEF\xBF\xBD");
    at = bad + 1;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without two hex digits after it, a "%" is kept as it is: "a%4" and "%zz" come out unchanged,
    // while "%41" gives 4 * 16 + 1 = 65, "A".
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
        g_ascii_isxdigit(text[i + 2])) {
      bytes += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Checked only after all escapes are decoded, since one character may span several: "%C3%A9" is
  // a single "é".
  return valid_utf8(bytes);
}

std::string fresh_nonce() {
  std::uint64_t value = 0;
  // Retries until all eight bytes are filled, for instance after a signal interrupted the call.
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return std::to_string(value);
}

// Replaces every placeholder with its own fresh number, collecting the numbers.
void replace_placeholders(std::string& text, std::string_view placeholder, std::vector<std::string>& nonces) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    nonces.push_back(fresh_nonce());
    text.replace(at, placeholder.size(), nonces.back());
    // The search resumes behind the inserted number, so replaced text is not scanned again.
    at += nonces.back().size();
  }
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    // The last word has no blank after it; the npos is then clamped to the text's end.
    std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

// Both arguments are kept by reference and must outlive the server.
PageServer::PageServer(const context::AssetSource& assets, const context::SecuritySettings& security)
    : assets_(assets), security_(security) {}

std::string PageServer::request_path_key(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The trailing slash goes before decoding and the leading one after it, so an escaped "%2F" at
  // the end stays part of the key.
  std::string decoded = percent_decode_lossy(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  return decoded.empty() ? "index.html" : decoded;
}

std::optional<PageResponse> PageServer::serve(std::string_view request_path) const {
  const std::string path = request_path_key(request_path);
  // "docs" tries /docs, /docs.html, /docs/index.html and then /index.html. An unknown path
  // therefore gets the index page, and the result is empty only when that is absent too.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    const std::string key = "/" + candidate;
    auto bytes = assets_.get(key);  // absent and undecodable alike move on
    if (!bytes) continue;
    // Braced initializers run left to right, so the type is read from the bytes before they are
    // moved away.
    PageResponse response{key, content_type(path, bytes->bytes()), std::move(*bytes), std::nullopt};
    if (ends_with(key, ".html") && !security_.content_security_policy.empty()) {
      // In this mode the body stays untouched as well, placeholders included.
      if (security_.keep_policy_unmodified) {
        response.content_security_policy = security_.content_security_policy;
      } else {
        std::string text = valid_utf8(response.body.text());
        std::vector<std::string> script_nonces, style_nonces;
        replace_placeholders(text, script_nonce_placeholder, script_nonces);
        replace_placeholders(text, style_nonce_placeholder, style_nonces);
        response.body.assign(text);
        // Must follow both replacements, which collect the numbers that the policy has to name.
        response.content_security_policy = compose_policy(key, script_nonces, style_nonces);
      }
    }
    return response;
  }
  return std::nullopt;
}

std::string PageServer::content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (!ends_with(path, ".svg") && !bytes.empty()) {
    gboolean uncertain = FALSE;
    g_autofree gchar* guessed =
        g_content_type_guess(nullptr, bytes.data(), std::min(bytes.size(), sniff_length), &uncertain);
    g_autofree gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    const std::string type = mime ? mime : "";
    // A text subtype is a guess from the words inside (scripts pass for MATLAB); of text only HTML has a signature.
    const bool text = type.rfind("text/", 0) == 0 && type != "text/html";
    if (!uncertain && !type.empty() && !text && type != "application/octet-stream") return type;
  }
  static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
      {".js", "text/javascript"},    {".mjs", "text/javascript"}, {".css", "text/css"},
      {".html", "text/html"},        {".htm", "text/html"},       {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},       {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},      {".woff2", "font/woff2"},
  };
  // Reached for SVG, empty bodies and inconclusive signatures. The match is case-sensitive, so
  // ".PNG" is not found here.
  for (const auto& [extension, type] : by_extension)
    if (ends_with(path, extension)) return std::string(type);
  return "application/octet-stream";
}

std::string PageServer::compose_policy(std::string_view key, const std::vector<std::string>& script_nonces,
                                       const std::vector<std::string>& style_nonces) const {
  std::vector<std::string> script_sources, style_sources;
  for (const auto& nonce : script_nonces) script_sources.push_back("'nonce-" + nonce + "'");
  for (const auto& nonce : style_nonces) style_sources.push_back("'nonce-" + nonce + "'");
  for (const auto& entry : assets_.csp_hashes(key))
    (entry.kind == context::CspHashKind::script ? script_sources : style_sources).emplace_back(entry.source);

  struct Directive {
    std::string name;
    std::vector<std::string> values;
  };
  std::vector<Directive> directives;
  for (std::string_view rest = security_.content_security_policy; !rest.empty();) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    auto words = split_words(rest.substr(0, end));
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    // Skips empty pieces, such as the one between two semicolons.
    if (words.empty()) continue;
    directives.push_back({std::string(words[0]), std::vector<std::string>(words.begin() + 1, words.end())});
  }
  // Adds sources to the first directive of that name, or creates it. With "default-src 'self'" and
  // script nonce 7, the result is "default-src 'self'; script-src 'self' 'nonce-7'". A new
  // script-src replaces the default-src fallback for scripts, so 'self' is added to keep the
  // page's own files loading. With no sources the policy is left alone.
  auto extend = [&](const std::string& name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{name, {}});
    if (std::find(it->values.begin(), it->values.end(), "'self'") == it->values.end()) it->values.push_back("'self'");
    it->values.insert(it->values.end(), sources.begin(), sources.end());
  };
  extend("script-src", script_sources);
  extend("style-src", style_sources);

  std::string header;
  for (const auto& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const auto& value : directive.values) header += " " + value;
  }
  return header;
}

}  // namespace shell
