// What the import and export tests share: a target site on the run's
// engine, a folder for CSV files, a table's rows as one comparable text,
// and running the import on a connection of its own.
#ifndef QUILLMARK_TESTS_TOOLS_IMPORT_FIXTURE_H_
#define QUILLMARK_TESTS_TOOLS_IMPORT_FIXTURE_H_

#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
#include "testing/test_support.h"
#include "tools/site_import.h"

namespace quillmark::testing {

// `text` (UTF-8) in GBK, as a site's old files are written.
inline std::string InGbk(const std::string& text) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(text.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("no GBK for the text");
  out.resize(out.size() - out_left);
  return out;
}

// Every row of `table` in key order, "a|b|…" per row joined by "\n": null as
// NULL, yes/no as 1 and 0 on every engine.
inline std::string Dump(data::Connection& conn, const std::string& table, const std::string& key,
                        bool with_password = true) {
  std::unique_ptr<data::Statement> rows =
      conn.driver().Prepare("select * from " + table + " order by " + key, {});
  const std::vector<data::ColumnInfo> columns = rows->Columns();
  std::string out;
  while (rows->Step()) {
    if (!out.empty()) out += "\n";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!with_password && columns[i].name == "user_password") continue;
      if (i > 0) out += "|";
      const Value v = rows->Column(static_cast<int>(i));
      if (v.IsNull()) {
        out += "NULL";
      } else if (v.kind() == Value::Kind::kBoolean) {
        out += v.boolean() ? "1" : "0";
      } else {
        out += v.ToText();
      }
    }
  }
  return out;
}

class ImportTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  tools::ImportReport Import(tools::ImportOptions options) {
    return ImportInto(db_, std::move(options));
  }
  static tools::ImportReport ImportInto(TestDatabase& db, tools::ImportOptions options) {
    return tools::ImportSite(db.url(), options,
                             {.name = "tester", .address = std::string(history::kCommandLine)});
  }
  std::string Dump(const std::string& table, const std::string& key) {
    return testing::Dump(db_.conn(), table, key);
  }
  // "table row N line L column: " for each refused row, joined by ",".
  static std::string Refused(const tools::ImportReport& report) {
    std::string out;
    for (const tools::RefusedRow& row : report.refused) {
      if (!out.empty()) out += ",";
      out += row.table + " " + std::to_string(row.row) + " " + std::to_string(row.line) + " " +
             row.column;
    }
    return out;
  }

  TestDatabase db_;
  TempDir dir_;
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TOOLS_IMPORT_FIXTURE_H_
