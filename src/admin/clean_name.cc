#include "admin/clean_name.h"

namespace quillmark {

std::string CleanName(std::string_view name) {
  // The removed characters are ASCII, and no byte of a multi-byte UTF-8
  // sequence equals one, so removing bytes removes exactly those characters.
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ',' || c == ' ' || c == '\0' || c == '(') continue;
    out.push_back(c);
  }
  return out;
}

std::string_view TrimSpaces(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

}  // namespace quillmark
