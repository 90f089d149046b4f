#include "web/app/request_input.h"

#include "web/app/host_error.h"
#include "quillmark/errors.h"
#include "quillmark/form_urlencoded.h"
#include "runtime/ascii.h"
#include "runtime/utf8.h"

namespace quillmark::web {

namespace {

// Paths keep "+" as it is; only %XX is decoded.
std::string DecodePath(std::string_view raw) {
  std::optional<std::string> path = PercentDecode(raw, /*plus_is_space=*/false);
  if (!path) throw HttpError(400, "malformed escape in the path");
  return *std::move(path);
}

FormPairs DecodePairs(std::string_view text, const char* what) {
  FormPairs pairs;
  try {
    pairs = ParseFormUrlEncoded(text);
  } catch (const Error&) {
    throw HttpError(400, std::string("malformed escape in the ") + what);
  }
  for (const auto& [key, value] : pairs) {
    if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
      throw HttpError(400, std::string("bytes that are not UTF-8 in the ") + what);
    }
  }
  return pairs;
}

// application/x-www-form-urlencoded, with at most a UTF-8 charset.
bool IsFormContentType(std::string_view value) {
  std::string type = AsciiLower(value);
  std::string_view rest = type;
  size_t semi = rest.find(';');
  std::string_view media = rest.substr(0, semi);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  if (media != "application/x-www-form-urlencoded") return false;
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = rest.substr(0, semi);
    while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
    while (!param.empty() && param.back() == ' ') param.remove_suffix(1);
    if (param.empty()) continue;
    if (param.starts_with("charset=")) {
      std::string_view charset = param.substr(8);
      if (charset != "utf-8" && charset != "\"utf-8\"") return false;
    }
  }
  return true;
}

}  // namespace

RequestInput ReadRequestInput(const http::HttpRequest& request) {
  RequestInput input;
  input.path = DecodePath(request.RawPath());
  if (!IsValidUtf8(input.path)) throw HttpError(400, "bytes that are not UTF-8 in the path");
  input.query = DecodePairs(request.RawQuery(), "query string");
  if (request.method == "POST") {
    const std::string* type = request.Header("Content-Type");
    if (type != nullptr && !IsFormContentType(*type)) {
      throw HttpError(415, "form body of another type than x-www-form-urlencoded");
    }
    if (type == nullptr && !request.body.empty()) {
      throw HttpError(415, "form body without a content type");
    }
    input.form = DecodePairs(request.body, "form body");
  }
  return input;
}

const std::string* FindValue(const FormPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string FirstValue(const FormPairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? *value : std::string();
}

const std::string* PageValue(const RequestInput& input, std::string_view key) {
  const std::string* value = FindValue(input.query, key);
  return value != nullptr ? value : FindValue(input.form, key);
}

std::string PageText(const RequestInput& input, std::string_view key) {
  const std::string* value = PageValue(input, key);
  return value == nullptr ? std::string() : *value;
}

std::string EncodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::optional<std::string> ReturnTo(std::string_view target) {
  if (target.size() < 1 || target.size() > 2000 || target[0] != '/') return std::nullopt;
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return std::nullopt;
  for (char c : target) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/login" || path == "/logout") return std::nullopt;
  return std::string(target);
}

}  // namespace quillmark::web
