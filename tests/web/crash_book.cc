#include "crash_book.h"

#include <sstream>
#include <utility>

#include "data/recordset.h"

namespace quillmark::web::testing {
namespace {

constexpr size_t kProblemsKept = 40;

std::string Id(int64_t id) { return std::to_string(id); }

struct Encoding {
  std::string path;
  std::string child;
};

// The texts for a forest without loops: a path is "0" and then every
// ancestor from the top down, but a walk stopped by a parent that names no
// row starts with ",<that parent>" instead of "0"; a child list is the
// category and then every category below it, in class_id order. nullopt,
// with the category named in `loop`, when the parent links loop.
std::optional<std::map<int64_t, Encoding>> Recompute(const StoredCategories& rows, int64_t& loop) {
  std::map<int64_t, Encoding> out;
  for (const auto& [id, row] : rows) out[id].child = Id(id);
  for (const auto& [id, row] : rows) {
    std::vector<int64_t> above;  // nearest first
    std::string start = "0";
    for (int64_t at = row.parent; at != 0;) {
      const auto up = rows.find(at);
      if (up == rows.end()) {
        start = "," + Id(at);
        break;
      }
      if (above.size() == rows.size()) {
        loop = id;
        return std::nullopt;
      }
      above.push_back(at);
      out[at].child += "," + Id(id);  // ids come in ascending order
      at = up->second.parent;
    }
    std::string& path = out[id].path;
    path = start;
    for (auto a = above.rbegin(); a != above.rend(); ++a) path += "," + Id(*a);
  }
  return out;
}

std::string Describe(const Unanswered& write) {
  switch (write.change) {
    case Change::kCreate:
      return "create of " + write.name + " under " + Id(write.parent);
    case Change::kMove:
      return "move of " + Id(write.id) + " under " + Id(write.parent);
    case Change::kDelete:
      return "delete of " + Id(write.id);
  }
  return {};
}

// Takes into the book what the database shows of its unanswered write, or
// says why that is neither the write stored nor the write missing.
void Settle(Book& book, const StoredCategories& rows, Problems& problems) {
  if (!book.unanswered) return;
  const Unanswered write = *std::exchange(book.unanswered, std::nullopt);
  const std::string what = "unanswered " + Describe(write) + ": ";
  if (write.change == Change::kCreate) {
    for (const auto& [id, row] : rows) {
      if (row.name != write.name) continue;
      if (row.parent != write.parent) {
        problems.Add(what + "stored under " + Id(row.parent));
      }
      book.live[id] = {row.parent, row.name};
      return;
    }
    return;  // not stored: the kill came first
  }
  const auto row = rows.find(write.id);
  if (write.change == Change::kDelete) {
    if (row == rows.end()) {
      book.live.erase(write.id);
      book.deleted.insert(write.id);
    }
    return;
  }
  if (row == rows.end()) {
    problems.Add(what + "the category is gone");
    return;
  }
  Category& mine = book.live[write.id];
  if (row->second.parent != write.parent && row->second.parent != mine.parent) {
    problems.Add(what + "parent is " + Id(row->second.parent) + ", neither " + Id(mine.parent) +
                 " nor " + Id(write.parent));
  }
  mine.parent = row->second.parent;
}

}  // namespace

void Problems::Add(std::string what) {
  std::lock_guard lock(mutex_);
  if (list_.size() < kProblemsKept) {
    list_.push_back(std::move(what));
  } else {
    ++dropped_;
  }
}

std::string Problems::Text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& p : list_) out += p + "\n";
  if (dropped_ > 0) out += "… and " + std::to_string(dropped_) + " more\n";
  return out;
}

bool Problems::Empty() const {
  std::lock_guard lock(mutex_);
  return list_.empty();
}

StoredCategories ReadCategories(data::Connection& conn) {
  StoredCategories rows;
  data::Recordset rs = conn.Query(
      "select class_id,parent_id,class_name,class_path,class_child from jwclass order by class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    rows[rs.Field(0).integer()] = {rs.Field(1).integer(), rs.Field(2).ToText(),
                                   rs.Field(3).IsNull() ? "(null)" : rs.Field(3).ToText(),
                                   rs.Field(4).IsNull() ? "(null)" : rs.Field(4).ToText()};
  }
  return rows;
}

void CheckIntegrity(data::Connection& conn, Problems& problems) {
  std::string report;
  data::Recordset rs = conn.Query("pragma integrity_check");
  for (; !rs.Eof(); rs.MoveNext()) report += (report.empty() ? "" : "; ") + rs.Field(0).ToText();
  if (report != "ok") problems.Add("integrity_check: " + report);
}

void CheckEncodings(const StoredCategories& rows, Problems& problems) {
  int64_t loop = 0;
  const auto expected = Recompute(rows, loop);
  if (!expected) {
    problems.Add("the parent links loop through category " + Id(loop));
    return;
  }
  for (const auto& [id, row] : rows) {
    const Encoding& e = expected->at(id);
    if (row.path != e.path || row.child != e.child) {
      problems.Add("category " + Id(id) + " stores path \"" + row.path + "\" child \"" + row.child +
                   "\"; its links give path \"" + e.path + "\" child \"" + e.child + "\"");
    }
  }
}

void CheckBooks(const StoredCategories& rows, std::vector<Book*> books, Problems& problems) {
  std::map<int64_t, size_t> owner;
  for (size_t w = 0; w < books.size(); ++w) {
    Book& book = *books[w];
    Settle(book, rows, problems);
    const std::string writer = "writer " + std::to_string(w) + ": ";
    for (const auto& [id, mine] : book.live) {
      if (!owner.emplace(id, w).second) {
        problems.Add(writer + "category " + Id(id) + " is in two books");
      }
      const auto row = rows.find(id);
      if (row == rows.end()) {
        problems.Add(writer + "confirmed category " + Id(id) + " (" + mine.name + ") is gone");
      } else if (row->second.parent != mine.parent || row->second.name != mine.name) {
        problems.Add(writer + "category " + Id(id) + " is " + row->second.name + " under " +
                     Id(row->second.parent) + "; confirmed " + mine.name + " under " +
                     Id(mine.parent));
      }
    }
    for (int64_t id : book.deleted) {
      if (rows.contains(id)) problems.Add(writer + "deleted category " + Id(id) + " is back");
    }
  }
  for (const auto& [id, row] : rows) {
    if (!owner.contains(id)) {
      problems.Add("category " + Id(id) + " (" + row.name + ") was stored by no write");
    }
  }
}

void CheckArticles(data::Connection& conn, const StoredCategories& rows,
                   const PlacedArticles& placed, Problems& problems) {
  PlacedArticles stored;
  data::Recordset rs = conn.Query("select article_id,class_id from article order by article_id");
  for (; !rs.Eof(); rs.MoveNext()) stored[rs.Field(0).integer()] = rs.Field(1).integer();
  for (const auto& [article, category] : stored) {
    if (category != 0 && !rows.contains(category)) {
      problems.Add("article " + Id(article) + " is under " + Id(category) + ", which is gone");
    }
    if (!placed.contains(article)) problems.Add("article " + Id(article) + " was never placed");
  }
  for (const auto& [article, category] : placed) {
    const auto it = stored.find(article);
    const int64_t expected = rows.contains(category) ? category : 0;
    if (it == stored.end()) {
      problems.Add("article " + Id(article) + " is gone");
    } else if (it->second != expected) {
      problems.Add("article " + Id(article) + " placed under " + Id(category) + " is under " +
                   Id(it->second) + ", not " + Id(expected));
    }
  }
}

}  // namespace quillmark::web::testing
