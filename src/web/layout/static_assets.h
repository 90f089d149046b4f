// The site's two static files, the stylesheet and the layout's script: the
// files of src/web/assets, built into the program. Pages link each under its
// path with ?v=<version>, so a browser may keep what it fetched there for
// good: changed bytes come under a new address.
#ifndef QUILLMARK_WEB_LAYOUT_STATIC_ASSETS_H_
#define QUILLMARK_WEB_LAYOUT_STATIC_ASSETS_H_

#include <span>
#include <string>
#include <string_view>

namespace quillmark::web {

inline constexpr std::string_view kStylesheetPath = "/static/site.css";
inline constexpr std::string_view kScriptPath = "/static/site.js";

struct StaticAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view bytes;
  std::string_view version;  // 16 hex digits that change with the bytes
  std::string_view tag;      // the weak entity tag, as the ETag header gives it
  // The bytes gzipped: made by the first call, the same string after it.
  const std::string& (*gzipped)();
};

// Every asset the host serves.
std::span<const StaticAsset> StaticAssets();

// The asset served at `path`; null when none is.
const StaticAsset* FindStaticAsset(std::string_view path);
const StaticAsset& StylesheetAsset();
const StaticAsset& ScriptAsset();
// Whether an If-None-Match value names `tag`, or is "*".
bool NamesTag(std::string_view if_none_match, std::string_view tag);

// The stylesheet's version, which its address carries.
inline std::string_view StylesheetVersion() { return StylesheetAsset().version; }

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_LAYOUT_STATIC_ASSETS_H_
