/*
 * Renders the category table in one pass over the forest's tree order, looking up each entry's row
 * by index and indenting its name by level. AppendClassList resets ListDepth, reserves the
 * estimated size, then writes the header, the rows and the closing tag. ListDepth lives in the
 * page state and is left with a definite value for code that runs later.
 */
#include "category/class_list.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "category/category_text.h"
#include "markup/markup.h"
#include "quillmark/errors.h"

namespace quillmark {
namespace {

// Seven headings, matched by the seven cells AppendRow writes; a column added to one needs its
// counterpart in the other.
constexpr std::string_view kHeader =
    "<table border='1' width='100%' id='table2' style='border-collapse: collapse' "
    "bordercolor='#C0C0C0'>"
    "<tr>"
    "<td bgcolor='#CCCCCC'>ID</td>"
    "<td bgcolor='#CCCCCC'>栏目名称</td>"
    "<td bgcolor='#CCCCCC'>排序</td>"
    "<td bgcolor='#CCCCCC'>所属部门</td>"
    "<td bgcolor='#CCCCCC'>是否显示</td>"
    "<td bgcolor='#CCCCCC'>允许下级用户添加内容</td>"
    "<td bgcolor='#CCCCCC'>其它操作</td>"
    "</tr>";

constexpr std::string_view kYes = "<td>√</td>";
constexpr std::string_view kNo = "<td>×</td>";

using namespace std::string_view_literals;

void AppendRow(std::string& out, const CategoryRow& row, int level) {
  char id_buf[24];
  // The id is converted once and used three times, in its cell and in both links. A 64-bit number
  // takes at most 20 characters with its sign, so the conversion cannot run out of room.
  const std::string_view id(id_buf, static_cast<size_t>(
                                        std::to_chars(id_buf, id_buf + sizeof id_buf, row.id).ptr -
                                        id_buf));
  out += "<tr><td>"sv;
  out += id;
  if (level == 0) {
    out += "</td><td>"sv;
  } else {
    out += "</td><td><font color='#999999'>"sv;
    out += IndentText(level);
    out += "</font>"sv;
  }
  AppendHtmlEscaped(out, row.name);
  out += "</td><td>"sv;
  // class_order is a stored number; a text in it would still be escaped.
  if (row.whole_order()) {
    AppendDecimal(out, row.order);
  } else {
    AppendHtmlEscaped(out, row.order_value().ToText());
  }
  out += "</td><td></td>"sv;
  out += row.isshow ? kYes : kNo;
  out += row.canadd ? kYes : kNo;
  out += "<td><a href='?act=del&id="sv;
  out += id;
  out += "'>删除</a> <a href='?act=edit&id="sv;
  out += id;
  out += "'>修改</a> </td></tr>"sv;
}

// Room for the whole table at once: the fixed markup of a row is about 200
// bytes, plus its indent and name (more only where a name needs escaping).
size_t RowsSize(const CategoryForest& forest) {
  size_t size = 0;
  for (const TreeEntry& entry : forest.tree_order()) {
    size += 220 + IndentText(entry.level).size() +
            forest.rows()[static_cast<size_t>(entry.row)].name.size();
  }
  return size;
}

// ListDepth must be set before the call: from 0 it ends at 0 when there is a top-level row and at
// 1 when there is none.
void AppendClassRows(std::string& out, PageState& state, const CategoryForest& forest) {
  const auto& rows = forest.rows();
  const auto& order = forest.tree_order();
  out.reserve(out.size() + RowsSize(forest));
  for (const TreeEntry& entry : order) {
    // Level 32767 still passes and 32768 throws; rows appended before that stay in `out`.
    if (entry.level > std::numeric_limits<int16_t>::max()) {
      throw Error("overflow: ListDepth cannot count more than 32767 levels");
    }
    AppendRow(out, rows[static_cast<size_t>(entry.row)], entry.level);
  }
  // Raised by one on entry; every top-level row sets it back to 0.
  state.ListDepth =
      forest.has_top_level() ? int16_t{0} : static_cast<int16_t>(state.ListDepth + 1);
}

}  // namespace

size_t ClassListSize(const CategoryForest& forest) {
  // The 8 is the length of the closing table tag.
  return kHeader.size() + RowsSize(forest) + 8;
}

void AppendClassList(std::string& out, PageState& state, const CategoryForest& forest) {
  state.ListDepth = 0;
  // Covers header and rows together, so the reserve in AppendClassRows finds the room already
  // there.
  out.reserve(out.size() + ClassListSize(forest));
  out += kHeader;
  AppendClassRows(out, state, forest);
  out += "</table>";
}

}  // namespace quillmark
