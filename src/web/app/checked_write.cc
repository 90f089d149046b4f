#include "web/app/checked_write.h"

#include <string>

#include "branch/branch_store.h"
#include "web/app/number_fields.h"
#include "web/pages/component_flow.h"

namespace quillmark::web {
namespace {

constexpr std::string_view kDepartmentField = "branch";

}  // namespace

CheckedWrite::CheckedWrite(data::Connection& conn, std::string_view path,
                           const RequestInput& input) {
  // The number fields' table says which save reads the department.
  const std::string_view label = NumberFieldLabel(path, input, kDepartmentField);
  if (label.empty()) return;
  transaction_.emplace(conn);
  conn.driver().LockUntilTransactionEnds(branch::kBranchWritersLock);
  if (!branch::Exists(conn, PageNumber(input, kDepartmentField))) {
    throw FieldError(std::string(kDepartmentField), std::string(label) + "不存在");
  }
}

void CheckedWrite::Commit() {
  if (transaction_) transaction_->Commit();
}

}  // namespace quillmark::web
