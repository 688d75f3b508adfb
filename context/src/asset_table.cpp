/*
 * Finds compiled-in assets by key and unpacks their Brotli streams into a growable buffer from the
 * C heap. A lookup hashes the key with the table's seed, reads the displacement of the key's
 * bucket and lands on one slot, where comparing the stored key decides between hit and miss.
 * Fetching an asset runs that lookup and then the decompressor, while script hashes come straight
 * from the entry. The table reads through the pointers in its data, so what they point at must
 * outlive it.
 */
#include "context/asset_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <brotli/decode.h>


namespace context {

AssetBytes::AssetBytes(std::size_t capacity) { reserve(capacity); }

AssetBytes::AssetBytes(AssetBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

AssetBytes& AssetBytes::operator=(AssetBytes&& other) noexcept {
  // Without this test a self-move would free the block and then keep using it.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

AssetBytes::~AssetBytes() { std::free(data_); }

void AssetBytes::reserve(std::size_t capacity) {
  // A request for zero bytes also ends here, so realloc is not called with size zero.
  if (capacity <= capacity_) return;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
  // A failed realloc leaves the old block alone, so data_ must not be overwritten before this
  // test.
  if (!grown) throw std::bad_alloc();
  data_ = grown;
  capacity_ = capacity;
}

void AssetBytes::append(const std::uint8_t* bytes, std::size_t count) {
  // data_ may still be null here, and memcpy must not get a null pointer even for zero bytes.
  if (count == 0) return;
  // Doubling keeps repeated appends cheap: with 90 of 100 bytes used, adding 20 reserves max(110,
  // 200) = 200. `bytes` must not point into this buffer, since growing may move it.
  if (size_ + count > capacity_) reserve(std::max(size_ + count, capacity_ * 2));
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

void AssetBytes::assign(std::string_view text) {
  size_ = 0;
  append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The caller takes over the block and must give it to std::free; this object is left empty and can
// be filled again.
std::uint8_t* AssetBytes::release() {
  size_ = capacity_ = 0;
  return std::exchange(data_, nullptr);
}

std::optional<AssetBytes> decompress_asset(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::bad_alloc();
  AssetBytes plain(std::max<std::size_t>(stored.size(), 1));
  std::uint8_t in_buffer[4096];
  std::uint8_t out_buffer[4096];
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer;
  // This starting value makes the first pass load input before the decoder runs.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // When the decoder stopped for lack of output space, the refill is skipped and it goes on with
    // the input it has left. A stream of 10000 bytes is loaded as 4096, 4096 and 1808.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stored.size()) break;  // the stream ends early
      available_in = std::min(sizeof in_buffer, stored.size() - offset);
      std::memcpy(in_buffer, stored.data() + offset, available_in);
      offset += available_in;
      next_in = in_buffer;
    }
    std::size_t available_out = sizeof out_buffer;
    std::uint8_t* next_out = out_buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.append(out_buffer, static_cast<std::size_t>(next_out - out_buffer));
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream make it as unreadable as a broken one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || offset != stored.size()) return std::nullopt;
  return plain;
}

const AssetEntry* CompiledAssetTable::find(std::string_view key) const {
  if (data_.entry_count == 0) return nullptr;
  const std::uint64_t hash = asset_key_hash(key, data_.seed);
  const std::uint32_t displacement = data_.displacements[asset_bucket(hash, data_.bucket_count)];
  const AssetEntry& entry = data_.entries[asset_slot(hash, displacement, data_.entry_count)];
  // An unknown key lands on some slot too, so this comparison is what turns it away.
  return entry.key == key ? &entry : nullptr;
}

// Nothing for an unknown key or an entry without a page; a page without hashes gives an empty
// span.
std::optional<std::span<const CspHashEntry>> CompiledAssetTable::page_hashes(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry || !entry->page) return std::nullopt;
  return std::span<const CspHashEntry>(entry->page->entries, entry->page->count);
}

// A missing key and an unreadable stream both give nothing.
std::optional<AssetBytes> CompiledAssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress_asset({entry->stored, entry->stored_size});
}

// Visits in slot order and hands over the stored, still compressed bytes.
void CompiledAssetTable::for_each(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  for (std::size_t i = 0; i < data_.entry_count; ++i)
    visit(data_.entries[i].key, {data_.entries[i].stored, data_.entries[i].stored_size});
}

std::vector<CspHashEntry> CompiledAssetTable::csp_hashes(std::string_view key) const {
  std::vector<CspHashEntry> hashes(data_.script_hashes, data_.script_hashes + data_.script_hash_count);
  if (auto page = page_hashes(key)) hashes.insert(hashes.end(), page->begin(), page->end());
  return hashes;
}

}  // namespace context
