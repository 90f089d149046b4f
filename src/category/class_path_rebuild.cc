#include "category/class_path_rebuild.h"

#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "category/category_text.h"
#include "category/id_index.h"
#include "quillmark/errors.h"

namespace quillmark {
namespace {

// A parent_id holding no value: the walk stops there as at the root, and
// the step adds a comma with nothing after it.
constexpr int64_t kNoValue = std::numeric_limits<int64_t>::min();
// Changed rows per update statement: 3 parameters each, well under every
// engine's parameter limit.
constexpr size_t kRowsPerWrite = 200;

int64_t StoredParent(const CategoryRow& row) {
  switch (row.parent_kind) {
    case ParentKind::kWhole: return row.parent;
    case ParentKind::kNull: return kNoValue;
    case ParentKind::kOther: break;
  }
  throw ConversionError("parent_id", row.non_integer ? row.non_integer->parent : std::string());
}

bool SameText(std::optional<std::string_view> stored, std::string_view text) {
  return stored && *stored == text;
}

struct PendingWrite {
  int64_t id;
  std::string path;
  std::string child;
};

// One statement per batch: the new texts travel as bound values in a VALUES
// list joined to jwclass by key.
std::string BatchUpdateSql(size_t rows) {
  std::string sql = "update jwclass set class_path=v.column2,class_child=v.column3 from (values ";
  for (size_t i = 0; i < rows; ++i) {
    // The first row fixes the key column's type for engines that infer it.
    sql += i == 0 ? "(cast(? as integer),?,?)" : ",(?,?,?)";
  }
  sql += ") as v where jwclass.class_id=v.column1";
  return sql;
}

void WriteChanged(data::Connection& conn, std::vector<PendingWrite>& writes) {
  if (writes.empty()) return;
  const std::string full_batch = BatchUpdateSql(std::min(kRowsPerWrite, writes.size()));
  std::vector<Value> params;
  params.reserve(3 * kRowsPerWrite);
  for (size_t start = 0; start < writes.size(); start += kRowsPerWrite) {
    const size_t count = std::min(kRowsPerWrite, writes.size() - start);
    params.clear();
    for (size_t i = start; i < start + count; ++i) {
      params.emplace_back(writes[i].id);
      params.emplace_back(std::move(writes[i].path));
      params.emplace_back(std::move(writes[i].child));
    }
    const bool full = count == std::min(kRowsPerWrite, writes.size());
    conn.Execute(full ? full_batch : BatchUpdateSql(count), params);
  }
}

// How the walk from a row goes, once known: it ends at the top or at a
// missing parent, or it runs into a parent loop.
enum WalkState : uint8_t { kUnknown, kOnChain, kEnds, kLoops };

}  // namespace

// Per row, what the first step finds and the later ones walk by.
struct ClassAncestors::Links {
  std::vector<int64_t> parents;  // parent_id as stored, kNoValue for none
  // The row a walk steps to from each row: its parent's, or -1 where the walk
  // ends (a parent of 0 or below, none, or one that names no row).
  std::vector<int32_t> up;
  std::vector<uint8_t> state;    // a WalkState
  std::vector<uint32_t> passed;  // the walk that last passed each row
  uint32_t walk = 0;

  void StartWalk() { ++walk; }
  // Marks `row` as passed by the current walk; false if it already was.
  bool Pass(size_t row) {
    if (passed[row] == walk) return false;
    passed[row] = walk;
    return true;
  }
};

ClassAncestors::ClassAncestors(const std::vector<CategoryRow>& rows) {
  Links links = IndexIds(rows);
  MakeEndingPaths(links);
  PlaceMembers(links);
  MakeLoopPaths(links);
}

ClassAncestors::Links ClassAncestors::IndexIds(const std::vector<CategoryRow>& rows) {
  const size_t n = rows.size();
  Links links;
  ids_.resize(n);
  links.parents.resize(n);
  id_begin_.assign(n + 1, 0);
  id_text_.reserve(n * 6);
  for (size_t i = 0; i < n; ++i) {
    if (!IsShortId(rows[i].id)) throw ConversionError("class_id", Decimal(rows[i].id));
    ids_[i] = static_cast<int16_t>(rows[i].id);
    links.parents[i] = StoredParent(rows[i]);
    id_begin_[i] = static_cast<uint32_t>(id_text_.size());
    AppendDecimal(id_text_, ids_[i]);
  }
  id_begin_[n] = static_cast<uint32_t>(id_text_.size());

  const IdIndex index(rows);
  links.up.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const int64_t p = links.parents[i];
    if (p > 0) links.up[i] = index.Find(p);
  }
  return links;
}

// Most chains end; their paths build on their parent's, so each is made
// once. A chain that runs into a loop is only marked here (MakeLoopPaths).
void ClassAncestors::MakeEndingPaths(Links& links) {
  const size_t n = ids_.size();
  links.state.assign(n, kUnknown);
  // Plain views: the walks below keep the arrays' addresses in registers
  // instead of reading them again through `links` at every step.
  const std::span<const int32_t> up(links.up);
  const std::span<uint8_t> state(links.state);
  path_begin_.assign(n, 0);
  path_end_.assign(n, 0);
  paths_.reserve(n * 12);
  std::vector<int32_t> chain;
  auto end_path = [&](size_t i) {
    // The last step of a walk that ends: "0" at the top, the parent's id for
    // one at or below 0, nothing for no parent, ",<id>" for a missing one.
    path_begin_[i] = paths_.size();
    const int64_t p = links.parents[i];
    if (p != kNoValue) {
      if (p > 0) paths_ += ',';
      AppendDecimal(paths_, p);
    }
    path_end_[i] = paths_.size();
  };
  for (size_t start = 0; start < n; ++start) {
    if (state[start] != kUnknown) continue;
    if (ids_[start] <= 0) {
      // A walk never starts below 1: no path, no ancestors.
      state[start] = kEnds;
      path_begin_[start] = path_end_[start] = paths_.size();
      continue;
    }
    chain.clear();
    auto at = static_cast<int32_t>(start);
    uint8_t outcome = kEnds;
    while (true) {
      const auto a = static_cast<size_t>(at);
      if (state[a] == kOnChain || state[a] == kLoops) {
        outcome = kLoops;
        break;
      }
      if (state[a] == kEnds) break;
      state[a] = kOnChain;
      chain.push_back(at);
      if (up[a] < 0) {
        end_path(a);
        state[a] = kEnds;
        chain.pop_back();
        break;
      }
      at = up[a];
    }
    // Down the chain, each path is its parent's and the parent's id.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const auto c = static_cast<size_t>(*it);
      state[c] = outcome;
      if (outcome == kLoops) continue;
      const auto parent = static_cast<size_t>(up[c]);
      const size_t from = path_begin_[parent];
      const size_t length = path_end_[parent] - from;
      // Room first, so that the copy reads from where the text now is.
      paths_.reserve(paths_.size() + length + 8);
      path_begin_[c] = paths_.size();
      paths_.append(paths_, from, length);
      paths_ += ',';
      paths_.append(id_text_, id_begin_[parent], id_begin_[parent + 1] - id_begin_[parent]);
      path_end_[c] = paths_.size();
    }
  }
}

// Every walk, in visiting order, hands its category to the class_child of
// each category it passes: counted first, then placed.
void ClassAncestors::PlaceMembers(Links& links) {
  const size_t n = ids_.size();
  links.passed.assign(n, 0);
  const std::span<const int32_t> up(links.up);
  const std::span<const uint8_t> state(links.state);
  auto for_each_ancestor = [&](size_t member, auto&& visit) {
    if (ids_[member] <= 0) return;
    if (state[member] == kEnds) {
      for (int32_t a = up[member]; a >= 0; a = up[static_cast<size_t>(a)]) {
        visit(static_cast<size_t>(a));
      }
      return;
    }
    // Toward a loop: a category this walk has passed already counts as
    // missing, so the walk ends there.
    links.StartWalk();
    links.Pass(member);
    for (int32_t a = up[member]; a >= 0 && links.Pass(static_cast<size_t>(a));
         a = up[static_cast<size_t>(a)]) {
      visit(static_cast<size_t>(a));
    }
  };
  first_member_.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    for_each_ancestor(i, [&](size_t a) { ++first_member_[a + 1]; });
  }
  for (size_t i = 0; i < n; ++i) first_member_[i + 1] += first_member_[i];
  members_.resize(static_cast<size_t>(first_member_[n]));
  std::vector<int32_t> fill(first_member_.begin(), first_member_.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    for_each_ancestor(
        i, [&](size_t a) { members_[static_cast<size_t>(fill[a]++)] = static_cast<int32_t>(i); });
  }
}

// The paths of categories in or below a loop, walk by walk. Every row on the
// way has a parent row: the walk only ends where it comes back to a category
// it has passed, so the path keeps the comma of a cut-off walk, then
// ",<parent>" per step from the top down.
void ClassAncestors::MakeLoopPaths(Links& links) {
  std::vector<int64_t> steps;
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (links.state[i] != kLoops) continue;
    steps.clear();
    links.StartWalk();
    for (auto r = i; links.Pass(r); r = static_cast<size_t>(links.up[r])) {
      steps.push_back(links.parents[r]);
    }
    path_begin_[i] = paths_.size();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      paths_ += ',';
      AppendDecimal(paths_, *it);
    }
    path_end_[i] = paths_.size();
  }
}

void ClassAncestors::ChildText(size_t row, std::string& out) const {
  out.clear();
  auto append_id = [&](size_t r) {
    out.append(id_text_, id_begin_[r], id_begin_[r + 1] - id_begin_[r]);
  };
  append_id(row);
  const auto begin = static_cast<size_t>(first_member_[row]);
  const auto end = static_cast<size_t>(first_member_[row + 1]);
  for (size_t k = begin; k < end; ++k) {
    out += ',';
    append_id(static_cast<size_t>(members_[k]));
  }
}

bool ClassAncestors::ChildTextIs(size_t row, std::string_view stored) const {
  size_t at = 0;
  auto match_id = [&](size_t r) {
    const std::string_view id(id_text_.data() + id_begin_[r], id_begin_[r + 1] - id_begin_[r]);
    if (stored.compare(at, id.size(), id) != 0) return false;
    at += id.size();
    return true;
  };
  if (!match_id(row)) return false;
  const auto begin = static_cast<size_t>(first_member_[row]);
  const auto end = static_cast<size_t>(first_member_[row + 1]);
  for (size_t k = begin; k < end; ++k) {
    if (at >= stored.size() || stored[at] != ',') return false;
    ++at;
    if (!match_id(static_cast<size_t>(members_[k]))) return false;
  }
  return at == stored.size();
}

CategoryForest ClassPathRebuild(data::Connection& conn, size_t expected_rows) {
  CategoryForest forest =
      CategoryForest::Read(conn, CategoryColumns::kWithDerived, expected_rows);
  const auto& rows = forest.rows();
  const ClassAncestors walks(rows);
  std::vector<PendingWrite> writes;
  std::string child;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view path = walks.path(i);
    const std::optional<std::string_view> stored_child = forest.stored_child(i);
    if (SameText(forest.stored_path(i), path) && stored_child &&
        walks.ChildTextIs(i, *stored_child)) {
      continue;
    }
    walks.ChildText(i, child);
    writes.push_back({rows[i].id, std::string(path), child});
  }
  forest.DropDerived();
  WriteChanged(conn, writes);
  return forest;
}

}  // namespace quillmark
