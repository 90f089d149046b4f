#include "web/app/account_names.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/account_names.h"
#include "accounts/rule_error.h"
#include "quillmark/errors.h"
#include "web/app/name_fields.h"
#include "web/app/number_fields.h"

namespace quillmark::web {
namespace {

constexpr std::string_view kListLabel = "姓名";      // S1, as the add form shows it
constexpr std::string_view kRenameLabel = "用户名";  // T2, on the edit and profile forms

// A control character or a length past the rule, worded with the field's
// label; nullopt for the other breaches, which the look-alike check words.
std::optional<std::string> ControlOrLength(std::string_view name, std::string_view label) {
  const std::optional<NameBreach> breach = accounts::AccountNameBreach(name);
  if (breach != NameBreach::kControl && breach != NameBreach::kTooLong) {
    return std::nullopt;
  }
  return NameBreachSentence(*breach, label, accounts::kMaxNameLength);
}

// The batch creation stores each piece of S1 cleaned; one name that breaks
// the rule refuses them all, naming its line (a "|" counting as a line
// break, as the page splits).
void CheckNameList(data::Connection& conn, const RequestInput& input) {
  const std::string* list = PageValue(input, "S1");
  if (list == nullptr) return;
  std::vector<std::string> names;
  for (const std::string& piece : accounts::SplitNameList(*list)) {
    names.push_back(accounts::CleanName(piece));
    if (std::optional<std::string> broken = ControlOrLength(names.back(), kListLabel)) {
      throw FieldError("S1", "第 " + std::to_string(names.size()) + " 行：" + *broken);
    }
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
    // The check refuses a name only once it is sure the save would store it.
    throw FieldError("T2", ControlOrLength(name, kRenameLabel).value_or(e.message()));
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
