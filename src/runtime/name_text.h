// The text rule every name a person gives shares: departments, categories
// and accounts. Each kind of name has its own rule on top of it (its length,
// whether it may be blank) beside its store, and each door words the breach
// its own way, so only the kind of breach travels.
#ifndef QUILLMARK_RUNTIME_NAME_TEXT_H_
#define QUILLMARK_RUNTIME_NAME_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmark {

enum class NameBreach {
  kBlank,      // nothing, or nothing but spaces (U+0020, U+3000 and the other Zs)
  kNotText,    // bytes that are not UTF-8
  kControl,    // a control character: C0 but tab, DEL, C1
  kInvisible,  // a tab, or a character of category Cf, Zl or Zp
  kTooLong,    // more code points than the kind of name may hold
};

// The first breach of `name` in the order of the enum (bytes that are not
// UTF-8 make it not blank), its length counted in code points against
// `max_points`. nullopt when it keeps the rule. No side effects.
std::optional<NameBreach> NameTextBreach(std::string_view name, size_t max_points);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_NAME_TEXT_H_
