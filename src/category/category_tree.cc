#include "category/category_tree.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "category/id_index.h"
#include "data/recordset.h"

namespace quillmark {
namespace {

// Columns in the same places in all three: the key first, the derived
// texts last.
constexpr std::string_view kChoicesQuery =
    "select class_id,class_name,class_order,parent_id from jwclass order by class_id";
constexpr std::string_view kTreeQuery =
    "select class_id,class_name,class_order,parent_id,isshow,canadd "
    "from jwclass order by class_id";
constexpr std::string_view kDerivedQuery =
    "select class_id,class_name,class_order,parent_id,isshow,canadd,"
    "class_path,class_child from jwclass order by class_id";

// The engine's ordering of stored values, so that sorting here gives what
// "order by class_order desc" gives there: nulls lowest, then numbers by
// value, then texts by their bytes.
int StorageClass(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kNull: return 0;
    case Value::Kind::kInteger:
    case Value::Kind::kDouble:
    case Value::Kind::kBoolean: return 1;
    case Value::Kind::kText: return 2;
  }
  return 0;
}

double AsDouble(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger: return static_cast<double>(v.integer());
    case Value::Kind::kDouble: return v.dbl();
    case Value::Kind::kBoolean: return v.boolean() ? 1 : 0;
    default: return 0;
  }
}

// <0, 0, >0 as a sorts before, with or after b in ascending order.
int CompareStored(const Value& a, const Value& b) {
  int ca = StorageClass(a);
  int cb = StorageClass(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 1) {
    if (a.kind() == Value::Kind::kInteger && b.kind() == Value::Kind::kInteger) {
      return a.integer() < b.integer() ? -1 : (a.integer() > b.integer() ? 1 : 0);
    }
    double x = AsDouble(a);
    double y = AsDouble(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ca == 2) return a.text().compare(b.text());
  return 0;
}

int64_t IdOf(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  // An integer primary key always reads back as an integer; anything else is
  // kept as the nearest whole number so that the row still has a place.
  if (v.kind() == Value::Kind::kDouble) return static_cast<int64_t>(v.dbl());
  return 0;
}

void SetParent(CategoryRow& row, const Value& parent) {
  if (parent.IsNull() || parent.IsEmpty()) {
    row.parent_kind = ParentKind::kNull;
  } else if (auto key = ParentKey(parent)) {
    row.parent = *key;
  } else {
    row.parent_kind = ParentKind::kOther;
    if (!row.non_integer) row.non_integer = std::make_unique<NonIntegerValues>();
    row.non_integer->parent = parent.ToText();
  }
}

void SetOrder(CategoryRow& row, const Value& order) {
  if (order.kind() == Value::Kind::kInteger) {
    row.order = order.integer();
  } else {
    if (!row.non_integer) row.non_integer = std::make_unique<NonIntegerValues>();
    row.non_integer->order = order;
  }
}

// The children of every row and of the root (group n, for n rows): those of
// group g are children[begin(g)..end(g)).
struct ChildGroups {
  std::vector<int32_t> first;  // per group, into children; one extra at the end
  std::vector<int32_t> children;

  size_t size() const { return first.size() - 1; }  // the groups, the root's included
  size_t begin(size_t g) const { return static_cast<size_t>(first[g]); }
  size_t end(size_t g) const { return static_cast<size_t>(first[g + 1]); }
};

// Every row under the row its parent_id names (or the root), in class_id
// order: a counting sort. Rows whose parent is missing or not a number belong
// to no group and so are never reached.
ChildGroups GroupByParent(const std::vector<CategoryRow>& rows) {
  const size_t n = rows.size();
  const auto root = static_cast<int32_t>(n);
  const IdIndex index(rows);
  std::vector<int32_t> group(n, -1);
  ChildGroups groups;
  std::vector<int32_t>& first = groups.first;
  first.assign(n + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    const std::optional<int64_t> parent = ParentKey(rows[i]);
    if (!parent) continue;
    group[i] = *parent == 0 ? root : index.Find(*parent);
    if (group[i] >= 0) ++first[static_cast<size_t>(group[i]) + 1];
  }
  for (size_t g = 0; g <= n; ++g) first[g + 1] += first[g];
  groups.children.resize(static_cast<size_t>(first[n + 1]));
  std::vector<int32_t> fill(first.begin(), first.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    if (group[i] >= 0) {
      groups.children[static_cast<size_t>(fill[static_cast<size_t>(group[i])]++)] =
          static_cast<int32_t>(i);
    }
  }
  return groups;
}

// Within a group, class_order descending, then class_id (the row index, as
// rows come by class_id). Whole-number orders sort as plain keys.
void SortSiblings(const std::vector<CategoryRow>& rows, ChildGroups& groups) {
  const bool whole_orders =
      std::all_of(rows.begin(), rows.end(), [](const CategoryRow& r) { return r.whole_order(); });
  struct Key {
    int64_t order;
    int32_t row;
  };
  std::vector<Key> keys;
  std::vector<int32_t>& children = groups.children;
  for (size_t g = 0; g < groups.size(); ++g) {
    const size_t begin = groups.begin(g);
    const size_t end = groups.end(g);
    if (end - begin < 2) continue;
    if (whole_orders) {
      keys.clear();
      for (size_t k = begin; k < end; ++k) {
        keys.push_back({rows[static_cast<size_t>(children[k])].order, children[k]});
      }
      std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.order != b.order ? a.order > b.order : a.row < b.row;
      });
      for (size_t k = begin; k < end; ++k) children[k] = keys[k - begin].row;
    } else {
      std::sort(children.begin() + static_cast<std::ptrdiff_t>(begin),
                children.begin() + static_cast<std::ptrdiff_t>(end), [&rows](int32_t a, int32_t b) {
                  const int c = CompareStored(rows[static_cast<size_t>(a)].order_value(),
                                              rows[static_cast<size_t>(b)].order_value());
                  return c != 0 ? c > 0 : a < b;
                });
    }
  }
}

// Depth first from the root, each category before its subtree. A chain can
// be as long as the table, so the walk keeps its own stack.
void WalkDepthFirst(const ChildGroups& groups, size_t root, std::vector<TreeEntry>& order) {
  struct Frame {
    int32_t next;
    int32_t end;
    int32_t level;
  };
  order.clear();
  order.reserve(root);
  std::vector<Frame> stack;
  auto frame_of = [&groups](size_t g, int32_t level) {
    return Frame{groups.first[g], groups.first[g + 1], level};
  };
  stack.push_back(frame_of(root, 0));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    const int32_t row = groups.children[static_cast<size_t>(frame.next++)];
    const int32_t level = frame.level;
    order.push_back({row, level});
    // parent_id 0 always names the root, so a row whose id is 0 has no
    // children of its own and the walk cannot come back to the top.
    const auto r = static_cast<size_t>(row);
    if (groups.begin(r) != groups.end(r)) stack.push_back(frame_of(r, level + 1));
  }
}

}  // namespace

std::optional<int64_t> ParentKey(const Value& parent) {
  switch (parent.kind()) {
    case Value::Kind::kInteger: return parent.integer();
    case Value::Kind::kDouble: {
      double d = parent.dbl();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) {
        return static_cast<int64_t>(d);
      }
      return std::nullopt;
    }
    case Value::Kind::kBoolean: return parent.boolean() ? 1 : 0;
    default: return std::nullopt;
  }
}

CategoryForest CategoryForest::Read(data::Connection& conn, CategoryColumns columns,
                                    size_t expected_rows) {
  const bool derived = columns == CategoryColumns::kWithDerived;
  const bool flags = columns != CategoryColumns::kChoices;
  CategoryForest forest;
  std::vector<CategoryRow>& rows = forest.rows_;
  rows.reserve(expected_rows + 16);
  if (derived) forest.derived_.reserve(2 * (expected_rows + 16));
  data::Recordset rs = conn.Query(derived   ? kDerivedQuery
                                  : flags ? kTreeQuery
                                          : kChoicesQuery);
  for (; !rs.Eof(); rs.MoveNext()) {
    CategoryRow& row = rows.emplace_back();
    row.id = IdOf(rs.Field(0));
    const Value& name = rs.Field(1);
    if (name.IsText()) {
      row.name = name.text();
    } else {
      row.name = name.ToText();
    }
    SetOrder(row, rs.Field(2));
    SetParent(row, rs.Field(3));
    if (flags) {
      row.isshow = rs.Field(4).Truth();
      row.canadd = rs.Field(5).Truth();
    }
    if (derived) {
      for (int column = 6; column <= 7; ++column) {
        const Value& v = rs.Field(column);
        forest.derived_.push_back(v.IsText() ? std::optional(forest.Keep(v.text()))
                                             : std::nullopt);
      }
    }
  }
  rs.Close();
  // The query orders by the key; should an engine not, the tree and the
  // visiting order still go by class_id.
  auto by_id = [](const CategoryRow& a, const CategoryRow& b) { return a.id < b.id; };
  if (!std::is_sorted(rows.begin(), rows.end(), by_id)) forest.SortById();
  forest.BuildTreeOrder();
  return forest;
}

void CategoryForest::SortById() {
  std::vector<size_t> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return rows_[a].id < rows_[b].id; });
  std::vector<CategoryRow> rows;
  rows.reserve(rows_.size());
  for (size_t i : order) rows.push_back(std::move(rows_[i]));
  rows_ = std::move(rows);
  if (derived_.empty()) return;
  std::vector<std::optional<std::string_view>> derived;
  derived.reserve(derived_.size());
  for (size_t i : order) {
    derived.push_back(derived_[2 * i]);
    derived.push_back(derived_[2 * i + 1]);
  }
  derived_ = std::move(derived);
}

std::string_view CategoryForest::Keep(std::string_view text) {
  constexpr size_t kBlock = 256 * 1024;
  if (text.size() > block_left_) {
    const size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_end_ = blocks_.back().get();
    block_left_ = size;
  }
  char* at = block_end_;
  std::copy(text.begin(), text.end(), at);
  block_end_ += text.size();
  block_left_ -= text.size();
  return std::string_view(at, text.size());
}

void CategoryForest::DropDerived() {
  derived_ = std::vector<std::optional<std::string_view>>();
  blocks_ = std::vector<std::unique_ptr<char[]>>();
  block_left_ = 0;
  block_end_ = nullptr;
}

int64_t CategoryForest::CountBelow(int64_t id) const {
  const int32_t top = IdIndex(rows_).Find(id);
  if (top < 0) return 0;
  const ChildGroups groups = GroupByParent(rows_);
  std::vector<bool> seen(rows_.size(), false);
  seen[static_cast<size_t>(top)] = true;
  std::vector<int32_t> next{top};
  int64_t count = 0;
  while (!next.empty()) {
    const auto at = static_cast<size_t>(next.back());
    next.pop_back();
    for (size_t k = groups.begin(at); k < groups.end(at); ++k) {
      const int32_t child = groups.children[k];
      if (seen[static_cast<size_t>(child)]) continue;
      seen[static_cast<size_t>(child)] = true;
      ++count;
      next.push_back(child);
    }
  }
  return count;
}

void CategoryForest::BuildTreeOrder() {
  ChildGroups groups = GroupByParent(rows_);
  SortSiblings(rows_, groups);
  const size_t root = rows_.size();
  has_top_level_ = groups.begin(root) != groups.end(root);
  WalkDepthFirst(groups, root, tree_order_);
}

}  // namespace quillmark
