// Signature checks of update packages against minisign files made with the test key under tests/fixtures/updater.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "facilities/updater/signature.hpp"

namespace {
using facilities::updater::parse_public_key;
using facilities::updater::verify_package;

// tests/fixtures/updater/test.pub, base64 as the build setting holds it.
const std::string test_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDBGNENDMkU5MEExNkI1NwpSV1JYYTZHUUxzejAwRm04Qzc3bGlVUDFhcVEy"
    "SWtTMXNiVVFGRllHdjBueHg3cEc3L3VtdFRDVAo=";
// Another key, for a signature by the wrong signer.
const std::string other_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODQzOTE2OEEyMjVFMUIxOQpSV1FaRzE0aWloWTVoRlkzWUdjckxLRzBSRGxW"
    "UE80MGpFTzhhSEIvMWtPTEhabXU4S2FNSUx3ZAo=";
// The signatures below cover these 19 bytes exactly, the trailing newline included, so changing
// the text means signing again.
const std::string package = "omr update package\n";
// `minisign -S -t 'omr test'` of the package, and the same with -l (legacy, unhashed).
const std::string good_signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RURXa6GQLsz00BKmlMTM/o+0ti3HllZDKAoL/WS+7XQ1UVYF8+eDQzghh1DiGbpIxE+AyQx3uiUTibU6fywSRau6zG15JuU2vAo=\n"
    "trusted comment: omr test\n"
    "pEfm+5WsGkfeSz4m8jIQw3n3zqhO1n2w2OYN0ZrZOZ+kYxMyMT7Ih5rYfE8eF77+VP6Ju/QRhJGbGZjF7WzpDA==\n";
// Differs from the good file in its algorithm bytes and in both signatures, so it stands for a
// file that is validly signed but in a form the updater refuses.
const std::string legacy_signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RWRXa6GQLsz00IBJZLrOJhALY1nRtVsZDuFcXjsTQAWvplv5+0k3I6Ki5Ra1SEJVtQ0sS/wtMhozTVSPyeOGtLr17PjDLOwqygc=\n"
    "trusted comment: omr test\n"
    "k6HCTTfSH13V0Xxq3cZc5jNeWpe2iYzQPq4deiVSHXj9sEqXUR9tqn0T0gDHMvNrqR2jG+hXt6lzK7WVDKrMAQ==\n";

// The length is passed explicitly, so zero bytes in a key or signature survive. The returned
// string is a copy made before g_autofree releases the GLib buffer.
std::string encode(const std::string& bytes) {
  g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return text;
}

// The decoded size goes to the string constructor because raw key and signature bytes may contain
// zeros, which would end a C string early.
std::string decode(const std::string& text) {
  gsize size = 0;
  g_autofree guchar* bytes = g_base64_decode(text.c_str(), &size);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Rewrites one line of a text file with `edit`.
std::string edit_line(const std::string& file, size_t index, const std::function<std::string(std::string)>& edit) {
  // Lines count from 0: in a signature file 0 is the untrusted comment, 1 the signature, 2 the
  // trusted comment and 3 the global signature; in a key file 1 is the key. `edit` gets the line
  // without its newline, which is put back afterwards, so returning l + "\r" gives a CRLF ending.
  std::string out;
  size_t start = 0;
  for (size_t i = 0; start < file.size(); ++i) {
    size_t end = file.find('\n', start);
    std::string line = file.substr(start, end - start);
    out += (i == index ? edit(line) : line) + "\n";
    start = end + 1;
  }
  return out;
}

// Flips one bit of byte `at` of a base64 line's decoded bytes.
std::function<std::string(std::string)> flip_decoded(size_t at) {
  // Flipping a decoded byte keeps the base64 well formed and the length unchanged, so the refusal
  // comes from the check under test and not from the decoder. In signature and key lines bytes 0-1
  // are the algorithm and 2-9 the key ID: offset 4 hits the ID, while 20 and 40 hit key or
  // signature material. The global signature line has no such header. `at` is captured by value
  // because the lambda outlives this call.
  return [at](std::string line) {
    std::string raw = decode(line);
    raw[at] ^= 0x01;
    return encode(raw);
  };
}

// The strings are owned copies, since most cases hold a freshly edited key or file.
struct Case {
  const char* name;
  std::string key;        // base64 of the public-key file
  std::string package;
  std::string signature;  // base64 of the signature file
  const char* refusal;    // a part of the error text, or null when accepted
};

// Each refused case departs from the good input in one respect, and the expected text tells which
// check turned it down. A case that is refused for another reason therefore fails too.
TEST(UpdaterSignature, AcceptsOnlyAnIntactPrehashedSignatureByTheConfiguredKey) {
  const std::string good = encode(good_signature_file);
  std::string flipped_package = package;
  // Byte 3 is the space after "omr"; 0x20 ^ 0x20 makes it a zero byte. The length stays 19, so
  // this also shows that the package is not read as a C string.
  flipped_package[3] ^= 0x20;
  const std::string key_file = decode(test_key);
  // The texts also pin which error wins when several apply. A changed signature breaks the global
  // signature too, as that covers it, yet the package mismatch is expected. Cutting 1 character
  // off the outer base64 breaks a group of four, while cutting 8 leaves it decodable but with the
  // file's end lost, hence the different errors. The shortened signature line still decodes, to 72
  // bytes instead of 74.
  const Case cases[] = {
      {"good", test_key, package, good, nullptr},
      {"good with CRLF lines", test_key, package,
       encode(edit_line(good_signature_file, 0, [](std::string l) { return l + "\r"; })), nullptr},
      {"flipped byte in the package", test_key, flipped_package, good, "签名与更新包不符"},
      {"empty package", test_key, "", good, "签名与更新包不符"},
      {"flipped byte in the signature", test_key, package, encode(edit_line(good_signature_file, 1, flip_decoded(40))),
       "签名与更新包不符"},
      {"flipped byte in the trusted comment", test_key, package,
       encode(edit_line(good_signature_file, 2, [](std::string l) { return l.back() ^= 0x01, l; })),
       "可信注释的签名不符"},
      {"flipped byte in the global signature", test_key, package,
       encode(edit_line(good_signature_file, 3, flip_decoded(5))), "可信注释的签名不符"},
      {"flipped byte in the signature's key id", test_key, package,
       encode(edit_line(good_signature_file, 1, flip_decoded(4))), "密钥 ID"},
      {"flipped byte in the public key's id", encode(edit_line(key_file, 1, flip_decoded(4))), package, good,
       "密钥 ID"},
      {"flipped byte in the public key", encode(edit_line(key_file, 1, flip_decoded(20))), package, good,
       "签名与更新包不符"},
      {"signed by another key", other_key, package, good, "密钥 ID"},
      {"legacy unhashed form, validly signed", test_key, package, encode(legacy_signature_file), "旧式签名"},
      {"unknown algorithm", test_key, package,
       encode(edit_line(good_signature_file, 1, [](std::string l) { return encode("EX" + decode(l).substr(2)); })),
       "未知的签名算法"},
      {"truncated outer base64 of the signature", test_key, package, good.substr(0, good.size() - 1), "base64"},
      {"outer base64 of the signature cut at a quad", test_key, package, good.substr(0, good.size() - 8), "全局签名"},
      {"truncated signature line", test_key, package,
       encode(edit_line(good_signature_file, 1, [](std::string l) { return l.substr(0, l.size() - 4); })),
       "签名长度错误"},
      {"signature line that is not base64", test_key, package,
       encode(edit_line(good_signature_file, 1, [](std::string l) { return l.replace(7, 1, "*"); })), "base64"},
      {"raw signature text instead of its base64", test_key, package, good_signature_file, "base64"},
      {"missing untrusted comment prefix", test_key, package,
       encode(edit_line(good_signature_file, 0, [](std::string l) { return l.substr(2); })), "注释行"},
      {"trusted comment written as untrusted", test_key, package,
       encode(edit_line(good_signature_file, 2, [](std::string l) { return "un" + l; })), "可信注释"},
      {"three lines only", test_key, package,
       encode(good_signature_file.substr(0, good_signature_file.rfind('\n', good_signature_file.size() - 2) + 1)),
       "四行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(c.key);
    // Even the altered keys in this table must parse, so that the refusal is left to
    // verify_package.
    ASSERT_TRUE(key) << key.error().text;
    auto verified = verify_package(c.package, c.signature, *key);
    if (!c.refusal) {
      EXPECT_TRUE(verified) << verified.error().text;
    } else {
      // ASSERT leaves the test here, because error() may only be read when there is no value.
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().text.find(c.refusal), std::string::npos) << verified.error().text;
      // rfind with position 0 can match only at the start, so this demands the common prefix and
      // not merely its presence.
      EXPECT_EQ(verified.error().text.rfind("更新包签名无效: ", 0), 0u) << verified.error().text;
    }
  }
}

// The same package signed with trusted comments that name its version.
std::string signed_with(const char* trusted_comment, const char* global_signature) {
  // The package signature is the same as in the good file, as the package is unchanged; only the
  // comment and the global signature over it vary. Nothing is signed here, so `global_signature`
  // must have been made for exactly this comment.
  return "untrusted comment: signature from minisign secret key\n"
         "RURXa6GQLsz00BKmlMTM/o+0ti3HllZDKAoL/WS+7XQ1UVYF8+eDQzghh1DiGbpIxE+AyQx3uiUTibU6fywSRau6zG15JuU2vAo=\n"
         "trusted comment: " + std::string(trusted_comment) + "\n" + global_signature + "\n";
}

TEST(UpdaterSignature, TheSignedTrustedCommentNamesTheVersion) {
  using facilities::updater::signed_version;
  auto key = parse_public_key(test_key).value();
  const std::string plain = signed_with("version:0.3.0",
      "H0SPd0sLa6YVTwPFUaVo83Bs6oGebfYXQdP07C+1yg9kFAuj4kb+qylXEZIvmS5kEDM355nFSae0/PbKzEu8Bw==");
  // Fields are separated by tabs, and the version is found wherever it stands among them.
  const std::string among_fields = signed_with("timestamp:1767225600\tfile:melvar-omr-desktop\tversion:0.3.0",
      "xyi8vu6JMR3Itmu+ZFZuqwbKoCVu7exg45uOQkbzxAJZ2adJaA37SdzNVDMhZROYkfBsE/heuNUllasw+1OzBg==");
  // Two version fields are refused outright, so neither 0.3.0 nor 0.4.0 gets picked.
  const std::string twice = signed_with("version:0.3.0\tversion:0.4.0",
      "gVXSrXEyerXVQUDdrjrCHym95mv9BYacpPZP1nm7EaPRqCqtxhUO1Yll4a/33tM5jJ1huSwE0c7Tu4GSIWfMAw==");
  for (const auto& file : {plain, among_fields}) {
    EXPECT_EQ(signed_version(encode(file), key).value(), "0.3.0");
    // The file that names the version must also verify the package, which ties the two together.
    EXPECT_TRUE(verify_package(package, encode(file), key));
  }
  // The first entry's comment, "omr test", has no version field. The edited one turns 0.3.0 into
  // 0.3.9 while keeping the global signature made for 0.3.0.
  const std::pair<std::string, const char*> refused[] = {
      {good_signature_file, "没有注明版本号"},
      {twice, "多个版本号"},
      // The version changed without a new global signature.
      {edit_line(plain, 2, [](std::string l) { return l.replace(l.size() - 1, 1, "9"); }), "可信注释的签名不符"},
      {legacy_signature_file, "旧式签名"},
  };
  for (const auto& [file, refusal] : refused) {
    auto version = signed_version(encode(file), key);
    // There is no SCOPED_TRACE in this loop, so the expected text identifies the failing entry.
    ASSERT_FALSE(version) << refusal;
    EXPECT_NE(version.error().text.find(refusal), std::string::npos) << version.error().text;
  }
  EXPECT_FALSE(signed_version(encode(plain), parse_public_key(other_key).value()));
}

TEST(UpdaterSignature, RefusesMalformedPublicKeys) {
  const std::string key_file = decode(test_key);
  // A full key line decodes to 42 bytes: algorithm 2, ID 8, key 32. Dropping the first byte also
  // shifts the algorithm, yet the length error is expected; the "RS" case keeps all 42 bytes, so
  // that only the algorithm is wrong.
  const struct {
    const char* name;
    std::string key;
    const char* refusal;
  } cases[] = {
      {"truncated base64", test_key.substr(0, test_key.size() - 2), "base64"},
      {"cut at a quad, losing the key line's end", test_key.substr(0, test_key.size() - 4), "密钥"},
      {"empty", "", "base64"},
      {"the file itself instead of its base64", key_file, "base64"},
      {"missing comment prefix", encode(edit_line(key_file, 0, [](std::string l) { return "#" + l; })), "注释行"},
      {"key line alone", encode(key_file.substr(key_file.find('\n') + 1)), "两行"},
      {"key one byte short", encode(edit_line(key_file, 1, [](std::string l) { return encode(decode(l).substr(1)); })),
       "密钥长度错误"},
      {"key one byte long", encode(edit_line(key_file, 1, [](std::string l) { return encode(decode(l) + "x"); })),
       "密钥长度错误"},
      {"not an Ed25519 key", encode(edit_line(key_file, 1, [](std::string l) { return encode("RS" + decode(l).substr(2)); })),
       "Ed25519"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(c.key);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().text.find(c.refusal), std::string::npos) << key.error().text;
  }
  // The unedited key parses, so the refusals above are due to the edits.
  EXPECT_TRUE(parse_public_key(test_key));
}

}  // namespace
