#include "facilities/updater/signature.hpp"

#include <glib.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace facilities::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_field = "version:";
constexpr size_t key_line_size = 2 + 8 + 32;        // algorithm, key id, Ed25519 public key
constexpr size_t signature_line_size = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The lines of a small text file: "\n" separated, a final "\n" allowed, a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

base::Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return base::fail("不是有效的 base64（长度不是 4 的倍数）");
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!is_base64_char(text[i])) return base::fail("不是有效的 base64（含有非法字符）");
  std::string owned(text);
  gsize size = 0;
  g_autofree guchar* decoded = g_base64_decode(owned.c_str(), &size);
  return std::string(reinterpret_cast<const char*>(decoded), size);
}

base::Result<PublicKey> parse_public_key(std::string_view file_base64) {
  auto invalid = [](std::string why) { return base::fail("更新公钥无效: " + why); };
  auto file = decode_base64_strict(file_base64);
  if (!file) return invalid(file.error().text);
  auto lines = split_lines(*file);
  if (lines.size() != 2) return invalid("应为两行");
  if (!starts_with(lines[0], untrusted_prefix)) return invalid("第一行不是注释行");
  auto line = decode_base64_strict(lines[1]);
  if (!line) return invalid("密钥行" + line.error().text);
  if (line->size() != key_line_size) return invalid("密钥长度错误");
  if (line->compare(0, 2, "Ed") != 0) return invalid("不是 Ed25519 公钥");
  PublicKey key;
  std::memcpy(key.key_id.data(), line->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), line->data() + 10, key.key.size());
  return key;
}

namespace {

base::Error invalid(std::string why) { return base::Error{"更新包签名无效: " + why}; }

// A prehashed signature file of this key.
struct SignatureFile {
  std::string ed25519;  // the signature of the package's BLAKE2b-512
  std::string trusted_comment;
  std::string global;   // the signature of ed25519 and the trusted comment
};

base::Result<SignatureFile> read_signature(std::string_view signature_base64, const PublicKey& key) {
  if (!sodium_ready()) return invalid("无法初始化加密库");
  auto file = decode_base64_strict(signature_base64);
  if (!file) return invalid(file.error().text);
  auto lines = split_lines(*file);
  if (lines.size() != 4) return invalid("应为四行");
  if (!starts_with(lines[0], untrusted_prefix)) return invalid("第一行不是注释行");
  if (!starts_with(lines[2], trusted_prefix)) return invalid("第三行不是可信注释");
  auto signature = decode_base64_strict(lines[1]);
  if (!signature) return invalid("签名行" + signature.error().text);
  if (signature->size() != signature_line_size) return invalid("签名长度错误");
  auto global = decode_base64_strict(lines[3]);
  if (!global) return invalid("全局签名" + global.error().text);
  if (global->size() != crypto_sign_BYTES) return invalid("全局签名长度错误");

  std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "Ed") return invalid("不接受未预哈希的旧式签名");
  if (algorithm != "ED") return invalid("未知的签名算法");
  if (std::memcmp(signature->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
    return invalid("签名的密钥 ID 与更新公钥不符");

  return SignatureFile{signature->substr(10), std::string(lines[2].substr(trusted_prefix.size())), *global};
}

base::Result<void> verify_trusted_comment(const SignatureFile& signature, const PublicKey& key) {
  std::string covered = signature.ed25519 + signature.trusted_comment;
  if (crypto_sign_verify_detached(bytes(signature.global), bytes(covered), covered.size(), key.key.data()) != 0)
    return invalid("可信注释的签名不符");
  return {};
}

}  // namespace

base::Result<void> verify_package(std::string_view package, std::string_view signature_base64, const PublicKey& key) {
  auto signature = read_signature(signature_base64, key);
  if (!signature) return signature.error();
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes(package), package.size(), nullptr, 0);
  if (crypto_sign_verify_detached(bytes(signature->ed25519), digest, sizeof digest, key.key.data()) != 0)
    return invalid("签名与更新包不符");
  return verify_trusted_comment(*signature, key);
}

base::Result<std::string> signed_version(std::string_view signature_base64, const PublicKey& key) {
  auto signature = read_signature(signature_base64, key);
  if (!signature) return signature.error();
  if (auto verified = verify_trusted_comment(*signature, key); !verified) return verified.error();
  std::optional<std::string_view> version;
  std::string_view fields = signature->trusted_comment;
  for (;;) {
    auto tab = fields.find('\t');
    std::string_view field = fields.substr(0, tab);
    if (starts_with(field, version_field)) {
      if (version) return invalid("可信注释含有多个版本号");
      version = field.substr(version_field.size());
    }
    if (tab == std::string_view::npos) break;
    fields.remove_prefix(tab + 1);
  }
  if (!version) return invalid("可信注释没有注明版本号");
  return std::string(*version);
}

}  // namespace facilities::updater
