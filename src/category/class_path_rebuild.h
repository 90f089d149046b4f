// Recomputes every category's class_path (its ancestors) and class_child
// (itself and its descendants) from the parent links.
#ifndef QUILLMARK_CATEGORY_CLASS_PATH_REBUILD_H_
#define QUILLMARK_CATEGORY_CLASS_PATH_REBUILD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "category/category_tree.h"
#include "data/connection.h"

namespace quillmark {

// The upward walks of every category, in the order the rows are given (the
// rebuild's visiting order); each adds the category to the class_child of
// every category it passes and collects its ancestors as its class_path. A
// walk that meets a missing parent ends there and the path keeps a leading
// comma: ",7" under a deleted 7, ",7,9" below that. A category the walk has
// already passed counts as missing, so a parent loop stored by older data
// ends too: in a loop 5 <-> 6, 5 gets ",5,6" and 6 gets ",6,5", a child 7 of
// 5 gets ",5,6,5", a category that is its own parent 5 gets ",5"; the
// categories of a loop count each other (and what hangs below) as
// descendants.
class ClassAncestors {
 public:
  // Throws ConversionError for a class_id outside -32768..32767 or a
  // parent_id that holds no number.
  explicit ClassAncestors(const std::vector<CategoryRow>& rows);

  std::string_view path(size_t row) const {
    return std::string_view(paths_).substr(path_begin_[row], path_end_[row] - path_begin_[row]);
  }
  // class_child of a row: its own id, then every descendant once, in
  // visiting order. Written into `out`, which is cleared first.
  void ChildText(size_t row, std::string& out) const;
  // Whether `stored` already is that text (compared without building it).
  bool ChildTextIs(size_t row, std::string_view stored) const;

 private:
  struct Links;  // what the first step finds per row, for the steps after it

  // The constructor's steps, in this order: the ids in decimal and the row
  // each parent_id names; the paths of walks that end; every category's
  // descendants; the paths of walks that run into a loop.
  Links IndexIds(const std::vector<CategoryRow>& rows);
  void MakeEndingPaths(Links& links);
  void PlaceMembers(Links& links);
  void MakeLoopPaths(Links& links);

  std::vector<int16_t> ids_;
  std::string id_text_;              // every id in decimal, one after the other
  std::vector<uint32_t> id_begin_;   // per row, into id_text_; one extra at the end
  std::string paths_;                // every path, in the order they were made
  std::vector<size_t> path_begin_;   // per row, into paths_
  std::vector<size_t> path_end_;
  std::vector<int32_t> first_member_;  // per row, into members_; one extra at the end
  std::vector<int32_t> members_;       // descendant rows, grouped by ancestor
};

// Reads jwclass once in class_id order, computes both texts for every row
// and writes those that differ from what is stored, in batches of one
// statement. Needs Conn open inside a write transaction: CategoryWrite's
// Commit runs it. Returns the rows as read, for the table that follows.
// Throws ConversionError (see ClassAncestors) and DatabaseError.
// `expected_rows` only makes room in advance (see CategoryForest::Read).
CategoryForest ClassPathRebuild(data::Connection& conn, size_t expected_rows = 0);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CLASS_PATH_REBUILD_H_
