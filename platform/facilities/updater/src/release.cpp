#include "facilities/updater/release.hpp"

#include <nlohmann/json.hpp>

#include <vector>

#include "context/application_context.hpp"

namespace facilities::updater {
namespace {

using Json = nlohmann::json;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool is_numeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release precedence: numeric parts by value, below alphanumeric ones; a shorter list of equal parts first.
int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  auto left = split_dots(a), right = split_dots(b);
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool ln = is_numeric(left[i]), rn = is_numeric(right[i]);
    if (ln && rn) {
      if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
      if (int c = left[i].compare(right[i])) return c < 0 ? -1 : 1;
    } else if (ln != rn) {
      return ln ? -1 : 1;
    } else if (int c = left[i].compare(right[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

base::Result<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
    return base::fail(std::string("更新清单缺少 ") + key);
  return it->get<std::string>();
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view current_target() { return "linux"; }

std::string_view current_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  replace_all(endpoint, "{{target}}", target);
  replace_all(endpoint, "{{arch}}", arch);
  replace_all(endpoint, "{{current_version}}", current_version);
  return endpoint;
}

base::Result<Release> parse_manifest(std::string_view body, std::string_view platform) {
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return base::fail("更新清单不是 JSON 对象");
  auto version = text_field(manifest, "version");
  if (!version) return version.error();
  if (!context::parse_semantic_version(*version)) return base::fail("更新清单的版本号无效: " + *version);

  const Json* source = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return base::fail("更新清单的 platforms 不是对象");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
      return base::fail("更新清单没有本平台的更新包: " + std::string(platform));
    source = &*entry;
  }
  auto url = text_field(*source, "url");
  if (!url) return url.error();
  if (url->rfind("https://", 0) != 0) return base::fail("更新包地址不是 HTTPS: " + *url);
  auto signature = text_field(*source, "signature");
  if (!signature) return signature.error();
  return Release{*version, optional_text(manifest, "notes"), optional_text(manifest, "pub_date"), *url, *signature};
}

int compare_versions(const context::SemanticVersion& a, const context::SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::string version_text(const context::SemanticVersion& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

}  // namespace facilities::updater
