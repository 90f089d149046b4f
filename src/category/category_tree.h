// The category tree read once from jwclass and held in memory: the rows in
// class_id order and the reachable categories in tree order (parent first,
// siblings by class_order descending, then class_id).
#ifndef QUILLMARK_CATEGORY_CATEGORY_TREE_H_
#define QUILLMARK_CATEGORY_CATEGORY_TREE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "quillmark/value.h"

namespace quillmark {

// How a row's parent_id was stored.
enum class ParentKind : uint8_t {
  kWhole,  // a whole number, in CategoryRow::parent
  kNull,   // no value
  kOther,  // anything else (its text in CategoryRow::non_integer)
};

// The values of a row that are not the whole numbers the schema expects
// there: a class_order that is no integer, the text of a parent_id that is
// no whole number. Only older data holds them, so they are kept out of line.
struct NonIntegerValues {
  std::optional<Value> order;
  std::string parent;
};

// One jwclass row as the category routines use it, small enough that a
// large tree stays in cache.
struct CategoryRow {
  int64_t id = 0;
  int64_t parent = 0;  // parent_id when parent_kind is kWhole
  int64_t order = 0;   // class_order unless non_integer->order holds it
  std::string name;    // class_name as text
  ParentKind parent_kind = ParentKind::kWhole;
  bool isshow = false;  // as truth values
  bool canadd = false;
  std::unique_ptr<NonIntegerValues> non_integer;

  bool whole_order() const { return !non_integer || !non_integer->order; }
  // class_order as stored.
  Value order_value() const { return whole_order() ? Value(order) : *non_integer->order; }
};

// One reachable category in tree order: its row and its tree level (0 for a
// top-level category).
struct TreeEntry {
  int32_t row = 0;
  int32_t level = 0;
};

enum class CategoryColumns {
  kChoices,      // what the parent choices show (isshow, canadd left false)
  kTree,         // also what the table shows
  kWithDerived,  // also class_path and class_child, for the path rebuild
};

// Move-only: the stored texts point into blocks the forest owns.
class CategoryForest {
 public:
  CategoryForest() = default;
  CategoryForest(CategoryForest&&) noexcept = default;
  CategoryForest& operator=(CategoryForest&&) noexcept = default;
  CategoryForest(const CategoryForest&) = delete;
  CategoryForest& operator=(const CategoryForest&) = delete;

  // One query over jwclass in class_id order; `expected_rows` (a count from
  // an earlier read of the same request) only makes room in advance. Needs
  // an open connection; throws DatabaseError.
  static CategoryForest Read(data::Connection& conn, CategoryColumns columns,
                             size_t expected_rows = 0);

  const std::vector<CategoryRow>& rows() const { return rows_; }
  // Every category reachable from the root, in tree order. A category whose
  // parent row is missing, and every category of a parent loop, is left out
  // with its subtree.
  const std::vector<TreeEntry>& tree_order() const { return tree_order_; }
  // Whether the root has any children (the depth counters end differently).
  bool has_top_level() const { return has_top_level_; }
  // How many categories have a chain of parents that passes through the
  // category `id`, each counted once even where stored parents form a loop:
  // those that leave the table with it when it is deleted. 0 when no row
  // has the id, and for a row whose id is 0 (parent_id 0 names the root).
  int64_t CountBelow(int64_t id) const;

  // The stored class_path and class_child of row i (kWithDerived only);
  // nullopt for a null or any value that is not text.
  std::optional<std::string_view> stored_path(size_t i) const { return derived_[2 * i]; }
  std::optional<std::string_view> stored_child(size_t i) const { return derived_[2 * i + 1]; }
  // Frees the stored texts once compared.
  void DropDerived();

 private:
  void SortById();  // rows (and their stored texts) by class_id
  void BuildTreeOrder();
  std::string_view Keep(std::string_view text);

  std::vector<CategoryRow> rows_;
  // class_path and class_child of every row (2i and 2i + 1), their bytes
  // kept in large blocks so that a big table is copied once.
  std::vector<std::optional<std::string_view>> derived_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_left_ = 0;
  char* block_end_ = nullptr;
  std::vector<TreeEntry> tree_order_;
  bool has_top_level_ = false;
};

// parent_id as a key the children are grouped by: a whole number, else none
// (such a row is nobody's child, as "parent_id=N" never matches it).
std::optional<int64_t> ParentKey(const Value& parent);

// The row's parent as a key, when it has one.
inline std::optional<int64_t> ParentKey(const CategoryRow& row) {
  if (row.parent_kind != ParentKind::kWhole) return std::nullopt;
  return row.parent;
}

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_TREE_H_
