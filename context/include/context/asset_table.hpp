#pragma once
// The compiled asset table: Brotli streams under exact keys, found through a minimal perfect hash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/assets.hpp"

namespace context {

// The hash the generator and the lookup share. A key is hashed once; its bucket's displacement
// then picks its slot with integer mixing only.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return mix64(h ^ key.size());
}

constexpr std::size_t asset_bucket(std::uint64_t hash, std::size_t bucket_count) {
  return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

constexpr std::size_t asset_slot(std::uint64_t hash, std::uint32_t displacement, std::size_t slot_count) {
  return static_cast<std::size_t>(mix64(hash + (displacement + 1) * 0x9e3779b97f4a7c15ull) % slot_count);
}

// The script hashes that apply to one HTML page alone.
struct PageHashes {
  const CspHashEntry* entries;
  std::size_t count;
};

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* stored;
  std::size_t stored_size;
  const PageHashes* page;  // null unless the key is an HTML page
};

// A view of a complete table: entries in slot order, one displacement per bucket.
struct AssetTableData {
  std::uint64_t seed = 0;
  const std::uint32_t* displacements = nullptr;
  std::size_t bucket_count = 0;
  const AssetEntry* entries = nullptr;
  std::size_t entry_count = 0;
  const CspHashEntry* script_hashes = nullptr;
  std::size_t script_hash_count = 0;
};

// Decompresses one complete Brotli stream afresh; nothing when it does not decode.
std::optional<AssetBytes> decompress_asset(std::span<const std::uint8_t> stored);

class CompiledAssetTable final : public AssetSource {
 public:
  explicit CompiledAssetTable(const AssetTableData& data) : data_(data) {}

  // Exact lookup: one hash of the key, one key comparison, no allocation.
  const AssetEntry* find(std::string_view key) const;
  // The per-page list of an HTML key; nothing when the key has none.
  std::optional<std::span<const CspHashEntry>> page_hashes(std::string_view key) const;

  std::optional<AssetBytes> get(std::string_view key) const override;
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  std::vector<CspHashEntry> csp_hashes(std::string_view key) const override;

 private:
  AssetTableData data_;
};

// The table the build compiled in.
const AssetTableData& embedded_asset_data();

}  // namespace context
