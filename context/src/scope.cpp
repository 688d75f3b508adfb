/*
 * Parses the text of scope entries into typed form: paths split from their base directory, and URL
 * patterns broken into lower-case scheme and host, port and path.
 */
#include "context/scope.hpp"

#include <glib.h>

namespace context {
namespace {

std::string lower(const char* text) {
  // A URL part that is absent arrives as null and becomes an empty string.
  if (!text) return {};
  g_autofree gchar* down = g_ascii_strdown(text, -1);
  return down;
}

}  // namespace

BasedPath based_path(std::string_view text) {
  for (auto base : {BaseDirectory::app_data, BaseDirectory::temp, BaseDirectory::download, BaseDirectory::document,
                    BaseDirectory::resource}) {
    std::string_view name = base_directory_variable(base);
    if (!text.starts_with(name)) continue;
    std::string_view rest = text.substr(name.size());
    if (rest.empty() || rest.front() == '/') return {base, std::string(rest)};
  }
  return {std::nullopt, std::string(text)};
}

std::optional<UrlPattern> url_pattern(std::string_view text) {
  // The flags the HTTP stack parses with, so the host judged is the host connected to.
  constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH |
                                                G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT |
                                                G_URI_FLAGS_SCHEME_NORMALIZE);
  // The view need not end in a zero byte, hence the string copy for GLib.
  g_autoptr(GUri) uri = g_uri_parse(std::string(text).c_str(), flags, nullptr);
  if (!uri || !g_uri_get_host(uri)) return std::nullopt;
  return UrlPattern{lower(g_uri_get_scheme(uri)), lower(g_uri_get_host(uri)), g_uri_get_port(uri),
                    g_uri_get_path(uri)};
}

// `other` must be a different object, as a vector cannot insert a range of its own elements.
void ScopeEntries::append(const ScopeEntries& other) {
  paths.insert(paths.end(), other.paths.begin(), other.paths.end());
  programs.insert(programs.end(), other.programs.begin(), other.programs.end());
  urls.insert(urls.end(), other.urls.begin(), other.urls.end());
}

}  // namespace context
