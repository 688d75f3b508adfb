#pragma once
// The asset interface through which the shell serves the page.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

enum class CspHashKind { script, style };

struct CspHashEntry {
  CspHashKind kind;
  std::string_view source;  // "'sha256-…'"
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Set-up with the application: nothing for the compiled-in table.
  virtual void setup() {}
  // Decompressed bytes, or nothing when the key is absent or its stream does not decode.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every (key, stored bytes) pair in table order.
  virtual void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const = 0;
  // Global script hashes, then the per-page list of that key.
  virtual std::vector<CspHashEntry> csp_hashes(std::string_view key) const = 0;
};

}  // namespace context
