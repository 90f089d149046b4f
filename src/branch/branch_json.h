// The departments for programs: the list as a JSON array.
#ifndef QUILLMARK_BRANCH_BRANCH_JSON_H_
#define QUILLMARK_BRANCH_BRANCH_JSON_H_

#include <string>
#include <vector>

#include "branch/branch_store.h"

namespace quillmark::branch {

// `departments` as an array of objects {"id", "order", "name",
// "categories", "accounts"} in that order and the list's; a stored null
// order is null. No trailing newline.
std::string DepartmentsJson(const std::vector<Department>& departments);

}  // namespace quillmark::branch

#endif  // QUILLMARK_BRANCH_BRANCH_JSON_H_
