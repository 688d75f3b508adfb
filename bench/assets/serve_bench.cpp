// Serving the largest page asset through the page server against a bare libbrotli decode of the same
// stream, side by side in one run; then the build-time cost of compressing the whole page.
// Run: build-test/bench/assets/bench_assets [DIST_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <brotli/decode.h>

#include "asset_build.hpp"
#include "page_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dist = argc > 1 ? argv[1] : WEB_DIST_DIR;
  std::vector<context::build::SourceFile> files;
  std::size_t plain_total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) {
      files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(), read_file(entry.path()), {}});
      plain_total += files.back().plain.size();
    }

  // Build-time cost: the whole page compressed once, one file after another.
  auto start = Clock::now();
  std::size_t stored_total = 0;
  for (auto& file : files) stored_total += (file.stored = context::build::compress_asset(file.plain)).size();
  const double compress_ms = since(start);
  std::printf("compressing the page (%zu files, %.2f MB → %.2f MB, quality %d, window %d bits): %.0f ms\n", files.size(),
              plain_total / 1e6, stored_total / 1e6, context::build::brotli_quality, context::build::brotli_window_bits,
              compress_ms);

  // The largest script; until the page carries the engraving chunk, the module it will carry stands in.
  auto largest = std::max_element(files.begin(), files.end(),
                                  [](const auto& a, const auto& b) { return a.plain.size() < b.plain.size(); });
  std::string key = largest != files.end() ? largest->key : "";
  if (largest == files.end() || largest->plain.size() < (1u << 20)) {
    key = "/assets/ResultView-fixture.js";
    context::build::SourceFile chunk{key, read_file(FALLBACK_CHUNK), {}};
    start = Clock::now();
    chunk.stored = context::build::compress_asset(chunk.plain);
    std::printf("compressing the stand-in chunk %s (%.2f MB → %.2f MB): %.0f ms\n", FALLBACK_CHUNK,
                chunk.plain.size() / 1e6, chunk.stored.size() / 1e6, since(start));
    files.push_back(std::move(chunk));
  }
  const context::build::AssetTableImage image(std::move(files));
  const context::CompiledAssetTable table(image.data());
  const context::AssetEntry* entry = table.find(key);
  context::SecuritySettings security;
  security.content_security_policy = "default-src 'self'";
  const shell::PageServer server(table, security);

  const std::size_t plain_size = table.get(key)->size();
  std::vector<double> bare, served;
  for (int round = 0; round < 25; ++round) {
    start = Clock::now();
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[plain_size]);
    std::size_t out_size = plain_size;
    if (BrotliDecoderDecompress(entry->stored_size, entry->stored, &out_size, out.get()) != BROTLI_DECODER_RESULT_SUCCESS)
      return 1;
    bare.push_back(since(start));
    out.reset();

    start = Clock::now();
    auto response = server.serve(key);
    if (!response || response->body.size() != plain_size) return 1;
    served.push_back(since(start));
  }
  const double bare_ms = median(bare), served_ms = median(served);
  std::printf("largest asset %s: %.2f MB stored, %.2f MB plain\n", key.c_str(), entry->stored_size / 1e6, plain_size / 1e6);
  std::printf("bare libbrotli decode: %.2f ms (median of %zu)\n", bare_ms, bare.size());
  std::printf("page server:           %.2f ms (median of %zu)\n", served_ms, served.size());
  std::printf("ratio served / bare:   %.3f (target ≤ 1.10)\n", served_ms / bare_ms);
  return 0;
}
