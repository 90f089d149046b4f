#include "category/category_name.h"

namespace quillmark {

std::optional<NameBreach> CategoryNameBreach(std::string_view name) {
  return NameTextBreach(name, kMaxCategoryNameLength);
}

}  // namespace quillmark
