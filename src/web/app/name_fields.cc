#include "web/app/name_fields.h"

#include <optional>

#include "category/category_name.h"
#include "web/app/number_fields.h"

namespace quillmark::web {
namespace {

bool IsNameList(std::string_view path, const RequestInput& input) {
  const std::string* act = PageValue(input, "act");
  return path == "/admin" && act != nullptr && *act == "savenew";
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string NameBreachSentence(NameBreach breach, std::string_view label, size_t max_points) {
  switch (breach) {
    case NameBreach::kBlank:
      return std::string(label) + "不能为空";
    case NameBreach::kNotText:
      return "「" + std::string(label) + "」含有无法识别的字符";
    case NameBreach::kControl:
    case NameBreach::kInvisible:
      return "「" + std::string(label) + "」含有控制字符";
    case NameBreach::kTooLong:
      break;
  }
  return std::string(label) + "最多 " + std::to_string(max_points) + " 个字";
}

void NormaliseNameList(std::string_view path, RequestInput& input) {
  if (!IsNameList(path, input)) return;
  for (FormPairs* pairs : {&input.query, &input.form}) {
    for (auto& [key, value] : *pairs) {
      if (key == "S1") value = WithCrLf(value);
    }
  }
}

void CheckNameFields(std::string_view path, const RequestInput& input) {
  const std::string* act = PageValue(input, "act");
  if (path != "/class" || act == nullptr || *act != "save") return;
  const std::string name = PageText(input, "T1");
  if (const std::optional<NameBreach> breach = CategoryNameBreach(name)) {
    throw FieldError("T1", NameBreachSentence(*breach, "栏目名称", kMaxCategoryNameLength));
  }
}

}  // namespace quillmark::web
