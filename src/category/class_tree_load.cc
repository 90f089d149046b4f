/*
 * Flattens the category forest into two parallel lists on the page state, ids and indented labels,
 * and turns those lists into option elements. The writing step reads just the stored lists, not
 * the forest, so it shows what loading has put there. Position i in both lists must belong to the
 * same category.
 */
#include "category/class_tree_load.h"

#include <limits>
#include <string_view>

#include "category/category_text.h"
#include "markup/markup.h"
#include "quillmark/errors.h"

namespace quillmark {

void ClassTreeLoad(PageState& state, const CategoryForest& forest) {
  const auto& rows = forest.rows();
  const auto& order = forest.tree_order();
  state.TreeIds.reserve(state.TreeIds.size() + order.size());
  state.TreeLabels.reserve(state.TreeLabels.size() + order.size());
  for (const TreeEntry& entry : order) {
    const CategoryRow& row = rows[static_cast<size_t>(entry.row)];
    state.TreeIds.emplace_back(row.id);
    if (entry.level == 0) {
      state.TreeLabels.emplace_back(row.name);
    } else {
      std::string label;
      const std::string_view indent = IndentText(entry.level);
      label.reserve(indent.size() + row.name.size());
      label += indent;
      label += row.name;
      state.TreeLabels.emplace_back(std::move(label));
    }
    // The entry is stored before the count is raised, as the count is a
    // 16-bit number: the 32768th category fails here, after being stored.
    if (state.TreeCount == std::numeric_limits<int16_t>::max()) {
      throw Error("overflow: TreeCount cannot count more than 32767 categories");
    }
    ++state.TreeCount;
  }
  // Raised by one on entry; every top-level category sets it back to 0.
  state.TreeDepth =
      forest.has_top_level() ? int16_t{0} : static_cast<int16_t>(state.TreeDepth + 1);
}

size_t ClassOptionsSize(const PageState& state) {
  size_t size = 0;
  for (const Value& label : state.TreeLabels) {
    // 32 covers the fixed text and the longest id: 15 characters up to the opening quote, 2 to
    // close the start tag, 9 for the end tag and 6 for -32768. A label that isn't text counts as
    // 0.
    size += 32 + (label.IsText() ? label.text().size() : 0);
  }
  return size;
}

void AppendClassOptions(std::string& out, const PageState& state, int16_t selected_id) {
  const size_t n = state.TreeIds.size();
  out.reserve(out.size() + ClassOptionsSize(state));
  for (size_t i = 0; i < n; ++i) {
    // Converted before this entry's markup is appended, so a failing id leaves the earlier options
    // in the buffer but no half-written one.
    const int16_t id = ToInt16(state.TreeIds[i], "class_id");
    out += "<option value=\"";
    AppendDecimal(out, id);
    out += id == selected_id ? "\" selected>" : "\">";
    const Value& label = state.TreeLabels[i];
    if (label.IsText()) {
      AppendHtmlEscaped(out, label.text());
    } else {
      AppendHtmlEscaped(out, label.ToText());
    }
    out += "</option>";
  }
}

}  // namespace quillmark
