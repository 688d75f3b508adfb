#pragma once
// Signatures of update packages: minisign files, prehashed Ed25519 (BLAKE2b-512) only.
#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace facilities::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// `file_base64`: the base64 of a two-line minisign public-key file (comment line, key line).
base::Result<PublicKey> parse_public_key(std::string_view file_base64);

// Verifies `package` against `signature_base64`, the base64 of a four-line minisign signature file:
// the key id must be the key's, the signature must cover BLAKE2b-512 of the package, and the global
// signature must cover the signature and the trusted comment. The legacy form (unhashed) is refused.
base::Result<void> verify_package(std::string_view package, std::string_view signature_base64, const PublicKey& key);

// The release version that a signature file names: its trusted comment, verified against the key, holds
// tab-separated `key:value` fields, exactly one of them `version:<version>`.
base::Result<std::string> signed_version(std::string_view signature_base64, const PublicKey& key);

// Base64 of the standard alphabet with padding, refused unless it is well formed.
base::Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace facilities::updater
