// Puts a category tree from a CSV file into a site, in place of the
// categories it has, so the host can be measured on a large /class page:
// every row inserted in one transaction, branches 1-20 added where missing,
// then the stored paths (class_path, class_child) rebuilt the way a save
// rebuilds them.
//
// The CSV's first line is the header
//   class_id,parent_id,class_order,class_name,isshow,canadd,branch_id
// and no field is quoted (a name holds no comma).
//
// Usage: load_tree --db URL --csv FILE
// Prints "loaded N categories, M branches" and exits 0; 1 on any failure.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_database.h"
#include "category/class_path_rebuild.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "quillmark/errors.h"
#include "quillmark/value.h"

namespace {

constexpr std::string_view kHeader =
    "class_id,parent_id,class_order,class_name,isshow,canadd,branch_id";
constexpr int kBranches = 20;

struct CsvRow {
  int64_t id = 0;
  int64_t parent = 0;
  int64_t order = 0;
  std::string name;
  int64_t isshow = 0;
  int64_t canadd = 0;
  int64_t branch = 0;
};

int64_t Number(std::string_view field, size_t line) {
  size_t used = 0;
  int64_t n = 0;
  try {
    n = std::stoll(std::string(field), &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (field.empty() || used != field.size()) {
    throw quillmark::Error("line " + std::to_string(line) + ": \"" + std::string(field) +
                           "\" is no whole number");
  }
  return n;
}

std::vector<CsvRow> ReadCsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw quillmark::Error("cannot read " + path);
  std::string text;
  if (!std::getline(in, text) || text != kHeader) {
    throw quillmark::Error(path + ": the first line is not " + std::string(kHeader));
  }
  std::vector<CsvRow> rows;
  for (size_t line = 2; std::getline(in, text); ++line) {
    if (text.empty()) continue;
    std::vector<std::string_view> fields;
    std::string_view rest = text;
    for (size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
      fields.push_back(rest.substr(0, comma));
      rest.remove_prefix(comma + 1);
    }
    fields.push_back(rest);
    if (fields.size() != 7 || text.find('"') != std::string::npos) {
      throw quillmark::Error(path + " line " + std::to_string(line) + ": not 7 plain fields");
    }
    rows.push_back({Number(fields[0], line), Number(fields[1], line), Number(fields[2], line),
                    std::string(fields[3]), Number(fields[4], line), Number(fields[5], line),
                    Number(fields[6], line)});
  }
  return rows;
}

std::string Count(quillmark::data::Connection& conn, std::string_view sql) {
  quillmark::data::Recordset rs = conn.Query(sql);
  return rs.Eof() ? "0" : rs.Field(0).ToText();
}

}  // namespace

int main(int argc, char** argv) {
  using quillmark::Value;
  std::string db, csv;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--db") {
      db = argv[i + 1];
    } else if (option == "--csv") {
      csv = argv[i + 1];
    }
  }
  if (db.empty() || csv.empty() || argc != 5) {
    std::fprintf(stderr, "usage: load_tree --db URL --csv FILE\n");
    return 1;
  }
  try {
    std::vector<CsvRow> rows = ReadCsv(csv);
    quillmark::data::Connection conn;
    conn.Open(db);
    quillmark::data::Transaction transaction(conn);
    conn.Execute("update article set class_id = 0");
    conn.Execute("delete from jwclass");
    for (int b = 1; b <= kBranches; ++b) {
      conn.Execute(
          "insert into branch (branch_id, branch_name, branch_order) select ?, ?, ? "
          "where not exists (select 1 from branch where branch_id = ?)",
          {Value(b), Value("部门" + std::to_string(b)), Value(kBranches - b), Value(b)});
    }
    for (const CsvRow& row : rows) {
      conn.Execute(
          "insert into jwclass (class_id, parent_id, class_order, class_name, isshow, canadd, "
          "branch_id) values (?, ?, ?, ?, ?, ?, ?)",
          {Value(row.id), Value(row.parent), Value(row.order), Value(row.name),
           Value(row.isshow != 0), Value(row.canadd != 0), Value(row.branch)});
    }
    // Later additions get ids past the loaded ones.
    quillmark::bench::FollowExplicitKeys(conn, "jwclass", "class_id");
    quillmark::ClassPathRebuild(conn, rows.size());
    transaction.Commit();
    std::printf("loaded %s categories, %s branches\n",
                Count(conn, "select count(*) from jwclass").c_str(),
                Count(conn, "select count(*) from branch").c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_tree: %s\n", e.what());
    return 1;
  }
}
