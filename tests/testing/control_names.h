// Stored names holding each control a page lets through today, with how a
// command prints them for a person and in JSON; shared by the tests of the
// escaping and of every command that prints stored text.
#ifndef QUILLMARK_TESTS_TESTING_CONTROL_NAMES_H_
#define QUILLMARK_TESTS_TESTING_CONTROL_NAMES_H_

#include <string>
#include <string_view>

namespace quillmark::testing {

struct ControlName {
  const char* label;
  std::string stored;
  std::string plain;  // as EscapeControls writes it
  std::string json;   // between the quotes of a JSON string
};

inline const ControlName kControlNames[] = {
    {"LF", "ed\nboss", "ed\\nboss", "ed\\nboss"},
    {"CR", "ed\rboss", "ed\\rboss", "ed\\rboss"},
    {"TAB", "ed\tboss", "ed\\tboss", "ed\\tboss"},
    {"ESC", "ed\x1b[2Jboss", "ed\\x1b[2Jboss", "ed\\u001b[2Jboss"},
    {"BEL", "ed\aboss", "ed\\x07boss", "ed\\u0007boss"},
    {"BS", "ed\bboss", "ed\\x08boss", "ed\\u0008boss"},
    // Octal, as a hex escape would run on into "b".
    {"DEL", "ed\177boss", "ed\\x7fboss", "ed\\u007fboss"},
    {"NEL", "ed\302\205boss", "ed\\u0085boss", "ed\\u0085boss"},
    {"CJK", "编辑部", "编辑部", "编辑部"},
    {"backslash", "ed\\nboss", "ed\\nboss", "ed\\\\nboss"},
};

// The control characters in `text` other than those in `allowed` (the
// output's own line ends and field separators): each C0 byte, DEL, and each
// C1 control as its two bytes. Empty when none reached it.
inline std::string RawControls(std::string_view text, std::string_view allowed = "\n\t") {
  std::string found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string_view::npos) {
      found += static_cast<char>(c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      found.append(text.substr(i, 2));
      ++i;
    }
  }
  return found;
}

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_CONTROL_NAMES_H_
