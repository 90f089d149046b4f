/*
 * Builds the HTML form for adding or editing one category and gives its inputs the names that
 * ClassSave reads back from the request. AppendClassForm first loads the row into a FormValues,
 * whose initial values stand when no row is found, and then appends the markup in display order.
 * The department list comes from a query of its own over Conn, while the parent list is drawn from
 * the page state, which has to be loaded beforehand. Names from the database are escaped on their
 * way into the markup here.
 */
#include "category/class_form.h"

#include <string_view>

#include "category/category_text.h"
#include "category/class_tree_load.h"
#include "data/recordset.h"
#include "markup/markup.h"
#include "quillmark/errors.h"

namespace quillmark {
namespace {

// Equal branch_order keeps one order on every engine through the key.
constexpr std::string_view kBranchQuery =
    "select branch_id,branch_name from branch order by branch_order desc,branch_id";

// What the form shows; a new category's values unless a row is found.
struct FormValues {
  std::string name;
  int16_t order = 0;
  bool shown = true;
  int16_t department = 0;
  int16_t parent = 0;
  bool may_add = false;
};

// A stored null where the form needs a value does not convert.
const Value& NotNull(const Value& v, std::string_view column) {
  if (v.IsNull()) throw ConversionError(std::string(column), "(null)");
  return v;
}

// The query runs for id 0 as well; without a row the form starts with an empty name, order 0,
// shown ticked, department and parent 0, and adding off.
FormValues ReadFormValues(data::Connection& conn, int16_t id) {
  FormValues values;
  data::Recordset rs = conn.Query("select * from jwclass where class_id=" + Decimal(id));
  if (!rs.Eof()) {
    values.name = NotNull(rs.Field("class_name"), "class_name").ToText();
    // The 16-bit columns go without NotNull because ToInt16 itself refuses a null.
    values.order = ToInt16(rs.Field("class_order"), "class_order");
    values.shown = NotNull(rs.Field("isshow"), "isshow").Truth();
    values.department = ToInt16(rs.Field("branch_id"), "branch_id");
    values.parent = ToInt16(rs.Field("parent_id"), "parent_id");
    // Unlike the columns above, a null here is not refused.
    values.may_add = rs.Field("canadd").Truth();
  }
  rs.Close();
  return values;
}

// The department drop-down: the organisation (DWNAME) as 0, then every
// branch by branch_order descending (then branch_id), `branch_id` selected.
std::string BranchSelect(PageScope& scope, int16_t branch_id) {
  std::string out = "<select size='1' name='branch'>";
  out += branch_id == 0 ? "<option value=0 selected>" : "<option value=0>";
  AppendHtmlEscaped(out, scope.state.DWNAME);
  out += "</option>";
  // If no branch has this id, no option is marked and a browser shows the first one, the
  // organisation.
  const Value selected(static_cast<int64_t>(branch_id));
  data::Recordset rs = scope.Conn.Query(kBranchQuery);
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& id = rs.Field(0);
    out += "<option value=";
    // Digits need no escaping; a key of another kind is written as text, which does.
    if (id.kind() == Value::Kind::kInteger) {
      AppendDecimal(out, id.integer());
    } else {
      AppendHtmlEscaped(out, id.ToText());
    }
    if (id == selected) out += " selected";
    out += ">";
    AppendHtmlEscaped(out, rs.Field(1).ToText());
    out += "</option>";
  }
  rs.Close();
  out += "</select>";
  return out;
}

}  // namespace

// The fixed 2048 bytes stand for everything but the parent choices, so a long department list can
// still make the buffer grow.
size_t ClassFormSize(const PageState& state) { return 2048 + ClassOptionsSize(state); }

void AppendClassForm(std::string& out, PageScope& scope, int16_t id) {
  // Read before anything is appended, so a failed conversion here leaves `out` as it was; a
  // failure in BranchSelect comes when part of the form is already in it.
  const FormValues values = ReadFormValues(scope.Conn, id);
  out.reserve(out.size() + ClassFormSize(scope.state));
  out +=
      "<table border='1' width='100%' id='table1' style='border-collapse: collapse' "
      "bordercolor='#C0C0C0'>";
  out += "<form method='POST' action='?act=save&id=";
  AppendDecimal(out, id);
  out += "'>";
  out += " <tr><td colspan='6' bgcolor='#C0C0C0'>";
  out += id == 0 ? "新增栏目" : "修改栏目";
  out += "</td> </tr>   ";
  out += "<tr><td width='14%'>栏目名称</td>";
  out += "  <td width='21%'>   <p><input type='text' name='T1' size='20' value='";
  AppendHtmlEscaped(out, values.name);
  out += "'></p></td>";
  out += "<td width='10%'>排序</td>";
  out += "<td width='24%'><input type='text' name='T2' size='20' value='";
  AppendDecimal(out, values.order);
  out += "'></td>";
  out += "<td width='15%'>是否显示</td>";
  // A browser sends C1 only when the box is ticked, and ClassSave takes exactly "ON" as true, so
  // this value must match it there; the same holds for C2.
  out += "<td width='14%'><input type='checkbox' name='C1' value='ON'";
  if (values.shown) out += " checked";
  out += "></td>  </tr>   ";
  out += "<tr><td width='14%'>所属部门</td><td width='21%'>";
  out += BranchSelect(scope, values.department);
  out += "</td><td width='10%'>父栏目</td><td width='24%'>";
  out += "<select size='1' name='parent_id'><option value='0'>全部</option>";
  AppendClassOptions(out, scope.state, values.parent);
  out += "</select>";
  out += "</td><td width='15%'>是否允许下级用户添加文章</td><td width='14%'>";
  out += values.may_add ? "<input type='checkbox' name='C2' value='ON' checked>"
                        : "<input type='checkbox' name='C2' value='ON'>";
  out += "</td></tr> ";
  out += "  <tr><td colspan='6' align='center'>";
  out += "<input type='submit' value='提交' name='B1'></td>    ";
  out += "</tr></form></table>";
}

}  // namespace quillmark
