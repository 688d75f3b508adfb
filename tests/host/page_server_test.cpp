// The page server over a small table built in memory: request paths, fallbacks, types and the policy header.
#include "page_server.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "asset_build.hpp"

namespace {

using context::build::AssetTableImage;
using context::build::script_hash_source;

// Server installs this as the configured policy. Its script-src already names 'self', so a served
// page only gains the script hashes at the end of that directive.
const std::string policy =
    "default-src 'self' https:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: https:; connect-src 'self' https: ws: wss:";
const std::string index_page = "<!doctype html><html><body><div id=\"app\"></div></body></html>";
// The length is given because the bytes hold NULs: built from the bare literal, the string would
// stop after the first 8 bytes. The 29 are the 8 signature bytes, a 4-byte length, "IHDR" and 13
// bytes of header data.
const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 29);

// Built on the first call and kept until the program ends, so a table made over its data() cannot
// outlive it. The third field of a file stays empty except for broken.js, whose bytes there do not
// decode.
AssetTableImage& fixture() {
  static AssetTableImage image({
      {"/index.html", index_page, {}},
      {"/assets/x.js", "export const x = 1\n", {}},
      {"/assets/s.css", "body { color: red }\n", {}},
      {"/assets/a b.js", "export const spaced = 1\n", {}},
      {"/assets/\xEF\xBF\xBD.js", "export const replaced = 1\n", {}},
      {"/assets/broken.js", "never served", "this is no brotli stream"},
      {"/about.html", "<!doctype html><p>about</p>", {}},
      {"/docs/index.html", "<!doctype html><p>docs</p>", {}},
      {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}},
      {"/icon.bin", png, {}},
      {"/notes.png", "plain words", {}},
  });
  return image;
}

// Members are built in declaration order, so table and security must stay above server, which
// takes both. The policy is assigned after server is built, so the header tests rely on server
// still looking at this security object when it answers.
struct Server {
  context::CompiledAssetTable table{fixture().data()};
  context::SecuritySettings security;
  shell::PageServer server{table, security};
  Server() { security.content_security_policy = policy; }
};

TEST(PageServer, RequestPathsFindTheirKeys) {
  Server s;
  // Each pair is a request path and the key that must answer. "/docs/" loses its slash, has no
  // file of its own and ends at "/docs/index.html". "%20" decodes to a blank, and the lone byte
  // from "%FF" is not UTF-8, so it is looked up as U+FFFD. A path that finds nothing gets the
  // entry document.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets/x.js", "/assets/x.js"},
      {"/assets/missing.js", "/index.html"},
      {"/favicon.ico", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/a%20b.js", "/assets/a b.js"},
      {"/assets/%FF.js", "/assets/\xEF\xBF\xBD.js"},
      {"/assets/%zz.js", "/index.html"},
      {"/assets/x.js%00", "/index.html"},  // a NUL byte stays part of the path
      {"/assets/x.js//", "/index.html"},  // only one trailing "/" is dropped
      {"/ASSETS/X.JS", "/index.html"},
      {"/assets/broken.js", "/index.html"},  // a stream that does not decode counts as absent
  };
  for (const auto& [path, key] : cases) {
    auto response = s.server.serve(path);
    // ASSERT rather than EXPECT, because the next line dereferences the response.
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->key, key) << path;
  }
}

TEST(PageServer, WithoutAnEntryDocumentAMissingFileFails) {
  const AssetTableImage image(std::vector<context::build::SourceFile>{{"/assets/x.js", "x", {}}});
  const context::CompiledAssetTable table(image.data());
  context::SecuritySettings security;
  const shell::PageServer server(table, security);
  EXPECT_TRUE(server.serve("/assets/x.js"));
  // "/" stands for "/index.html", which this table lacks, so there is nothing to fall back to and
  // the response is empty.
  EXPECT_FALSE(server.serve("/"));
  EXPECT_FALSE(server.serve("/assets/y.js"));
}

TEST(PageServer, ContentTypeBySignatureThenByRequestedExtension) {
  Server s;
  // The type belongs to the bytes that are sent, not to the path asked for: "/icon.bin" holds PNG
  // bytes and is served as image/png.
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/x.js", "text/javascript"},
      {"/assets/s.css", "text/css"},
      {"/", "text/html"},
      {"/about", "text/html"},
      {"/favicon.ico", "text/html"},  // the entry document answers, and its bytes say HTML
      {"/logo.svg", "image/svg+xml"},
      {"/icon.bin", "image/png"},      // the signature wins over the extension
      {"/notes.png", "image/png"},     // plain text has no signature: the extension decides
  };
  // The response is dereferenced unchecked: with "/index.html" in the table, each of these paths
  // gets an answer.
  for (const auto& [path, type] : cases) EXPECT_EQ(s.server.serve(path)->content_type, type) << path;
}

TEST(PageServer, HtmlCarriesThePolicyWithEveryScriptHash) {
  Server s;
  std::string hashes;
  // Each source gets a leading blank, so the joined text can be put straight behind the last
  // script-src value.
  for (const auto& entry : s.table.csp_hashes("/index.html")) hashes += " " + std::string(entry.source);
  // Without this check an empty hash list would make the expected header equal to the plain
  // policy, and the test would prove nothing.
  ASSERT_NE(hashes, "");
  EXPECT_NE(hashes.find(script_hash_source("export const x = 1\n")), std::string::npos);
  const std::string expected =
      "default-src 'self' https:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'" + hashes +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: https:; connect-src 'self' https: ws: wss:";
  // "/favicon.ico" is here because the entry document answers it: the header follows the HTML that
  // is sent, not the requested name.
  for (const char* path : {"/", "/index.html", "/favicon.ico"})
    EXPECT_EQ(s.server.serve(path)->content_security_policy, expected) << path;
  for (const char* path : {"/assets/x.js", "/assets/s.css", "/logo.svg", "/icon.bin"})
    EXPECT_FALSE(s.server.serve(path)->content_security_policy) << path;

  // A page without nonce placeholders goes out byte for byte as it was stored, however often it is
  // asked for.
  auto first = s.server.serve("/"), second = s.server.serve("/");
  EXPECT_EQ(first->body, second->body);
  EXPECT_EQ(std::string(first->body.begin(), first->body.end()), index_page);
}

TEST(PageServer, PolicyCompositionCases) {
  // One image has a single script, so exactly one hash is expected; the other has only a
  // stylesheet, so there is no hash to add.
  const AssetTableImage with_scripts({{"/index.html", "<p>", {}}, {"/a.js", "a", {}}});
  const AssetTableImage without_scripts({{"/index.html", "<p>", {}}, {"/s.css", "p{}", {}}});
  const std::string a = script_hash_source("a");
  // The image is held by reference, so both images must be declared before the cases and outlive
  // them.
  struct Case {
    const char* name;
    const AssetTableImage& image;
    std::string policy;
    bool keep;
    std::string header;
  };
  // With " script-src  'self' ;; " the blanks shrink, the two empty directives vanish and 'self'
  // is not added twice, which leaves "script-src 'self'" and the hash. The last case has a script
  // hash available and still expects the policy untouched, because keep is set.
  const Case cases[] = {
      {"no script hashes: the policy as configured", without_scripts, policy, false, policy},
      {"'self' added when missing", with_scripts, "script-src 'unsafe-inline'; img-src data:", false,
       "script-src 'unsafe-inline' 'self' " + a + "; img-src data:"},
      {"script-src made when absent", with_scripts, "default-src 'none'", false,
       "default-src 'none'; script-src 'self' " + a},
      {"blanks and empty directives tidied", with_scripts, " script-src  'self' ;; ", false, "script-src 'self' " + a},
      {"kept unmodified on request", with_scripts, policy, true, policy},
  };
  for (const auto& c : cases) {
    const context::CompiledAssetTable table(c.image.data());
    context::SecuritySettings security;
    security.content_security_policy = c.policy;
    security.keep_policy_unmodified = c.keep;
    const shell::PageServer server(table, security);
    EXPECT_EQ(server.serve("/")->content_security_policy, c.header) << c.name;
  }
  // No policy configured: no header at all.
  const context::CompiledAssetTable table(with_scripts.data());
  context::SecuritySettings none;
  EXPECT_FALSE(shell::PageServer(table, none).serve("/")->content_security_policy);
}

TEST(PageServer, NoncePlaceholdersGetFreshNumbersPerResponse) {
  // Two script placeholders and one style placeholder, to show that each occurrence gets its own
  // number and that scripts and styles feed different directives.
  const std::string page = std::string("<script nonce=\"") + std::string(shell::script_nonce_placeholder) +
                           "\"></script><script nonce=\"" + std::string(shell::script_nonce_placeholder) +
                           "\"></script><style nonce=\"" + std::string(shell::style_nonce_placeholder) + "\"></style>";
  const AssetTableImage image(std::vector<context::build::SourceFile>{{"/index.html", page, {}}});
  const context::CompiledAssetTable table(image.data());
  context::SecuritySettings security;
  // style-src lacks 'self' on purpose: the expected header shows it added in front of the style
  // nonce, while script-src keeps the one it has.
  security.content_security_policy = "script-src 'self'; style-src 'unsafe-inline'";
  const shell::PageServer server(table, security);

  // Returns the first capture group of each match in text order, so the lists from body and header
  // can be compared directly.
  auto nonces_of = [](const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  };
  const std::regex in_body("nonce=\"([0-9]+)\""), in_header("'nonce-([0-9]+)'");
  std::vector<std::string> earlier;
  for (int round = 0; round < 2; ++round) {
    auto response = server.serve("/");
    const std::string body(response->body.begin(), response->body.end());
    // Refers into response, so it is valid only within this round.
    const std::string& header = *response->content_security_policy;
    const auto body_nonces = nonces_of(body, in_body);
    // The lines below index 0 to 2, so a wrong count has to end the test here.
    ASSERT_EQ(body_nonces.size(), 3u) << body;
    EXPECT_NE(body_nonces[0], body_nonces[1]);
    // The same numbers in the same order: both script nonces come first in the page and in the
    // policy, then the style nonce.
    EXPECT_EQ(nonces_of(header, in_header), body_nonces) << header;
    EXPECT_EQ(header, "script-src 'self' 'nonce-" + body_nonces[0] + "' 'nonce-" + body_nonces[1] +
                          "'; style-src 'unsafe-inline' 'self' 'nonce-" + body_nonces[2] + "'");
    // The second round must differ from the first, so numbers are not fixed when the server is
    // built.
    if (round == 1) EXPECT_NE(body_nonces, earlier);
    earlier = body_nonces;
  }
}

}  // namespace
