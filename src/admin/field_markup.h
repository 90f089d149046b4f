// A stored field placed into an administrator page: HTML-escaped, a null
// as the empty text.
#ifndef QUILLMARK_ADMIN_FIELD_MARKUP_H_
#define QUILLMARK_ADMIN_FIELD_MARKUP_H_

#include <string>
#include <string_view>

#include "data/recordset.h"
#include "markup/markup.h"

namespace quillmark {

inline void AppendField(std::string& out, const data::Recordset& rs, std::string_view name) {
  AppendHtmlEscaped(out, rs.Field(name).ToText());
}

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_FIELD_MARKUP_H_
