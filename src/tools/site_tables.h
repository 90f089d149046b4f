// The site's four tables and their keys, in the order the operator tools
// read and write them.
#ifndef QUILLMARK_TOOLS_SITE_TABLES_H_
#define QUILLMARK_TOOLS_SITE_TABLES_H_

#include <string_view>

namespace quillmark::tools {

struct SiteTable {
  std::string_view name;
  std::string_view key;
};

inline constexpr SiteTable kSiteTables[] = {{"branch", "branch_id"},
                                            {"jwclass", "class_id"},
                                            {"ywusers", "user_id"},
                                            {"article", "article_id"}};

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_SITE_TABLES_H_
