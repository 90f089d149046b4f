// Account-name cleaning: CleanName drops exactly the bytes ",", " ", NUL
// and "(" (so no character of a multi-byte sequence is touched) and is
// idempotent; TrimSpaces removes only U+0020 and only at the ends.
//
// The batch split of the name list lives inside the creation routine; the
// page_request target checks the accounts a batch creates against its own
// split of the posted list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_names.h"
#include "fuzz_check.h"
#include "reference.h"

namespace quillmark::fuzz {
namespace {

bool IsRemoved(char c) { return c == ',' || c == ' ' || c == '\0' || c == '('; }

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark::accounts;
  using namespace quillmark::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string cleaned = CleanName(text);
  // Walk both texts together: the cleaned one is the input with exactly the
  // removed bytes skipped.
  size_t at = 0;
  for (char c : text) {
    if (IsRemoved(c)) continue;
    FUZZ_CHECK(at < cleaned.size() && cleaned[at] == c, Shown(text) + " -> " + Shown(cleaned));
    ++at;
  }
  FUZZ_CHECK(at == cleaned.size(), Shown(text) + " -> " + Shown(cleaned));
  FUZZ_CHECK(CleanName(cleaned) == cleaned, Shown(cleaned));

  // On UTF-8, removing those bytes removes whole characters: the cleaned
  // text is the input's code points less the removed ones.
  std::vector<std::string_view> points;
  std::vector<std::string_view> cleaned_points;
  if (SplitUtf8(text, points)) {
    FUZZ_CHECK(SplitUtf8(cleaned, cleaned_points), Shown(cleaned));
    std::vector<std::string_view> kept;
    for (std::string_view p : points) {
      if (!(p.size() == 1 && IsRemoved(p[0]))) kept.push_back(p);
    }
    FUZZ_CHECK(kept == cleaned_points, Shown(text) + " -> " + Shown(cleaned));
  }

  const std::string_view trimmed = TrimSpaces(text);
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  size_t trail = 0;
  while (trail < text.size() - lead && text[text.size() - 1 - trail] == ' ') ++trail;
  FUZZ_CHECK(trimmed == text.substr(lead, text.size() - lead - trail),
             Shown(text) + " trimmed to " + Shown(trimmed));
  FUZZ_CHECK(TrimSpaces(trimmed) == trimmed, Shown(trimmed));
  // What the save of an edited account does: the result holds no space.
  const std::string saved = CleanName(TrimSpaces(text));
  FUZZ_CHECK(saved == cleaned, Shown(text));
  return 0;
}
