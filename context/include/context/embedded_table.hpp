#pragma once
// Layout of the generated asset table.
#include <cstddef>

namespace context::generated {

struct EmbeddedEntry {
  const char* key;
  const unsigned char* begin;
  const unsigned char* end;
};

extern const EmbeddedEntry entries[];
extern const std::size_t entry_count;
extern const char* const script_hashes[];
extern const std::size_t script_hash_count;

}  // namespace context::generated
