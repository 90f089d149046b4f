#include "http/http_message.h"

namespace quillmark::http {

namespace {

const std::string* Find(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace

std::string_view HttpRequest::RawPath() const {
  std::string_view t = target;
  return t.substr(0, t.find_first_of("?#"));
}

std::string_view HttpRequest::RawQuery() const {
  std::string_view t = target;
  size_t q = t.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = t.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

const std::string* HttpRequest::Header(std::string_view name) const {
  return Find(headers, name);
}

const std::string* HttpResponse::Header(std::string_view name) const {
  return Find(headers, name);
}

size_t HttpResponse::BodySize() const {
  size_t size = body.size();
  for (const std::string& part : body_parts) size += part.size();
  return size;
}

std::string HttpResponse::WholeBody() const {
  std::string whole;
  whole.reserve(BodySize());
  whole += body;
  for (const std::string& part : body_parts) whole += part;
  return whole;
}

}  // namespace quillmark::http
