// The assets the build embeds: each is its file under src/web/assets byte
// for byte, and what the host derives from it (the version its address
// carries, the tag, the gzip bytes) belongs to it alone.
#include "web/layout/static_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "http/gunzip.h"

namespace quillmark::web {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StaticAssetsTest, EachAssetIsItsFileWithItsOwnVersionTagAndGzip) {
  const fs::path folder = fs::path(QUILLMARK_SOURCE_DIR) / "src/web/assets";
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.insert(entry.path().filename().string());
  }
  std::set<std::string> served, versions;
  for (const StaticAsset& asset : StaticAssets()) {
    SCOPED_TRACE(asset.path);
    ASSERT_TRUE(asset.path.starts_with("/static/"));
    const std::string name(asset.path.substr(8));
    served.insert(name);
    EXPECT_EQ(asset.bytes, FileBytes(folder / name));
    EXPECT_EQ(asset.tag, "W/\"" + std::string(asset.version) + "\"");
    versions.insert(std::string(asset.version));
    EXPECT_EQ(http::testing::Gunzip(asset.gzipped()), asset.bytes);
    EXPECT_EQ(&asset.gzipped(), &asset.gzipped()) << "made once";
    EXPECT_EQ(FindStaticAsset(asset.path), &asset);
  }
  EXPECT_EQ(served, files) << "every file in src/web/assets is served, and only those";
  EXPECT_EQ(versions.size(), served.size()) << "no two assets share a version";
  EXPECT_EQ(&StylesheetAsset(), FindStaticAsset(kStylesheetPath));
  EXPECT_EQ(&ScriptAsset(), FindStaticAsset(kScriptPath));
  EXPECT_EQ(FindStaticAsset("/static/other.css"), nullptr);
}

}  // namespace
}  // namespace quillmark::web
