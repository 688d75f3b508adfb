/*
 * Turns source files into a finished asset table in memory. Each file is compressed unless it
 * brings its stream, scripts are hashed for the content security policy, and a perfect hash gives
 * each key a slot of its own. The files are then moved into slot order and the table's entries are
 * built as pointers into the image's own vectors. That makes the order of steps binding: a vector
 * must be complete before pointers into it are taken.
 */
#include "asset_build.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

#include <brotli/encode.h>
#include <glib.h>
#include <openssl/sha.h>

namespace context::build {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Folds ASCII byte by byte, so the length stays the same and offsets found in the copy also fit
// the original.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// Tries to place every bucket, biggest first, for one seed.
bool place(const std::vector<std::uint64_t>& hashes, PerfectHash& out) {
  const std::size_t n = hashes.size();
  const std::size_t bucket_count = out.displacements.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[asset_bucket(hashes[i], bucket_count)].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Big buckets are hardest to fit and go first, while most slots are free. The stable sort keeps
  // equal sizes in index order, so the same keys give the same table.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    const auto& keys = buckets[b];
    // The buckets are sorted by size, so the rest are empty too and keep displacement 0.
    if (keys.empty()) break;
    bool placed = false;
    // Looks for one displacement that sends all keys of the bucket to free slots, giving up after
    // 1048576 tries.
    for (std::uint32_t d = 0; d < (1u << 20) && !placed; ++d) {
      slots.clear();
      placed = true;
      for (std::size_t k : keys) {
        std::size_t slot = asset_slot(hashes[k], d, n);
        // A slot may clash with an earlier bucket or with another key of this one. `taken` is
        // marked after the whole bucket fits, so a failed try leaves nothing to undo.
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
          placed = false;
          break;
        }
        slots.push_back(slot);
      }
      if (placed) {
        out.displacements[b] = d;
        for (std::size_t j = 0; j < keys.size(); ++j) {
          taken[slots[j]] = true;
          out.slot_of_key[keys[j]] = slots[j];
        }
      }
    }
    // Displacements already written stay behind; the caller resets them before trying the next
    // seed.
    if (!placed) return false;
  }
  return true;
}

}  // namespace

std::string compress_asset(std::string_view plain) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::runtime_error("brotli: out of memory");
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, brotli_quality);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, brotli_window_bits);
  // The hint is a 32-bit value, so the size is capped at 2^30 before the cast.
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(std::min<std::size_t>(plain.size(), 1u << 30)));
  // Room for the worst case, so that a single finishing call can write the whole stream.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t available_in = plain.size(), available_out = out.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  const bool ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                              &next_out, nullptr) &&
                  BrotliEncoderIsFinished(state);
  // Destroyed before the result is tested, so the failing path frees it as well.
  BrotliEncoderDestroyInstance(state);
  if (!ok) throw std::runtime_error("brotli compression failed");
  // available_out now counts the unused bytes: 300 left of 1000 means a stream of 700.
  out.resize(out.size() - available_out);
  return out;
}

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  g_autofree gchar* base64 = g_base64_encode(digest, sizeof digest);
  return std::string("'sha256-") + base64 + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  // Tags are searched in the folded copy, but the hash is taken from `html`, because it must cover
  // the script's exact bytes.
  const std::string folded = lower(html);
  for (std::size_t at = folded.find("<script"); at != std::string::npos; at = folded.find("<script", at + 1)) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    // The blank in front keeps "data-src=" from counting as "src=".
    auto has = [&](std::string_view attribute) {
      for (char blank : {' ', '\t', '\n'})
        if (tag.find(std::string(1, blank) + std::string(attribute) + "=") != std::string_view::npos) return true;
      return false;
    };
    // External scripts need no hash, and those with a nonce placeholder get a nonce instead.
    if (!has("src") && !has("nonce")) hashes.push_back(script_hash_source(html.substr(tag_end + 1, close - tag_end - 1)));
    // Resuming at the closing tag skips the script's body, so a "<script" inside its text is not
    // taken for another element.
    at = close;
  }
  return hashes;
}

// The keys must be distinct: equal keys hash alike under any seed and the loop would not end. No
// keys give an empty result without buckets.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash out;
  const std::size_t n = keys.size();
  if (n == 0) return out;
  std::vector<std::uint64_t> hashes(n);
  for (std::uint64_t seed = 1;; ++seed) {
    for (std::size_t i = 0; i < n; ++i) hashes[i] = asset_key_hash(keys[i], seed);
    std::vector<std::uint64_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;  // distinct keys, equal hashes
    out.seed = seed;
    // One bucket for every three keys, rounded up: 7 keys get 3 buckets. Both vectors are reset
    // for each seed that gets this far.
    out.displacements.assign((n + 2) / 3, 0);
    out.slot_of_key.assign(n, 0);
    if (place(hashes, out)) return out;
  }
}

AssetTableImage::AssetTableImage(std::vector<SourceFile> files) {
  std::set<std::string_view> seen;
  for (const auto& file : files)
    if (!seen.insert(file.key).second) throw std::invalid_argument("duplicate asset key " + file.key);

  // Script hashes in the order the files were given; the slots follow the hash.
  for (auto& file : files) {
    if (file.stored.empty()) file.stored = compress_asset(file.plain);
    if (ends_with(file.key, ".js")) script_sources_.push_back(script_hash_source(file.plain));
  }
  std::vector<std::string> keys;
  for (const auto& file : files) keys.push_back(file.key);
  hash_ = build_perfect_hash(keys);
  files_.resize(files.size());
  // slot_of_key follows the order in which the files were given, so the keys had to be collected
  // before this move. From here on, index i means slot i.
  for (std::size_t i = 0; i < files.size(); ++i) files_[hash_.slot_of_key[i]] = std::move(files[i]);

  page_sources_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (ends_with(files_[i].key, ".html"))
      page_sources_[i] = std::make_unique<std::vector<std::string>>(inline_script_hashes(files_[i].plain));

  for (const auto& source : script_sources_) script_entries_.push_back({CspHashKind::script, source});
  page_entries_.resize(files_.size());
  // Sized in advance, because the entries below keep the addresses of these elements.
  pages_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!page_sources_[i]) continue;
    for (const auto& source : *page_sources_[i]) page_entries_[i].push_back({CspHashKind::script, source});
    // The pointer is taken once the page's list is full; adding to it later could move its
    // elements.
    pages_[i] = {page_entries_[i].data(), page_entries_[i].size()};
  }
  for (std::size_t i = 0; i < files_.size(); ++i)
    entries_.push_back({files_[i].key, reinterpret_cast<const std::uint8_t*>(files_[i].stored.data()),
                        files_[i].stored.size(), page_sources_[i] ? &pages_[i] : nullptr});
  // Comes last, since it records the addresses and sizes of vectors that must not change
  // afterwards.
  data_ = {hash_.seed,     hash_.displacements.data(), hash_.displacements.size(), entries_.data(),
           entries_.size(), script_entries_.data(),     script_entries_.size()};
}

// `slot` must be below the number of files. An HTML page without inline scripts gives an empty
// list, not null.
const std::vector<std::string>* AssetTableImage::page_hashes(std::size_t slot) const {
  return page_sources_[slot].get();
}

}  // namespace context::build
