#pragma once
// Build-side half of the asset table: compression, script hashes, the perfect hash and a complete
// table laid out in memory. The generator writes such a table as C++; tests and benchmarks use it directly.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"

namespace context::build {

// Quality 11 with a 4 MiB window: the smallest streams; a larger window gains under 0.1 %
// on the biggest chunk while the decoder's ring buffer grows fourfold.
inline constexpr int brotli_quality = 11;
inline constexpr int brotli_window_bits = 22;

std::string compress_asset(std::string_view plain);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string script_hash_source(std::string_view bytes);

// Hash sources of the inline <script> elements of an HTML page (those without a src attribute).
std::vector<std::string> inline_script_hashes(std::string_view html);

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;      // the slot of keys[i]
};

// A minimal perfect hash over distinct keys (slots == keys).
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

struct SourceFile {
  std::string key;     // "/" + relative path
  std::string plain;   // the file's bytes
  std::string stored;  // its Brotli stream; compressed from `plain` when left empty
};

// A complete table owning its bytes; `data()` is what the runtime reads.
class AssetTableImage {
 public:
  explicit AssetTableImage(std::vector<SourceFile> files);
  AssetTableImage(const AssetTableImage&) = delete;
  AssetTableImage& operator=(const AssetTableImage&) = delete;

  const AssetTableData& data() const { return data_; }
  // Files in slot order, with their stored streams.
  const std::vector<SourceFile>& slots() const { return files_; }
  const std::vector<std::string>& script_hashes() const { return script_sources_; }
  // Per-page hash sources for slot i, or null.
  const std::vector<std::string>* page_hashes(std::size_t slot) const;

 private:
  std::vector<SourceFile> files_;
  std::vector<std::string> script_sources_;
  std::vector<std::unique_ptr<std::vector<std::string>>> page_sources_;  // per slot, null unless HTML
  std::vector<CspHashEntry> script_entries_;
  std::vector<std::vector<CspHashEntry>> page_entries_;
  std::vector<PageHashes> pages_;
  std::vector<AssetEntry> entries_;
  PerfectHash hash_;
  AssetTableData data_;
};

}  // namespace context::build
