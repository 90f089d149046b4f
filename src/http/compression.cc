#include "http/compression.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "http/parallel_gzip.h"
#include "runtime/ascii.h"

namespace quillmark::http {

namespace {

constexpr size_t kSmallest = 1024;  // a body this size or smaller goes out as it is

std::string_view TrimSpace(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A qvalue ("0", "0.5", "1.000") in thousandths, or -1 for anything else.
int ParseQValue(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return -1;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.') return -1;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1000 ? -1 : value;
}

// The text before the first `separator` in `list`, which moves past it.
std::string_view NextItem(std::string_view& list, char separator) {
  const size_t at = list.find(separator);
  const std::string_view item = list.substr(0, at);
  list = at == std::string_view::npos ? std::string_view() : list.substr(at + 1);
  return item;
}

// The q-values (thousandths; -1: not named) Accept-Encoding headers give.
struct Acceptance {
  int gzip = -1;
  int identity = -1;
  int any = -1;  // "*"

  void Read(std::string_view header) {
    while (!header.empty()) {
      std::string_view element = NextItem(header, ',');
      const std::string_view coding = TrimSpace(NextItem(element, ';'));
      int q = 1000;
      while (!element.empty()) {
        std::string_view value = NextItem(element, ';');
        const std::string_view name = TrimSpace(NextItem(value, '='));
        if (EqualsIgnoreCase(name, "q")) q = ParseQValue(TrimSpace(value));
      }
      if (q < 0 || coding.empty()) continue;  // malformed: as if not sent
      int* slot = nullptr;
      if (EqualsIgnoreCase(coding, "gzip") || EqualsIgnoreCase(coding, "x-gzip")) {
        slot = &gzip;
      } else if (EqualsIgnoreCase(coding, "identity")) {
        slot = &identity;
      } else if (coding == "*") {
        slot = &any;
      }
      if (slot != nullptr) *slot = std::max(*slot, q);
    }
  }
};

bool IsCompressibleType(const HttpResponse& response) {
  const std::string* type = response.Header("Content-Type");
  if (type == nullptr) return false;
  const std::string_view media = TrimSpace(std::string_view(*type).substr(0, type->find(';')));
  return EqualsIgnoreCase(media, "text/html") || EqualsIgnoreCase(media, "text/css") ||
         EqualsIgnoreCase(media, "text/javascript") || EqualsIgnoreCase(media, "text/plain");
}

void AddVary(HttpResponse& response) {
  for (auto& [name, value] : response.headers) {
    if (!EqualsIgnoreCase(name, "Vary")) continue;
    if (TrimSpace(value) != "*" && !ContainsIgnoreCase(value, "Accept-Encoding")) {
      value += ", Accept-Encoding";
    }
    return;
  }
  response.AddHeader("Vary", "Accept-Encoding");
}

}  // namespace

bool AcceptsGzip(const HttpRequest& request) {
  Acceptance acceptance;
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "Accept-Encoding")) acceptance.Read(value);
  }
  const int gzip = acceptance.gzip >= 0 ? acceptance.gzip : acceptance.any;
  return gzip > 0 && gzip >= acceptance.identity;
}

std::string Gzip(std::string_view text) {
  BodyPieces body;
  body.Add(text);
  std::string head;
  std::vector<std::string> parts;
  GzipBody(body, nullptr, head, parts);
  for (const std::string& part : parts) head += part;
  return head;
}

void CompressForClient(const HttpRequest& request, HttpResponse& response, GzipHelpers* helpers) {
  if (!IsCompressibleType(response)) return;
  AddVary(response);
  if (response.status < 200 || response.status == 204 || response.status == 304 ||
      response.Header("Content-Encoding") != nullptr || response.BodySize() <= kSmallest ||
      !AcceptsGzip(request)) {
    return;
  }
  BodyPieces body;
  body.Add(response.body);
  for (const std::string& part : response.body_parts) body.Add(part);
  std::string head;
  std::vector<std::string> parts;
  try {
    GzipBody(body, helpers, head, parts);
  } catch (const std::exception&) {
    return;  // short of memory or of threads: the answer goes out as it is
  }
  response.body = std::move(head);
  response.body_parts = std::move(parts);
  response.AddHeader("Content-Encoding", "gzip");
}

}  // namespace quillmark::http
