/*
 * Parses and prints semantic versions. The parser cuts the text from the back, first the build
 * part at '+', then the pre-release at '-', and reads what is left as three dotted numbers. Any
 * part that breaks the rules refuses the whole text.
 */
#include <limits>

#include "context/application_context.hpp"

namespace context {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for empty text as well, so both callers test for emptiness first.
bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

// A numeric identifier: digits without a leading zero, within range.
bool parse_number(std::string_view text, unsigned long& out) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  out = 0;
  for (char c : text) {
    unsigned long digit = static_cast<unsigned long>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. If the maximum were
    // 255, then after 25 a digit 5 passes, as (255 - 5) / 10 = 25, and a digit 6 fails, as (255 -
    // 6) / 10 = 24.
    if (out > (std::numeric_limits<unsigned long>::max() - digit) / 10) return false;
    out = out * 10 + digit;
  }
  return true;
}

// Dot-separated identifiers, none empty, of [0-9A-Za-z-]; in a pre-release a numeric one has no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // Catches "a..b", and also "a." because the text left after the last dot is empty.
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

base::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto refuse = [&] { return base::fail("not a semantic version: " + std::string(text)); };
  SemanticVersion version;
  std::string_view rest = text;
  // The build part has to go first because it may contain '-': "1.0.0+a-b" has the build "a-b" and
  // no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return refuse();
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(pre_release, true)) return refuse();
    version.pre_release = std::string(pre_release);
    rest = rest.substr(0, dash);
  }
  auto first = rest.find('.');
  // Without a first dot the search is skipped, as npos + 1 would wrap to 0.
  auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || !parse_number(rest.substr(0, first), version.major) ||
      !parse_number(rest.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(rest.substr(second + 1), version.patch))
    return refuse();
  return version;
}

}  // namespace context
