// The asset table: the generator's perfect hash against the runtime lookup, the streams, and the real
// table compiled from the page's build output.
#include "context/asset_table.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "asset_build.hpp"
#include "context/application_context.hpp"

namespace {

namespace fs = std::filesystem;
using context::build::AssetTableImage;
using context::build::SourceFile;

// A file that cannot be opened reads as an empty string, so the failure shows up in the caller's
// comparison and not here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string text(const context::AssetBytes& bytes) { return std::string(bytes.text()); }

TEST(AssetTable, EveryKeyFindsItsOwnSlotAndNearMissesFindNothing) {
  // The small counts cover the edges of building the hash, from no key at all upwards; 2000 gives
  // it enough keys to collide.
  for (std::size_t count : {0u, 1u, 2u, 3u, 10u, 97u, 2000u}) {
    std::vector<SourceFile> files;
    for (std::size_t i = 0; i < count; ++i) files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", "", "x"});
    const AssetTableImage image(std::move(files));
    const context::CompiledAssetTable table(image.data());
    // Collects the addresses of the entries found: if two keys ended in one slot, the set would be
    // smaller than count.
    std::set<const context::AssetEntry*> seen;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = "/assets/chunk-" + std::to_string(i) + ".js";
      const auto* entry = table.find(key);
      ASSERT_NE(entry, nullptr) << key << " of " << count;
      EXPECT_EQ(entry->key, key);
      seen.insert(entry);
      // A perfect hash sends an unknown text to some slot as well, so find has to compare the
      // stored key before it answers. For /assets/chunk-0.js the misses are /assets/chunk-0.jsx,
      // /assets/chunk-0.j, /ASSETS/chunk-0.js and /assets/chunk-0.js/; substr(7) cuts off the
      // seven characters of "/assets".
      for (const std::string& miss : {key + "x", key.substr(0, key.size() - 1), "/ASSETS" + key.substr(7), key + "/"})
        EXPECT_EQ(table.find(miss), nullptr) << miss;
    }
    EXPECT_EQ(seen.size(), count);
    // With a count of 0 the loop above does nothing, so this is the lookup that tries the empty
    // table.
    EXPECT_EQ(table.find(""), nullptr);
  }
}

TEST(AssetTable, StreamsThatDoNotDecodeCompletelyAreAbsent) {
  const std::string plain(20000, 'a');
  const std::string good = context::build::compress_asset(plain);
  const std::pair<const char*, std::string> cases[] = {
      {"intact", good},
      {"truncated", good.substr(0, good.size() / 2)},
      {"trailing bytes", good + "zz"},
      {"garbage", "not a brotli stream at all"},
  };
  // Only the intact stream may give a value. Input left over after the end of the stream counts as
  // a failure just like an early end, so a caller gets the whole asset or nothing.
  for (const auto& [name, stored] : cases) {
    auto decoded = context::decompress_asset({reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()});
    EXPECT_EQ(decoded.has_value(), std::string(name) == "intact") << name;
    if (decoded) EXPECT_EQ(text(*decoded), plain);
  }
  // Bigger than both 4096-byte buffers many times over, and an empty file.
  for (const std::string& bytes : {std::string(), std::string(300000, 'q') + "end"}) {
    const std::string stored = context::build::compress_asset(bytes);
    auto decoded = context::decompress_asset({reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()});
    // For the empty file this tells the two outcomes apart: it must decode to a value that holds
    // no bytes, not to an absent one.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text(*decoded), bytes);
  }
}

TEST(AssetTable, ScriptHashesAreGlobalAndPagesHoldTheirInlineScripts) {
  const std::string page = "<html><script type=\"module\" src=\"/a.js\"></script><SCRIPT>go()</SCRIPT>"
                           "<script nonce=\"__OMR_SCRIPT_NONCE__\">later()</script></html>";
  const AssetTableImage image({{"/index.html", "<p>no scripts</p>", {}},
                               {"/inline.html", page, {}},
                               {"/a.js", "a()", {}},
                               {"/s.css", "p{}", {}},
                               {"/b.js", "b()", {}}});
  const context::CompiledAssetTable table(image.data());
  const std::string a = context::build::script_hash_source("a()"), b = context::build::script_hash_source("b()");
  // Eight characters of 'sha256- with its opening quote, 44 of base64 for a 32-byte digest and the
  // closing quote: 8 + 44 + 1 = 53.
  EXPECT_EQ(a.size(), 53u);
  EXPECT_EQ(a.substr(0, 8), "'sha256-");

  auto sources = [&](std::string_view key) {
    std::vector<std::string> out;
    for (const auto& entry : table.csp_hashes(key)) out.emplace_back(entry.source);
    return out;
  };
  // The hashes of the script files a() and b() come back for whatever key is asked, even that of a
  // script; the style sheet adds none.
  EXPECT_EQ(sources("/index.html"), (std::vector<std::string>{a, b}));
  EXPECT_EQ(sources("/a.js"), (std::vector<std::string>{a, b}));
  // The page's own hash follows the global ones. Of its three script elements the first has a src
  // and the third carries the nonce placeholder, so only go() is hashed, and its upper-case tag
  // must still be recognised.
  EXPECT_EQ(sources("/inline.html"), (std::vector<std::string>{a, b, context::build::script_hash_source("go()")}));
  ASSERT_TRUE(table.page_hashes("/index.html"));
  // An empty list and an absent one differ: a page without inline scripts has an empty list, a
  // script file has none.
  EXPECT_TRUE(table.page_hashes("/index.html")->empty());
  EXPECT_FALSE(table.page_hashes("/a.js"));
}

TEST(EmbeddedAssetTable, HoldsEveryFileOfThePageWithItsScriptHash) {
  const fs::path dist = OMR_WEB_DIST_DIR;
  auto assets = context::embedded_assets();
  std::set<std::string> keys;
  assets->for_each([&](std::string_view key, std::span<const std::uint8_t>) { keys.emplace(key); });

  std::set<std::string> expected_keys, expected_hashes;
  std::size_t scripts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Keys are the path below the output directory with a leading slash, so index.html at the top
    // becomes /index.html.
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    expected_keys.insert(key);
    auto bytes = assets->get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(text(*bytes), read_file(entry.path())) << key;
    if (key.ends_with(".js")) {
      expected_hashes.insert(context::build::script_hash_source(text(*bytes)));
      ++scripts;
    }
  }
  // Equal sets rule out both a file missing from the table and an entry whose file is no longer in
  // the output.
  EXPECT_EQ(keys, expected_keys);
  EXPECT_TRUE(keys.count("/index.html"));

  // A set hides repeats, so the size check after it counts the entries themselves: two scripts
  // with the same content share a hash but must still give two entries.
  std::set<std::string> hashes;
  for (const auto& entry : assets->csp_hashes("/index.html")) {
    EXPECT_EQ(entry.kind, context::CspHashKind::script);
    hashes.emplace(entry.source);
  }
  EXPECT_EQ(hashes, expected_hashes);
  EXPECT_EQ(assets->csp_hashes("/index.html").size(), scripts);  // one per script, nothing of the page's own

  // A cast to a reference throws if embedded_assets() gave another kind of table, which fails the
  // test instead of skipping the checks below.
  const auto& table = dynamic_cast<const context::CompiledAssetTable&>(*assets);
  ASSERT_TRUE(table.page_hashes("/index.html"));
  EXPECT_TRUE(table.page_hashes("/index.html")->empty());
}

}  // namespace
