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

std::vector<std::string> SplitNameList(std::string list) {
  list += ' ';
  std::string text;
  text.reserve(list.size());
  for (char c : list) {
    if (c == '|') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find("\r\n", start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 2;
  }
}

}  // namespace quillmark
