#pragma once
// Answers the web view's requests on our scheme from the asset table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "context/config.hpp"

namespace shell {

inline constexpr const char* page_scheme = "omr";
inline constexpr const char* page_host = "localhost";

// Placeholders a page may hold; each one is replaced by a fresh number per response.
inline constexpr std::string_view script_nonce_placeholder = "__OMR_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__OMR_STYLE_NONCE__";

struct PageResponse {
  std::string key;  // the table key that answered
  std::string content_type;
  context::AssetBytes body;
  std::optional<std::string> content_security_policy;  // HTML only
};

class PageServer {
 public:
  PageServer(const context::AssetSource& assets, const context::SecuritySettings& security);

  // Nothing when no candidate answers; the caller fails the request.
  std::optional<PageResponse> serve(std::string_view request_path) const;

  // "/a/b/" → "a/b", percent-decoded with invalid UTF-8 replaced; "" → "index.html".
  static std::string request_path_key(std::string_view request_path);
  // By the bytes' signature unless it is plain text (never for ".svg"), else by the path's extension.
  static std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes);
  // The configured policy with the key's hashes and the given nonces added.
  std::string compose_policy(std::string_view key, const std::vector<std::string>& script_nonces = {},
                             const std::vector<std::string>& style_nonces = {}) const;

 private:
  const context::AssetSource& assets_;
  const context::SecuritySettings& security_;
};

}  // namespace shell
