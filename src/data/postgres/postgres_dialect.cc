#include "data/postgres/postgres_dialect.h"

namespace quillmark::data {

namespace {

struct Adaptation {
  std::string_view fragment;
  std::string_view replacement;
};

// Each entry is a fragment of a statement the system runs, as written.
constexpr Adaptation kAdaptations[] = {
    // The rebuild's reset copies the integer key into the text column
    // class_child; PostgreSQL assigns no integer to a text column unasked.
    {"update jwclass set class_child=class_id,",
     "update jwclass set class_child=class_id::text,"},
    // The embedded engine sorts nulls lowest, so a descending order puts
    // accounts without a user_order (and branches without a branch_order)
    // last; PostgreSQL sorts nulls highest unless told.
    {"order by user_order desc", "order by user_order desc nulls last"},
    {"order by ywusers.user_order desc", "order by ywusers.user_order desc nulls last"},
    {"order by branch_order desc", "order by branch_order desc nulls last"},
    // Ascending, the embedded engine puts accounts without a branch first.
    {",ywusers.user_branch,ywusers.user_id", ",ywusers.user_branch nulls first,ywusers.user_id"},
};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Writes `sql` with its "?" parameters numbered. Quoted literals ('…',
// with '' inside), quoted identifiers ("…") and comments (-- to the line's
// end, /* … */) are copied as they stand, so a "?" in them stays text.
std::string NumberParameters(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  size_t i = 0;
  auto copy_until = [&](std::string_view end) {
    const size_t stop = sql.find(end, i);
    const size_t to = stop == std::string_view::npos ? sql.size() : stop + end.size();
    out.append(sql.substr(i, to - i));
    i = to;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      out += c;
      ++i;
      copy_until(std::string_view(&c, 1));
    } else if (c == '-' && sql.substr(i).starts_with("--")) {
      copy_until("\n");
    } else if (c == '/' && sql.substr(i).starts_with("/*")) {
      out += "/*";
      i += 2;
      copy_until("*/");
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++n);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void ReplaceFragments(std::string& out) {
  for (const Adaptation& a : kAdaptations) {
    size_t at = out.find(a.fragment);
    while (at != std::string::npos) {
      const size_t end = at + a.fragment.size();
      const bool whole = a.fragment.back() == ',' || end == out.size() || !IsWordChar(out[end]);
      const bool done = std::string_view(out).substr(at).starts_with(a.replacement);
      if (whole && !done) {
        out.replace(at, a.fragment.size(), a.replacement);
        at = out.find(a.fragment, at + a.replacement.size());
      } else {
        at = out.find(a.fragment, end);
      }
    }
  }
}

}  // namespace

std::string AdaptForPostgres(std::string_view sql) {
  std::string out = NumberParameters(sql);
  ReplaceFragments(out);
  return out;
}

}  // namespace quillmark::data
