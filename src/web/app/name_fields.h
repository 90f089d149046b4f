// The name fields of the pages' forms, checked before a page runs against
// the rules of their kind of name (category/category_name.h,
// accounts/account_names.h), each refusal naming the field by its label.
#ifndef QUILLMARK_WEB_APP_NAME_FIELDS_H_
#define QUILLMARK_WEB_APP_NAME_FIELDS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/name_text.h"
#include "web/app/request_input.h"

namespace quillmark::web {

// The sentence for a page: "栏目名称不能为空", "「用户名」含有控制字符",
// "栏目名称最多 100 个字" (`max_points` being 100).
std::string NameBreachSentence(NameBreach breach, std::string_view label, size_t max_points);

// A batch creation at "/admin" (act "savenew"): the line breaks of S1 each
// made CR LF, a lone CR or LF included, so the page splits the list where
// the person broke it. Other requests are left as they are.
void NormaliseNameList(std::string_view path, RequestInput& input);

// Throws FieldError (field "T1") when the save at "/class" (act "save")
// would store a category name that breaks its rule; an absent name is an
// empty one. Other requests pass.
void CheckNameFields(std::string_view path, const RequestInput& input);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_NAME_FIELDS_H_
