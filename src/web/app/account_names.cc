#include "web/app/account_names.h"

#include <string>
#include <vector>

#include "accounts/account_names.h"
#include "accounts/rule_error.h"
#include "web/app/number_fields.h"
#include "quillmark/errors.h"

namespace quillmark::web {
namespace {

// The batch creation stores each piece of S1 cleaned.
void CheckNameList(data::Connection& conn, const RequestInput& input) {
  const std::string* list = PageValue(input, "S1");
  if (list == nullptr) return;
  std::vector<std::string> names;
  for (const std::string& piece : accounts::SplitNameList(*list)) {
    names.push_back(accounts::CleanName(piece));
  }
  try {
    accounts::CheckNewNames(conn, names);
  } catch (const accounts::RuleError& e) {
    throw FieldError("S1", e.message());
  }
}

// The save stores T2 trimmed and cleaned.
void CheckRename(data::Connection& conn, const RequestInput& input, int64_t id) {
  const std::string* posted = PageValue(input, "T2");
  const std::string name =
      accounts::CleanName(accounts::TrimSpaces(posted != nullptr ? *posted : std::string()));
  try {
    accounts::CheckRename(conn, id, name);
  } catch (const accounts::RuleError& e) {
    throw FieldError("T2", e.message());
  }
}

}  // namespace

void CheckAccountNames(data::Connection& conn, std::string_view path, const RequestInput& input,
                       int64_t signed_in_user_id) {
  const std::string* act = PageValue(input, "act");
  if (act == nullptr) return;
  if (path == "/admin" && *act == "savenew") {
    CheckNameList(conn, input);
  } else if (path == "/admin" && *act == "save") {
    const std::string* id = PageValue(input, "id");
    int64_t account = 0;
    try {
      account = ToInt16(id != nullptr ? Value(*id) : Value(), "id");
    } catch (const ConversionError&) {
      return;
    }
    CheckRename(conn, input, account);
  } else if (path == "/profile" && *act == "save") {
    CheckRename(conn, input, signed_in_user_id);
  }
}

}  // namespace quillmark::web
