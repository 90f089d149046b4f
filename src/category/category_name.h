// The rule of category names: what a person may name a category. The pages
// store the name as typed; the web host checks it before the page runs,
// and the import notes the stored names that break it.
#ifndef QUILLMARK_CATEGORY_CATEGORY_NAME_H_
#define QUILLMARK_CATEGORY_CATEGORY_NAME_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/name_text.h"

namespace quillmark {

// The most code points a category's name may hold.
inline constexpr size_t kMaxCategoryNameLength = 100;

// What `name` breaks of the rule (branch/name_rule.h, at most
// kMaxCategoryNameLength code points); nullopt when nothing.
std::optional<NameBreach> CategoryNameBreach(std::string_view name);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_NAME_H_
