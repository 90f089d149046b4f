#include "data/paged_select.h"

#include <utility>
#include <vector>

#include "data/sql_text.h"

namespace quillmark::data {

namespace {

struct Token {
  enum class Kind { kWord, kQuoted, kOther };
  Kind kind;
  std::string_view text;
  size_t begin;  // offset in the statement
  int depth;     // parentheses open around it ("(" and ")" count as outside)
};

bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// Splits `sql` into tokens, or nullopt for anything the plan would have
// to understand to stay sound and does not: comments, prefixed or
// unterminated literals, named or numbered parameters, several
// statements, words outside ASCII, unbalanced parentheses.
std::optional<std::vector<Token>> Tokenize(std::string_view sql) {
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const size_t begin = i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (IsWordStart(c)) {
      while (i < sql.size() && IsWordChar(sql[i])) ++i;
      out.push_back({Token::Kind::kWord, sql.substr(begin, i - begin), begin, depth});
      continue;
    }
    if (c >= '0' && c <= '9') {
      while (i < sql.size() && (IsWordChar(sql[i]) || sql[i] == '.')) ++i;
      out.push_back({Token::Kind::kOther, sql.substr(begin, i - begin), begin, depth});
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A literal written right after a word (E'…', X'…') follows other rules.
      if (begin > 0 && IsWordChar(sql[begin - 1])) return std::nullopt;
      const char close = c == '[' ? ']' : c;
      ++i;
      for (;;) {
        if (i >= sql.size()) return std::nullopt;
        if (sql[i] == close) {
          if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      const Token::Kind kind = c == '\'' ? Token::Kind::kOther : Token::Kind::kQuoted;
      out.push_back({kind, sql.substr(begin, i - begin), begin, depth});
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80 || c == ';' || c == ':' || c == '@' || c == '$' ||
        c == '#') {
      return std::nullopt;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') return std::nullopt;
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') return std::nullopt;
    if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      return std::nullopt;
    }
    if (c == ')') {
      if (--depth < 0) return std::nullopt;
    }
    out.push_back({Token::Kind::kOther, sql.substr(begin, 1), begin, c == '(' ? depth++ : depth});
    ++i;
  }
  if (depth != 0) return std::nullopt;
  return out;
}

// A table of the FROM clause: its name, and the name the statement refers
// to it by (its alias, else its name).
struct TableRef {
  std::string_view name;
  std::string_view visible;
};

// A column as the statement writes it: "c" or "q.c".
struct ColumnRef {
  std::string_view qualifier;  // empty when unqualified
  std::string_view column;
};

struct Join {
  bool left = false;
  TableRef table;
  ColumnRef first;  // the two sides of its ON condition
  ColumnRef second;
};

// A select item that names a column: the column and the output name it is
// given ("c AS a", or "c" itself). "*" and "t.*" are not kept.
struct Output {
  std::string_view column;
  std::string_view alias;
};

// What the plan needs of a select of the shape the header describes, with
// text spans of the original statement.
struct ParsedSelect {
  std::string_view select_list;
  std::string_view from;     // the whole FROM clause, joins included
  std::string_view driving;  // its first table, as written ("t" or "t AS a")
  std::string_view where;    // the condition, empty when there is none
  std::string_view order;    // "order by …" to the statement's end
  TableRef first;
  std::vector<Join> joins;
  std::vector<Output> outputs;
  std::vector<ColumnRef> order_terms;
};

// Words that end a table reference rather than alias it, and words that
// at the statement's own level mean a shape the plan does not know.
constexpr std::string_view kClauseWords[] = {
    "on",     "left",  "right", "full",   "inner",     "outer",  "cross",     "natural",
    "join",   "using", "where", "group",  "having",    "window", "order",     "limit",
    "offset", "fetch", "union", "except", "intersect", "for",    "returning", "into",
    "values", "from",  "as",    "select", "distinct",  "all",    "with",      "by",
    "asc",    "desc",  "nulls", "collate"};
constexpr std::string_view kForeignShapes[] = {"group",     "having", "window",    "limit",
                                               "offset",    "fetch",  "union",     "except",
                                               "intersect", "for",    "returning", "into"};

bool IsClauseWord(std::string_view word) {
  for (std::string_view w : kClauseWords) {
    if (EqualsIgnoreCase(word, w)) return true;
  }
  return false;
}

class Parser {
 public:
  Parser(std::string_view sql, std::vector<Token> tokens) : sql_(sql), tokens_(std::move(tokens)) {}

  std::optional<ParsedSelect> Parse() {
    for (const Token& t : tokens_) {
      if (t.depth != 0 || t.kind != Token::Kind::kWord) continue;
      for (std::string_view w : kForeignShapes) {
        if (EqualsIgnoreCase(t.text, w)) return std::nullopt;
      }
    }
    ParsedSelect out;
    if (!Keyword("select") || AtWord("distinct") || AtWord("all")) return std::nullopt;
    const size_t list_begin = at_;
    if (!SelectList(out)) return std::nullopt;
    out.select_list = Span(list_begin, at_);
    if (!Keyword("from")) return std::nullopt;
    const size_t from_begin = at_;
    if (!Table(out.first)) return std::nullopt;
    out.driving = Span(from_begin, at_);
    while (AtWord("left") || AtWord("inner") || AtWord("join")) {
      Join join;
      join.left = Keyword("left");
      if (join.left) {
        Keyword("outer");
      } else {
        Keyword("inner");
      }
      if (!Keyword("join") || !Table(join.table) || !Keyword("on") || !Column(join.first) ||
          !Punct('=') || !Column(join.second) || join.first.qualifier.empty() ||
          join.second.qualifier.empty()) {
        return std::nullopt;
      }
      out.joins.push_back(join);
    }
    out.from = Span(from_begin, at_);
    if (Keyword("where")) {
      const size_t where_begin = at_;
      while (at_ < tokens_.size() && !(tokens_[at_].depth == 0 && AtWord("order"))) ++at_;
      if (at_ == where_begin) return std::nullopt;
      out.where = Span(where_begin, at_);
    }
    const size_t order_begin = at_;
    if (!Keyword("order") || !Keyword("by")) return std::nullopt;
    do {
      ColumnRef term;
      if (!Column(term)) return std::nullopt;
      if (!Keyword("asc")) Keyword("desc");
      if (Keyword("nulls") && !Keyword("first") && !Keyword("last")) return std::nullopt;
      out.order_terms.push_back(term);
    } while (Punct(','));
    if (at_ != tokens_.size()) return std::nullopt;
    out.order = Span(order_begin, at_);
    return out;
  }

 private:
  const Token* Peek(size_t ahead = 0) const {
    return at_ + ahead < tokens_.size() ? &tokens_[at_ + ahead] : nullptr;
  }
  bool AtWord(std::string_view word) const {
    const Token* t = Peek();
    return t != nullptr && t->kind == Token::Kind::kWord && EqualsIgnoreCase(t->text, word);
  }
  bool Keyword(std::string_view word) {
    if (!AtWord(word)) return false;
    ++at_;
    return true;
  }
  bool Punct(char c) {
    const Token* t = Peek();
    if (t == nullptr || t->kind != Token::Kind::kOther || t->text != std::string_view(&c, 1)) {
      return false;
    }
    ++at_;
    return true;
  }
  // A plain word that is no clause keyword: a table, column or alias.
  bool Name(std::string_view& name, bool quoted_too = false) {
    const Token* t = Peek();
    if (t == nullptr || t->depth != 0) return false;
    if (t->kind == Token::Kind::kQuoted ? !quoted_too
                                        : t->kind != Token::Kind::kWord || IsClauseWord(t->text)) {
      return false;
    }
    name = t->text;
    ++at_;
    return true;
  }
  bool Column(ColumnRef& ref) {
    std::string_view first;
    if (!Name(first)) return false;
    if (!Punct('.')) {
      ref = {{}, first};
      return true;
    }
    ref.qualifier = first;
    return Name(ref.column);
  }
  bool Table(TableRef& table) {
    if (!Name(table.name)) return false;
    table.visible = table.name;
    if (Keyword("as")) return Name(table.visible);
    Name(table.visible);
    return true;
  }
  // "*", "t.*", "c", "t.c", each with "[AS] alias" but the stars; quoted
  // names are taken here, since the output names are not matched as text.
  bool SelectList(ParsedSelect& out) {
    do {
      if (Punct('*')) continue;
      std::string_view first;
      if (!Name(first, true)) return false;
      Output output{first, first};
      if (Punct('.')) {
        if (Punct('*')) continue;
        if (!Name(output.column, true)) return false;
        output.alias = output.column;
      }
      if (Keyword("as")) {
        if (!Name(output.alias, true)) return false;
      } else {
        Name(output.alias, true);
      }
      out.outputs.push_back(output);
    } while (Punct(','));
    return true;
  }
  std::string_view Span(size_t from, size_t to) const {
    if (from >= to) return {};
    const Token& last = tokens_[to - 1];
    return sql_.substr(tokens_[from].begin, last.begin + last.text.size() - tokens_[from].begin);
  }

  std::string_view sql_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

const TableRef* Visible(const ParsedSelect& s, std::string_view qualifier, size_t tables) {
  if (EqualsIgnoreCase(s.first.visible, qualifier)) return &s.first;
  for (size_t j = 0; j + 1 < tables && j < s.joins.size(); ++j) {
    if (EqualsIgnoreCase(s.joins[j].table.visible, qualifier)) return &s.joins[j].table;
  }
  return nullptr;
}

// Each joined table matches on its whole key, from a column of a table
// named before it: at most one of its rows meets each row.
bool JoinsKeepRows(const ParsedSelect& s, Driver& driver) {
  for (size_t j = 0; j < s.joins.size(); ++j) {
    const Join& join = s.joins[j];
    const std::optional<TableKey> key = driver.KeyOf(join.table.name);
    if (!key) return false;
    auto is_key = [&](const ColumnRef& ref) {
      return EqualsIgnoreCase(ref.qualifier, join.table.visible) &&
             EqualsIgnoreCase(ref.column, key->column);
    };
    const ColumnRef* other = is_key(join.first)    ? &join.second
                             : is_key(join.second) ? &join.first
                                                   : nullptr;
    if (other == nullptr || EqualsIgnoreCase(other->qualifier, join.table.visible) ||
        Visible(s, other->qualifier, j + 1) == nullptr) {
      return false;
    }
  }
  return true;
}

// Every order term means the same column in the page statement's inner
// select (whose only output is the key) as in the statement itself.
bool TermsMeanTheSame(const ParsedSelect& s) {
  for (const ColumnRef& term : s.order_terms) {
    if (!term.qualifier.empty()) {
      if (Visible(s, term.qualifier, s.joins.size() + 1) == nullptr) return false;
      continue;
    }
    // Unqualified, a name could mean another table's column, or an output
    // column named after it.
    if (!s.joins.empty()) return false;
    for (const Output& o : s.outputs) {
      if (EqualsIgnoreCase(o.alias, term.column) && !EqualsIgnoreCase(o.column, term.column)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<PagedSelect> PlanPagedSelect(std::string_view sql, Driver& driver) {
  std::optional<std::vector<Token>> tokens = Tokenize(sql);
  if (!tokens) return std::nullopt;
  std::optional<ParsedSelect> parsed = Parser(sql, std::move(*tokens)).Parse();
  if (!parsed) return std::nullopt;
  const ParsedSelect& s = *parsed;
  // Visible names must tell the tables apart.
  for (size_t j = 0; j < s.joins.size(); ++j) {
    if (Visible(s, s.joins[j].table.visible, j + 1) != nullptr) return std::nullopt;
  }
  if (!TermsMeanTheSame(s)) return std::nullopt;

  const ColumnRef& last = s.order_terms.back();
  if (!last.qualifier.empty() && !EqualsIgnoreCase(last.qualifier, s.first.visible)) {
    return std::nullopt;
  }
  const std::optional<TableKey> key = driver.KeyOf(s.first.name);
  if (!key || !key->never_null || !EqualsIgnoreCase(last.column, key->column)) {
    return std::nullopt;
  }
  if (!JoinsKeepRows(s, driver)) return std::nullopt;

  bool only_left_joins = true;
  for (const Join& join : s.joins) only_left_joins = only_left_joins && join.left;
  PagedSelect out;
  // A left join on the joined table's key keeps every row once, so without
  // a condition (which might name a joined table) the first table's rows
  // are the count.
  out.count_sql = "select count(*) from ";
  if (only_left_joins && s.where.empty()) {
    out.count_sql += s.driving;
  } else {
    out.count_sql += s.from;
    if (!s.where.empty()) out.count_sql.append(" where ").append(s.where);
  }

  // The page's keys are found in the order alone, which an index can give
  // without visiting the rows; only the page's rows are then read and
  // joined. The order is total, so the keys are the page's and the outer
  // order puts them back in place.
  std::string key_ref(s.first.visible);
  key_ref.append(".").append(last.column);
  out.page_sql.append("select ").append(s.select_list).append(" from ").append(s.from);
  out.page_sql.append(" where ").append(key_ref).append(" in (select ").append(key_ref);
  out.page_sql.append(" from ").append(s.from);
  if (!s.where.empty()) out.page_sql.append(" where ").append(s.where);
  out.page_sql.append(" ").append(s.order).append(" limit ? offset ?) ").append(s.order);
  return out;
}

}  // namespace quillmark::data
