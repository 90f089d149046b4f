// Stored text printed for a person: the shell commands' lines that carry
// names and values someone typed into the pages or an imported file.
#ifndef QUILLMARK_RUNTIME_ESCAPE_CONTROLS_H_
#define QUILLMARK_RUNTIME_ESCAPE_CONTROLS_H_

#include <string>
#include <string_view>

namespace quillmark {

// `text` with every control character written out, so that no stored text
// can move the cursor, overwrite a line or talk to the terminal: "\n", "\r"
// and "\t" for those three, "\xHH" for the other C0 controls and DEL,
// "\u0085" for the C1 controls (U+0080 to U+009F), and "\xHH" for each byte
// that is not UTF-8. Everything else, a backslash included, stays as it is,
// so text without controls comes back unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_ESCAPE_CONTROLS_H_
