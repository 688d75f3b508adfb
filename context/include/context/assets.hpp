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

// The bytes of one decompressed asset in one malloc block. It grows with realloc, so a large block
// moves by remapping its pages instead of copying and touching them again.
class AssetBytes {
 public:
  AssetBytes() = default;
  explicit AssetBytes(std::size_t capacity);
  AssetBytes(AssetBytes&& other) noexcept;
  AssetBytes& operator=(AssetBytes&& other) noexcept;
  AssetBytes(const AssetBytes&) = delete;
  AssetBytes& operator=(const AssetBytes&) = delete;
  ~AssetBytes();

  void append(const std::uint8_t* bytes, std::size_t count);
  void assign(std::string_view text);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Hands the block over; the caller frees it with free().
  std::uint8_t* release();

  friend bool operator==(const AssetBytes& a, const AssetBytes& b) { return a.text() == b.text(); }

 private:
  void reserve(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Set-up with the application: nothing for the compiled-in table.
  virtual void setup() {}
  // Decompressed bytes, or nothing when the key is absent or its stream does not decode.
  virtual std::optional<AssetBytes> get(std::string_view key) const = 0;
  // Every (key, stored bytes) pair in table order.
  virtual void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const = 0;
  // Global script hashes, then the per-page list of that key.
  virtual std::vector<CspHashEntry> csp_hashes(std::string_view key) const = 0;
};

}  // namespace context
