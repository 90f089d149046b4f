#include "web/app/number_fields.h"

#include "quillmark/value.h"

namespace quillmark::web {
namespace {

struct NumberField {
  std::string_view path;
  std::string_view act;  // the action that reads it; empty: every request
  std::string_view name;
  std::string_view label;  // as the form shows it
};

// What each page reads with the 16-bit conversion, and the category
// order, which the page hands to the database as text: checked here the
// same way, so a text the database would refuse never reaches it.
constexpr NumberField kNumberFields[] = {
    {"/class", "", "id", "编号"},
    {"/class", "save", "T2", "排序"},
    {"/class", "save", "branch", "所属部门"},
    {"/class", "save", "parent_id", "父栏目"},
    {"/admin", "", "id", "编号"},
    {"/admin", "", "page", "页码"},
    {"/admin", "savenew", "power", "权限"},
    {"/admin", "savenew", "branch", "所在部门"},
    {"/admin", "save", "T4", "排序"},
    {"/admin", "save", "branch", "所属部门"},
    {"/admin", "save", "power", "权限"},
    {"/profile", "save", "T4", "排序"},
    {"/profile", "save", "branch", "所属部门"},
    {"/profile", "save", "power", "权限"},
    {"/branches", "", "id", "编号"},
    {"/branches", "", "order", "排序"},
};

bool ReadsField(const NumberField& field, std::string_view path, const std::string* act) {
  if (field.path != path) return false;
  return field.act.empty() || (act != nullptr && *act == field.act);
}

}  // namespace

std::string_view NumberFieldLabel(std::string_view path, const RequestInput& input,
                                  std::string_view name) {
  const std::string* act = PageValue(input, "act");
  for (const NumberField& field : kNumberFields) {
    if (field.name == name && ReadsField(field, path, act)) return field.label;
  }
  return {};
}

void CheckNumberFields(std::string_view path, const RequestInput& input) {
  const std::string* act = PageValue(input, "act");
  for (const NumberField& field : kNumberFields) {
    if (!ReadsField(field, path, act)) continue;
    const std::string* value = PageValue(input, field.name);
    if (value == nullptr) continue;
    try {
      ToInt16(Value(*value), field.name);
    } catch (const ConversionError&) {
      throw FieldError(std::string(field.name),
                       std::string(field.label) + "必须是 -32768 到 32767 之间的整数");
    }
  }
}

}  // namespace quillmark::web
