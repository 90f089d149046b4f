#include "cli/redact.h"

#include <vector>

#include "data/redact_password.h"

namespace quillmark::cli {
namespace {

std::vector<std::string>& ConnectionStrings() {
  static std::vector<std::string> noted;
  return noted;
}

}  // namespace

void NoteConnectionSecrets(std::string_view connection_string) {
  ConnectionStrings().emplace_back(connection_string);
}

std::string Redact(std::string_view text) {
  // The data layer knows every place a connection string keeps a password.
  std::string out(text);
  for (const std::string& connection_string : ConnectionStrings()) {
    out = data::RedactPassword(std::move(out), connection_string);
  }
  return out;
}

}  // namespace quillmark::cli
