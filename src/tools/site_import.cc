#include "tools/site_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "accounts/account_names.h"
#include "accounts/site_setup.h"
#include "branch/branch_store.h"
#include "category/category_name.h"
#include "category/category_write.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "data/sql_text.h"
#include "runtime/ascii.h"
#include "runtime/json_text.h"
#include "runtime/message_text.h"
#include "tools/import_source.h"
#include "tools/import_values.h"
#include "tools/site_tables.h"

namespace quillmark::tools {
namespace {

// The table name goes into the SQL as it stands, so pass only fixed names from the code.
int64_t Count(data::Connection& conn, std::string_view table) {
  data::Recordset rs = conn.Query("select count(*) from " + std::string(table));
  const int64_t n = rs.Field(0).integer();
  rs.Close();
  return n;
}

// The column names of a site table, read from the catalog: reading a row
// of it would have the driver remember its columns as they are before any
// is added.
std::vector<std::string> TargetColumns(data::Connection& conn, std::string_view table) {
  const bool postgres = conn.driver().Engine() == "postgresql";
  // Both queries give no rows for a table that doesn't exist, as to_regclass then returns null.
  // pg_attribute also lists system columns, numbered below 1, and dropped ones, hence the two
  // filters.
  data::Recordset rs = conn.Query(
      postgres ? "select attname::text from pg_attribute where attrelid ="
                 " to_regclass(quote_ident(?)) and attnum > 0 and not attisdropped order by attnum"
               : "select name from pragma_table_info(?)",
      {Value(table)});
  std::vector<std::string> columns;
  for (; !rs.Eof(); rs.MoveNext()) columns.push_back(rs.Field(0).ToText());
  rs.Close();
  return columns;
}

// What the site holds before the import.
struct SiteState {
  bool empty = true;  // no category, department or article
  std::string holds;  // what it holds, for the refusal
  // Filled by ReadSiteKeys, and not updated as rows are imported. The map's keys are views, so the
  // table names must outlive it.
  std::map<std::string_view, std::set<int64_t>> keys;
  // Compared byte for byte: "Ann" and "ann" are two names here.
  std::set<std::string> account_names;
};

// Counts only: reading rows of a site table waits for the columns added.
SiteState ReadSiteState(data::Connection& conn) {
  SiteState state;
  // Accounts aren't counted, so a site that holds nothing else is still empty. Three categories
  // and 12 articles give "3 categories, 12 articles".
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"jwclass", "categories"}, {"branch", "departments"}, {"article", "articles"}};
  for (const auto& [table, kind] : kinds) {
    const int64_t n = Count(conn, table);
    if (n == 0) continue;
    state.empty = false;
    if (!state.holds.empty()) state.holds += ", ";
    state.holds += std::to_string(n) + " " + std::string(kind);
  }
  return state;
}

// The ids and account names the site holds. Reads rows of the site's
// tables, so only once every column is added.
void ReadSiteKeys(data::Connection& conn, SiteState& state) {
  for (const SiteTable& site_table : kSiteTables) {
    std::set<int64_t>& keys = state.keys[site_table.name];
    data::Recordset rs = conn.Query("select " + std::string(site_table.key) + " from " +
                                    std::string(site_table.name));
    for (; !rs.Eof(); rs.MoveNext()) keys.insert(rs.Field(0).integer());
    rs.Close();
  }
  data::Recordset rs = conn.Query("select user_name from ywusers where user_name is not null");
  for (; !rs.Eof(); rs.MoveNext()) state.account_names.insert(rs.Field(0).ToText());
  rs.Close();
}

// The column holding a row's name in each table that has one, and the
// rule the pages hold that name to.
struct NameRule {
  std::string_view table;
  std::string_view column;
  std::optional<NameBreach> (*breach)(std::string_view);
  size_t max_points;
};

const NameRule* NameRuleOf(std::string_view table) {
  static const NameRule kRules[] = {
      {"ywusers", "user_name", accounts::AccountNameBreach, accounts::kMaxNameLength},
      {"jwclass", "class_name", CategoryNameBreach, kMaxCategoryNameLength},
      {"branch", "branch_name", branch::DepartmentNameBreach, branch::kMaxNameLength},
  };
  for (const NameRule& rule : kRules) {
    if (rule.table == table) return &rule;
  }
  return nullptr;
}

std::string BreachReason(NameBreach breach, size_t max_points) {
  switch (breach) {
    case NameBreach::kBlank:
      return "the name is blank";
    case NameBreach::kNotText:
      return "the name is not UTF-8 text";
    case NameBreach::kControl:
    case NameBreach::kInvisible:
      return "the name holds control characters or invisible formatting characters";
    case NameBreach::kTooLong:
      break;
  }
  return "the name holds more than " + std::to_string(max_points) + " characters";
}

// One source table matched to the site's.
struct TablePlan {
  const SiteTable* site_table = nullptr;
  TableResult* result = nullptr;
  std::unique_ptr<SourceTable> rows;
  std::vector<std::pair<size_t, std::string>> columns;  // source index, site column
  size_t key = 0;
  std::optional<size_t> name;      // user_name, class_name or branch_name
  std::optional<size_t> password;  // ywusers: user_password
};

TablePlan PlanTable(data::Connection& conn, ImportSource& source, const SiteTable& site_table,
                    const ImportOptions& options, ImportReport& report, TableResult& result) {
  TablePlan plan;
  plan.site_table = &site_table;
  plan.result = &result;
  plan.rows = source.Open(site_table.name, site_table.key);
  result.present = plan.rows != nullptr;
  if (!plan.rows) return plan;
  const std::vector<std::string> site = TargetColumns(conn, site_table.name);
  std::optional<size_t> key;
  for (size_t i = 0; i < plan.rows->columns().size(); ++i) {
    const std::string& name = plan.rows->columns()[i];
    auto found = std::find_if(site.begin(), site.end(),
                              [&](const std::string& c) { return EqualsIgnoreCase(c, name); });
    if (found == site.end()) {
      result.extra_columns.push_back(name);
      if (!options.add_columns) continue;
      if (!PlainColumnName(name)) {
        throw Error("the column \"" + ShowValue(name) + "\" of " + std::string(site_table.name) +
                    " can't be added: a name to add is letters, digits and _ only");
      }
      std::string sql = "alter table " + std::string(site_table.name) + " add column ";
      data::AppendQuotedIdentifier(sql, name);
      conn.Execute(sql + " text");
      report.columns_added = true;
      plan.columns.emplace_back(i, name);
    } else {
      plan.columns.emplace_back(i, *found);
    }
    if (EqualsIgnoreCase(name, site_table.key)) key = i;
    const NameRule* rule = NameRuleOf(site_table.name);
    if (rule != nullptr && EqualsIgnoreCase(name, rule->column)) plan.name = i;
    if (site_table.name == "ywusers" && EqualsIgnoreCase(name, "user_password")) plan.password = i;
  }
  if (!key) {
    throw Error("the source's " + std::string(site_table.name) + " has no " +
                std::string(site_table.key) +
                " column: the import keeps every id, so each row needs its own");
  }
  plan.key = *key;
  return plan;
}

// An imported id the site holds already (with --merge).
struct TakenId {
  std::string_view table;
  int64_t id;
};

class RowImporter {
 public:
  RowImporter(data::Connection& conn, TablePlan& plan, const SiteState& state,
              const ImportOptions& options, ImportReport& report, std::vector<TakenId>& taken)
      : conn_(conn), plan_(plan), state_(state), options_(options), report_(report), taken_(taken) {
    for (const auto& column : plan.columns) site_columns_.push_back(column.second);
    Reopen();
  }

  void Run() {
    SourceRow row;
    while (plan_.rows->Next(row)) {
      // Counted before any check: in an import that goes through, a table's `read` is its
      // imported, refused and skipped rows together.
      ++plan_.result->read;
      Import(row);
    }
    rs_.Close();
  }

 private:
  std::string_view Table() const { return plan_.site_table->name; }

  // The condition is never true, so the recordset brings the table's columns but no rows and
  // serves only to add new ones. The constructor calls this too, when there is nothing open to
  // close yet.
  void Reopen() {
    rs_.Close();
    rs_.Open("select * from " + std::string(Table()) + " where 1 = 0", conn_,
             data::CursorType::kKeyset, data::LockType::kOptimistic);
  }

  std::optional<NameBreach> NameBreachOf(const SourceRow& row) const {
    if (!plan_.name || row.values[*plan_.name].IsNull()) return std::nullopt;
    return NameRuleOf(Table())->breach(row.values[*plan_.name].ToText());
  }

  void Refuse(const SourceRow& row, std::string column, std::string reason) {
    report_.refused.push_back(
        {std::string(Table()), row.row, row.line, std::move(column), std::move(reason)});
  }

  // Whether the site's own accounts (the site being empty otherwise) hold
  // the row's id or name: the account is then left out.
  bool SkipsOwnAccount(const SourceRow& row, int64_t id) {
    // Once the site holds categories, departments or articles, an account is no longer skipped
    // here: an equal id then counts as taken and stops the import.
    if (Table() != "ywusers" || !state_.empty) return false;
    const std::string name =
        plan_.name && !row.values[*plan_.name].IsNull() ? row.values[*plan_.name].ToText() : "";
    std::string reason;
    // at() throws unless ReadSiteKeys has run. The id is tried before the name, so a row that
    // clashes on both is reported for its id.
    if (state_.keys.at(Table()).contains(id)) {
      reason = "the site's own account " + std::to_string(id) + " holds this id";
    } else if (plan_.name && !row.values[*plan_.name].IsNull() &&
               state_.account_names.contains(name)) {
      reason = "the site's own account of this name exists";
    } else {
      return false;
    }
    report_.skipped_accounts.push_back({row.row, id, name, std::move(reason)});
    return true;
  }

  void Import(const SourceRow& row) {
    if (!row.error.empty()) return Refuse(row, row.error_column, row.error);
    const std::string key_name = plan_.rows->columns()[plan_.key];
    const Value& key_value = row.values[plan_.key];
    const std::optional<int64_t> id = WholeNumber(key_value);
    if (!id) {
      return Refuse(row, key_name,
                    key_value.IsNull() ? "the row has no id"
                                       : "the id " + Shown(key_value) + " is not a whole number");
    }
    if (!seen_.insert(*id).second) {
      return Refuse(row, key_name, "an earlier row has the id " + std::to_string(*id) + " too");
    }
    if (SkipsOwnAccount(row, *id)) return;
    if (options_.merge && !state_.empty && state_.keys.at(Table()).contains(*id)) {
      taken_.push_back({Table(), *id});
      return;
    }
    std::vector<Value> values;
    for (const auto& [index, column] : plan_.columns) {
      const Value& value = row.values[index];
      if (index == plan_.key) {
        values.emplace_back(*id);
      } else if (IsFlag(Table(), column) && !value.IsNull()) {
        const std::optional<bool> flag = FlagValue(value);
        if (!flag) return Refuse(row, column, column + " is 0 or 1, not " + Shown(value));
        values.emplace_back(*flag);
      } else {
        values.push_back(value);
      }
    }
    const std::optional<NameBreach> breach = NameBreachOf(row);
    if (Table() == "ywusers" &&
        (breach == NameBreach::kControl || breach == NameBreach::kInvisible)) {
      return Refuse(row, "user_name", BreachReason(*breach, NameRuleOf(Table())->max_points));
    }
    conn_.Execute("savepoint qm_import_row");
    try {
      rs_.AddNew();
      for (size_t i = 0; i < values.size(); ++i) rs_.SetField(plan_.columns[i].second, values[i]);
      rs_.Update();
    } catch (const DatabaseError& e) {
      if (e.IsUnavailable()) throw;
      // Only this row is undone; the recordset starts afresh, without it.
      conn_.Execute("rollback to savepoint qm_import_row");
      conn_.Execute("release savepoint qm_import_row");
      Reopen();
      const auto* value_error = dynamic_cast<const ColumnValueError*>(&e);
      return Refuse(
          row,
          value_error ? value_error->column() : BlamedColumn(e.driver_message(), site_columns_),
          e.driver_message());
    }
    conn_.Execute("release savepoint qm_import_row");
    ++plan_.result->imported;
    // Departments and categories come as they were kept: the site showed
    // them so, and a person renames them on the pages.
    if (breach && Table() != "ywusers") {
      const NameRule& rule = *NameRuleOf(Table());
      report_.name_notes.push_back({std::string(Table()), row.row, row.line,
                                    std::string(rule.column),
                                    BreachReason(*breach, rule.max_points)});
    }
    if (Table() == "ywusers") {
      const bool has_password = plan_.password && row.values[*plan_.password].IsText() &&
                                !row.values[*plan_.password].text().empty();
      if (!has_password) ++report_.accounts_without_password;
    }
  }

  data::Connection& conn_;
  TablePlan& plan_;
  const SiteState& state_;
  const ImportOptions& options_;
  ImportReport& report_;
  std::vector<TakenId>& taken_;
  std::vector<std::string> site_columns_;
  std::set<int64_t> seen_;
  data::Recordset rs_;
};

// PostgreSQL's identity columns hand out their own numbers, which know
// nothing of the ids stored: each moves past the highest id, and never back.
void MoveSequences(data::Connection& conn) {
  if (conn.driver().Engine() != "postgresql") return;
  for (const SiteTable& site_table : kSiteTables) {
    const std::string key(site_table.key);
    // The third argument of setval says whether the number is already used. Highest id 40 and last
    // number 12 set 40 as used, so 41 comes next; last number 50 stays and gives 51. An empty
    // table with an untouched sequence sets 1 as unused, so 1 comes next.
    data::Recordset rs = conn.Query(
        "select setval(s, greatest(m, coalesce(pg_sequence_last_value(s), 0), 1),"
        " greatest(m, coalesce(pg_sequence_last_value(s), 0)) >= 1)"
        " from (select pg_get_serial_sequence(?, ?)::regclass as s, coalesce((select max(" +
            key + ") from " + std::string(site_table.name) + "), 0) as m) q",
        {Value(site_table.name), Value(site_table.key)});
    rs.Close();
  }
}

std::string DetailJson(const ImportReport& report) {
  std::string out = "{\"source\":";
  AppendJsonString(out, report.source_kind);
  for (const TableResult& table : report.tables) {
    out += ",";
    AppendJsonString(out, table.table);
    out += ":" + std::to_string(table.imported);
  }
  out += ",\"refused\":" + std::to_string(report.refused.size()) +
         ",\"skipped_accounts\":" + std::to_string(report.skipped_accounts.size()) + "}";
  return out;
}

// Names at most ten ids: with 12 taken, the text ends in " and 2 more".
std::string TakenText(const std::vector<TakenId>& taken) {
  std::string out;
  const size_t shown = std::min<size_t>(taken.size(), 10);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += std::string(taken[i].table) + " " + std::to_string(taken[i].id);
  }
  if (taken.size() > shown) out += " and " + std::to_string(taken.size() - shown) + " more";
  return out;
}

}  // namespace

ImportReport ImportSite(std::string_view url, const ImportOptions& options,
                        const history::Actor& actor) {
  std::unique_ptr<ImportSource> source = OpenImportSource(options.source, options.encoding);
  ImportReport report;
  report.source_kind = std::string(source->Kind());
  report.dry_run = options.dry_run;
  {
    data::Connection setup;
    setup.Open(url);
    data::CreateSiteSchema(setup);
    accounts::UpdateSiteDatabase(setup);
    setup.Close();
  }

  data::Connection conn;
  conn.Open(url);

  CategoryWrite write(conn);
  SiteState state = ReadSiteState(conn);
  if (!state.empty && !options.merge) {
    throw ImportRefused("the site holds " + state.holds +
                        " already: import into an empty site (the accounts init made aside),"
                        " or give --merge to add to this one");
  }
  report.tables.resize(std::size(kSiteTables));
  std::vector<TablePlan> plans;
  // Every column is added before anything reads the site's tables.
  for (size_t i = 0; i < std::size(kSiteTables); ++i) {
    report.tables[i].table = std::string(kSiteTables[i].name);
    plans.push_back(PlanTable(conn, *source, kSiteTables[i], options, report, report.tables[i]));
  }
  ReadSiteKeys(conn, state);
  std::vector<TakenId> taken;
  size_t categories = 0;
  for (TablePlan& plan : plans) {
    if (!plan.rows) continue;
    RowImporter(conn, plan, state, options, report, taken).Run();
    if (plan.site_table->name == "jwclass") categories = static_cast<size_t>(plan.result->imported);
  }
  if (!taken.empty()) {
    throw ImportRefused("with --merge every imported id must be free, and the site holds " +
                        TakenText(taken) + " already; nothing was imported");
  }
  const auto after_rebuild = [&] {
    MoveSequences(conn);
    history::WriteEntry(conn, actor,
                        {.page = "command",
                         .action = "import",
                         .object_kind = "site",
                         .detail = DetailJson(report)});
  };
  if (options.dry_run) {
    write.Rehearse(Rebuild::kFull, categories, after_rebuild);
    return report;
  }
  write.Commit(Rebuild::kFull, categories, after_rebuild);
  accounts::FillAccountNames(conn);
  return report;
}

}  // namespace quillmark::tools
