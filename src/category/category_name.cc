#include "category/category_name.h"

namespace quillmark {

std::optional<branch::NameBreach> CategoryNameBreach(std::string_view name) {
  return branch::NameTextBreach(name, kMaxCategoryNameLength);
}

}  // namespace quillmark
