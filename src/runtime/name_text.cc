#include "runtime/name_text.h"

#include <utf8proc.h>

namespace quillmark {

std::optional<NameBreach> NameTextBreach(std::string_view name, size_t max_points) {
  bool blank = true;
  bool control = false;
  bool invisible = false;
  size_t points = 0;
  for (size_t at = 0; at < name.size(); ++points) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + at),
                         static_cast<utf8proc_ssize_t>(name.size() - at), &c);
    if (length <= 0) return NameBreach::kNotText;  // not blank either: it holds a byte
    at += static_cast<size_t>(length);
    const utf8proc_category_t category = utf8proc_category(c);
    if (category != UTF8PROC_CATEGORY_ZS) blank = false;
    // A tab passes for a space and the others show nothing: a name holding
    // one passes for another. The other controls break the lines and the
    // terminals that show the name.
    if (c == '\t' || category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
        category == UTF8PROC_CATEGORY_ZP) {
      invisible = true;
    } else if (category == UTF8PROC_CATEGORY_CC) {
      control = true;
    }
  }
  if (blank) return NameBreach::kBlank;
  if (control) return NameBreach::kControl;
  if (invisible) return NameBreach::kInvisible;
  if (points > max_points) return NameBreach::kTooLong;
  return std::nullopt;
}

}  // namespace quillmark
