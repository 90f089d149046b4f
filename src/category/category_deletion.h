// What deleting a category will do, read before the delete, for the
// question that asks to confirm it: the categories below it stay but leave
// the table, its own articles move to category 0.
#ifndef QUILLMARK_CATEGORY_CATEGORY_DELETION_H_
#define QUILLMARK_CATEGORY_CATEGORY_DELETION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "data/connection.h"

namespace quillmark {

struct CategoryDeletion {
  int64_t id = 0;
  std::string name;
  int64_t subcategories = 0;  // every category below it, at any depth (CountBelow)
  int64_t articles = 0;       // its own, which move to category 0
};

// nullopt when no category has the id. Needs `conn` open; throws
// DatabaseError.
std::optional<CategoryDeletion> ReadCategoryDeletion(data::Connection& conn, int64_t id);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_DELETION_H_
