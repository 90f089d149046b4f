#include "web/layout/static_assets.h"

#include <array>
#include <cstdint>
#include <string>

#include "http/compression.h"
#include "web/assets/embedded_assets.h"

namespace quillmark::web {
namespace {

// FNV-1a, 64 bits: an asset's version needs to change with its bytes, not
// to withstand anyone, and so is known when the program is built.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

constexpr std::array<char, 16> Hex16(uint64_t value) {
  std::array<char, 16> hex{};
  for (int i = 15; i >= 0; --i, value >>= 4) hex[i] = "0123456789abcdef"[value & 0xf];
  return hex;
}

// A weak tag: the plain and the gzip bytes are the same asset.
template <size_t N>
constexpr std::array<char, N + 4> WeakTag(const std::array<char, N>& version) {
  std::array<char, N + 4> tag{'W', '/', '"'};
  for (size_t i = 0; i < N; ++i) tag[3 + i] = version[i];
  tag[N + 3] = '"';
  return tag;
}

constexpr std::string_view View(const auto& chars) { return {chars.data(), chars.size()}; }

// What an asset's bytes give it: the version and the tag, worked out when
// the program is built, and the gzip bytes, made on the first answer that
// takes them and kept, for the host answers on its event loop.
template <const std::string_view& kBytes>
struct Stamped {
  static constexpr std::array<char, 16> kVersion = Hex16(Fnv1a64(kBytes));
  static constexpr std::array<char, 20> kTag = WeakTag(kVersion);
  static const std::string& Gzipped() {
    static const std::string gzipped = http::Gzip(kBytes);
    return gzipped;
  }
};

template <const std::string_view& kBytes>
constexpr StaticAsset Embed(std::string_view path, std::string_view content_type) {
  using Stamps = Stamped<kBytes>;
  return {path, content_type, kBytes, View(Stamps::kVersion), View(Stamps::kTag), &Stamps::Gzipped};
}

// The files of src/web/assets, as the build embedded them.
constexpr StaticAsset kAssets[] = {
    Embed<embedded::kSiteCss>(kStylesheetPath, "text/css; charset=utf-8"),
    Embed<embedded::kSiteJs>(kScriptPath, "text/javascript; charset=utf-8"),
};

}  // namespace

std::span<const StaticAsset> StaticAssets() { return kAssets; }

const StaticAsset* FindStaticAsset(std::string_view path) {
  for (const StaticAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const StaticAsset& StylesheetAsset() { return kAssets[0]; }
const StaticAsset& ScriptAsset() { return kAssets[1]; }

bool NamesTag(std::string_view if_none_match, std::string_view tag) {
  const std::string_view opaque = tag.substr(2);  // a weak comparison
  std::string_view rest = if_none_match;
  for (;;) {
    const size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    if (rest.starts_with('*')) return true;
    if (rest.starts_with("W/")) rest = rest.substr(2);
    if (!rest.starts_with('"')) return false;  // not a list of tags
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == opaque) return true;
    rest = rest.substr(close + 1);
  }
}

}  // namespace quillmark::web
