#include "tools/import_source.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "data/connection.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "runtime/escape_controls.h"
#include "tools/csv.h"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;

class CsvTable final : public SourceTable {
 public:
  CsvTable(std::string name, std::string text, TextDecoder& decoder)
      : name_(std::move(name)), text_(std::move(text)), reader_(text_), decoder_(decoder) {
    CsvRecord header;
    if (!reader_.Next(header)) throw Error(name_ + " is empty: it needs a header row");
    if (!header.error.empty()) {
      throw Error(name_ + " line " + std::to_string(header.line) + ": " + header.error);
    }
    for (const CsvField& field : header.fields) {
      const std::optional<std::string> column = field ? decoder_.Decode(*field) : std::nullopt;
      if (!column || column->empty()) {
        throw Error(name_ + ": column " + std::to_string(columns_.size() + 1) +
                    " of the header row has no name" + (column ? "" : " that reads as text"));
      }
      for (const std::string& seen : columns_) {
        if (EqualsIgnoreCase(seen, *column)) {
          throw Error(name_ + ": the header row names the column \"" + EscapeControls(*column) +
                      "\" twice");
        }
      }
      columns_.push_back(*column);
    }
  }

  bool Next(SourceRow& row) override {
    CsvRecord record;
    if (!reader_.Next(record)) return false;
    // Malformed records are counted too, so the number stays the record's place in the file. Row 1
    // is the first record after the header, and its line is larger when blank lines or quoted line
    // breaks come before it.
    row.row = ++rows_;
    row.line = record.line;
    row.values.clear();
    row.error.clear();
    row.error_column.clear();
    if (!record.error.empty()) {
      row.error = record.error;
      // The fault may lie past the header's last column: with 3 columns, a fault in field 3
      // (counted from 0) has no name to give.
      if (record.error_field < columns_.size()) row.error_column = columns_[record.error_field];
      return true;
    }
    if (record.fields.size() != columns_.size()) {
      row.error = "the row has " + std::to_string(record.fields.size()) +
                  " fields and the header " + std::to_string(columns_.size());
      return true;
    }
    for (size_t i = 0; i < record.fields.size(); ++i) {
      // A null stays apart from the empty text here: nothing between two commas becomes
      // Value::Null(), while "" goes on to be decoded as an empty text.
      if (!record.fields[i]) {
        row.values.push_back(Value::Null());
        continue;
      }
      std::optional<std::string> text = decoder_.Decode(*record.fields[i]);
      if (!text) {
        row.error = "the field is not " + decoder_.encoding() + " text";
        row.error_column = columns_[i];
        // Drops the fields already decoded, so a row with an error never carries part of its
        // values.
        row.values.clear();
        return true;
      }
      row.values.emplace_back(std::move(*text));
    }
    return true;
  }

 private:
  std::string name_;
  // Must stay declared before reader_, which keeps a view into it: members are initialised in the
  // order of declaration. For the same reason the text must not change or move while the table is
  // in use.
  std::string text_;
  CsvReader reader_;
  TextDecoder& decoder_;
  int64_t rows_ = 0;
};

class CsvFolder final : public ImportSource {
 public:
  // The decoder is built with the folder, so an unknown encoding is refused before any table is
  // opened.
  CsvFolder(fs::path folder, std::string_view encoding)
      : folder_(std::move(folder)), decoder_(encoding.empty() ? "UTF-8" : encoding) {}
  std::string_view Kind() const override { return "csv"; }

  std::unique_ptr<SourceTable> Open(std::string_view table, std::string_view /*key*/) override {
    const std::string name = std::string(table) + ".csv";
    const fs::path path = folder_ / name;
    std::error_code error;
    // With an error code the test returns false for a missing file and doesn't throw, so an absent
    // table is reported as nullptr.
    if (!fs::is_regular_file(path, error)) return nullptr;
    // Binary mode keeps the bytes and line ends as stored, which the CSV reader and the decoder
    // work on.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file marks the failure on `text`, not on `file`, so it passes this test and
    // CsvTable reports it as empty.
    if (!file) throw Error("cannot read " + path.string());
    return std::make_unique<CsvTable>(name, std::move(text).str(), decoder_);
  }

 private:
  fs::path folder_;
  TextDecoder decoder_;
};

class DatabaseTable final : public SourceTable {
 public:
  DatabaseTable(data::Connection& conn, std::string_view table, std::string_view key) {
    const std::string from = "select * from " + std::string(table);
    // The condition is never true, so this yields the column names without a row. They are needed
    // before the real statement is written, because ordering by a key the table lacks would make
    // it fail.
    const std::unique_ptr<data::Statement> probe = conn.driver().Prepare(from + " where 1 = 0", {});
    for (const data::ColumnInfo& column : probe->Columns()) columns_.push_back(column.name);
    bool has_key = false;
    for (const std::string& column : columns_) has_key = has_key || EqualsIgnoreCase(column, key);
    statement_ = conn.driver().Prepare(has_key ? from + " order by " + std::string(key) : from, {});
  }

  bool Next(SourceRow& row) override {
    if (!statement_->Step()) return false;
    row.row = ++rows_;
    row.values.clear();
    row.error.clear();
    row.error_column.clear();
    for (size_t i = 0; i < columns_.size(); ++i) {
      row.values.push_back(statement_->Column(static_cast<int>(i)));
    }
    return true;
  }

 private:
  std::unique_ptr<data::Statement> statement_;
  int64_t rows_ = 0;
};

class Database final : public ImportSource {
 public:
  explicit Database(std::string_view url) { conn_.Open(url); }
  std::string_view Kind() const override { return conn_.driver().Engine(); }

  std::unique_ptr<SourceTable> Open(std::string_view table, std::string_view key) override {
    // Asked first so that an absent table gives nullptr, as a missing CSV file does, and not a
    // failed statement.
    if (!conn_.driver().HasTable(table)) return nullptr;
    return std::make_unique<DatabaseTable>(conn_, table, key);
  }

 private:
  // Mutable because Kind() is const and still has to reach the driver through it.
  mutable data::Connection conn_;
};

}  // namespace

std::unique_ptr<ImportSource> OpenImportSource(std::string_view source, std::string_view encoding) {
  std::optional<std::string> url;
  if (source.starts_with("postgresql://") || source.starts_with("postgres://")) {
    url = std::string(source);
  } else if (source.starts_with("sqlite:")) {
    // Cuts off the 7 characters of "sqlite:", so "sqlite:site.db" is looked up as "site.db". The
    // file must exist beforehand, since SQLite by default creates a missing one and the import
    // would then read an empty database.
    const fs::path path(source.substr(7));
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw Error("there is no SQLite file " + path.string());
    url = std::string(source);
  } else {
    const fs::path path(source);
    std::error_code error;
    // A folder returns here, so the encoding test further down is reached by databases alone.
    if (fs::is_directory(path, error)) return std::make_unique<CsvFolder>(path, encoding);
    if (!fs::is_regular_file(path, error)) {
      throw Error("the source \"" + std::string(source) + "\" is no folder, file or database URL");
    }
    url = "sqlite:" + std::string(source);
  }
  if (!encoding.empty()) {
    throw Error("--encoding is for a folder of CSV files; a database's text is read as it is");
  }
  return std::make_unique<Database>(*url);
}

}  // namespace quillmark::tools
