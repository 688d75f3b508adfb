#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "context/application_context.hpp"
#include "context/embedded_table.hpp"

namespace context {
namespace {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());
  std::uint8_t in_buffer[4096];
  std::uint8_t out_buffer[4096];
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stored.size()) break;
      available_in = std::min(sizeof in_buffer, stored.size() - offset);
      std::memcpy(in_buffer, stored.data() + offset, available_in);
      offset += available_in;
      next_in = in_buffer;
    }
    std::size_t available_out = sizeof out_buffer;
    std::uint8_t* next_out = out_buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), out_buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return plain;
}

class EmbeddedAssets final : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    const auto* begin = generated::entries;
    const auto* end = generated::entries + generated::entry_count;
    const auto* hit = std::lower_bound(begin, end, key, [](const generated::EmbeddedEntry& e, std::string_view k) {
      return std::string_view(e.key) < k;
    });
    if (hit == end || std::string_view(hit->key) != key) return std::nullopt;
    return decompress({hit->begin, static_cast<std::size_t>(hit->end - hit->begin)});
  }

  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
    for (std::size_t i = 0; i < generated::entry_count; ++i) {
      const auto& e = generated::entries[i];
      visit(e.key, {e.begin, static_cast<std::size_t>(e.end - e.begin)});
    }
  }

  std::vector<CspHashEntry> csp_hashes(std::string_view) const override {
    std::vector<CspHashEntry> hashes;
    for (std::size_t i = 0; i < generated::script_hash_count; ++i)
      hashes.push_back({CspHashKind::script, generated::script_hashes[i]});
    return hashes;
  }
};

}  // namespace

std::unique_ptr<AssetSource> embedded_assets() { return std::make_unique<EmbeddedAssets>(); }

}  // namespace context
