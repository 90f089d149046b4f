// The percent and form decoders against a decoder written here from the
// rules alone, and a round trip: pairs encoded here decode to themselves.
//
// Input: the first byte picks PercentDecode's plus_is_space (bit 0) and the
// case of the hex digits the encoder writes (bit 1); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "quillmark/errors.h"
#include "quillmark/form_urlencoded.h"
#include "reference.h"

namespace quillmark::fuzz {
namespace {

// Letters and digits stay, a space becomes "+", every other byte %XX.
std::string Encode(std::string_view text, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string EncodePairs(const FormPairs& pairs, bool upper) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += Encode(key, upper) + "=" + Encode(value, upper);
  }
  return out;
}

std::string ShownPairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) out += "[" + Shown(key) + "]=[" + Shown(value) + "] ";
  return out;
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark;
  using namespace quillmark::fuzz;
  if (size == 0) return 0;
  const bool plus_is_space = (data[0] & 1) != 0;
  const bool upper = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::optional<std::string> decoded = PercentDecode(text, plus_is_space);
  const std::optional<std::string> expected = ReferenceDecode(text, plus_is_space);
  FUZZ_CHECK(decoded == expected, "PercentDecode(" + Shown(text) + ") gave " +
                                      (decoded ? Shown(*decoded) : "nullopt") + ", expected " +
                                      (expected ? Shown(*expected) : "nullopt"));
  if (decoded) {
    // Any byte string survives encoding then decoding, "+" taken either way.
    FUZZ_CHECK(PercentDecode(Encode(*decoded, upper), true) == decoded, Shown(*decoded));
    // Every byte escaped, the two digits in different cases.
    std::string all_escaped;
    for (unsigned char c : *decoded) {
      all_escaped += '%';
      all_escaped += "0123456789ABCDEF"[c >> 4];
      all_escaped += "0123456789abcdef"[c & 15];
    }
    FUZZ_CHECK(PercentDecode(all_escaped, plus_is_space) == decoded, Shown(all_escaped));
  }

  std::optional<FormPairs> pairs;
  try {
    pairs = ParseFormUrlEncoded(text);
  } catch (const Error&) {
  }
  const std::optional<FormPairs> expected_pairs = ReferenceParseForm(text);
  FUZZ_CHECK(pairs == expected_pairs,
             "ParseFormUrlEncoded(" + Shown(text) + ") gave " +
                 (pairs ? ShownPairs(*pairs) : "an error") + ", expected " +
                 (expected_pairs ? ShownPairs(*expected_pairs) : "an error"));
  if (pairs) {
    // Decoding what the pairs encode to gives the pairs back.
    const std::string again = EncodePairs(*pairs, upper);
    FormPairs round_trip = ParseFormUrlEncoded(again);
    FUZZ_CHECK(round_trip == *pairs, Shown(again) + " gave " + ShownPairs(round_trip));
  }
  return 0;
}
