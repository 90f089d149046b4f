// The layers' arrows, read off the code: every #include "folder/..." under
// src/ must point to a folder its own folder may lean on. The server knows
// nothing of the site, the site's rules know nothing of the server or the
// pages, and the tools reach the rules without either.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// What each folder of src/ may include besides itself. "quillmark" is the
// public headers (include/quillmark), which the runtime implements.
const std::map<std::string, std::set<std::string>>& Allowed() {
  static const std::set<std::string> kBase = {"runtime", "quillmark"};
  auto with = [](std::set<std::string> more) {
    more.insert(kBase.begin(), kBase.end());
    return more;
  };
  static const std::set<std::string> kDomain = {"passwords", "history",  "branch", "category",
                                                "accounts",  "admin",    "page",   "component"};
  auto domain_and = [&](std::set<std::string> more) {
    more.insert(kDomain.begin(), kDomain.end());
    return with(std::move(more));
  };
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"runtime", with({})},
      {"markup", with({})},
      {"data", with({})},
      {"http", with({})},
      {"passwords", with({})},
      {"history", with({"data", "markup"})},
      {"branch", with({"history", "data"})},
      {"page", with({"history", "data"})},
      {"accounts", with({"passwords", "history", "branch", "data", "markup"})},
      {"category", with({"branch", "history", "page", "data", "markup"})},
      {"admin", with({"accounts", "branch", "history", "page", "passwords", "data", "markup"})},
      {"component", with({"admin", "category", "accounts", "branch", "history", "page", "data",
                          "markup", "passwords"})},
      {"tools", domain_and({"data", "markup"})},
      {"web", domain_and({"http", "data", "markup"})},
      {"cli", domain_and({"web", "tools", "http", "data", "markup"})},
  };
  return kAllowed;
}

struct Arrow {
  std::string file;  // relative to src/
  int line;
  std::string to;    // the included path
};

std::vector<Arrow> ArrowsOutOfBounds(const fs::path& src, std::set<std::string>& folders) {
  std::vector<Arrow> bad;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
    const std::string relative = fs::relative(entry.path(), src).generic_string();
    const std::string from = relative.substr(0, relative.find('/'));
    folders.insert(from);
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (!text.starts_with("#include \"")) continue;
      const std::string path = text.substr(10, text.find('"', 10) - 10);
      const size_t slash = path.find('/');
      if (slash == std::string::npos) continue;  // beside itself
      const std::string to = path.substr(0, slash);
      if (to == from) continue;
      auto allowed = Allowed().find(from);
      if (allowed == Allowed().end() || !allowed->second.contains(to)) {
        bad.push_back({relative, number, path});
      }
    }
  }
  return bad;
}

TEST(IncludeArrowsTest, EveryIncludeUnderSrcPointsDownTheLayers) {
  const fs::path src = fs::path(QUILLMARK_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::set<std::string> folders;
  const std::vector<Arrow> bad = ArrowsOutOfBounds(src, folders);
  for (const Arrow& arrow : bad) {
    ADD_FAILURE() << "src/" << arrow.file << ":" << arrow.line << " includes \"" << arrow.to
                  << "\": " << arrow.file.substr(0, arrow.file.find('/')) << " -> "
                  << arrow.to.substr(0, arrow.to.find('/')) << " is not an arrow of the layers";
  }
  // A folder the table doesn't know would pass unchecked.
  for (const std::string& folder : folders) {
    EXPECT_TRUE(Allowed().contains(folder)) << "src/" << folder << " has no place in the layers";
  }
}

}  // namespace
}  // namespace quillmark::testing
