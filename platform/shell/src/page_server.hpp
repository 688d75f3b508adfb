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

struct PageResponse {
  std::string key;  // the table key that answered
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;
};

class PageServer {
 public:
  PageServer(const context::AssetSource& assets, const context::SecuritySettings& security);

  // Nothing when no candidate is found.
  std::optional<PageResponse> serve(std::string_view request_path) const;

  // "/a/b/" → "a/b" percent-decoded; "" → "index.html".
  static std::string request_key(std::string_view request_path);
  static std::string content_type(std::string_view path, const std::vector<std::uint8_t>& bytes);
  std::string compose_policy(std::string_view key) const;

 private:
  const context::AssetSource& assets_;
  const context::SecuritySettings& security_;
};

}  // namespace shell
