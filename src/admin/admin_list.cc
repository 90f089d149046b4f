#include "admin/admin_list.h"

#include <string_view>

#include "admin/field_markup.h"
#include "data/recordset.h"
#include "markup/markup.h"

namespace quillmark {
namespace {

// Nine columns, which AppendAccountRow must fill in the same order and which the pager's colspan
// of 9 spans; a column added here has to be added in both places.
constexpr std::string_view kHeader =
    "<table border='1' width='99%' id='table2' style='border-collapse: collapse' "
    "bordercolor='#C0C0C0'>"
    "<tr><td bgcolor='#CCCCCC' width='36' height='21'><b>ID</b></td>"
    "<td bgcolor='#CCCCCC' width='60' height='21'><b>排序</b></td>"
    "<td bgcolor='#CCCCCC' width='75' height='21'><b>用户名</b></td>"
    "<td bgcolor='#CCCCCC' width='101' height='21'><b>真实姓名</b></td>"
    "<td bgcolor='#CCCCCC' width='90' height='21'><b>所在部门</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>电话</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>邮箱</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>权限</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>操作</b></td></tr>";

void AppendAccountRow(std::string& out, const data::Recordset& rs,
                      const std::string& page) {
  std::string id = HtmlEscape(rs.Field("user_id").ToText());
  out += "<tr><td width='36'>";
  out += id;
  out += "</td><td width='60'>";
  AppendField(out, rs, "user_order");
  out += "</td><td width='75'>";
  AppendField(out, rs, "user_name");
  out += "</td><td width='101'>";
  AppendField(out, rs, "true_name");
  out += "</td><td width='90'>";
  // The left join keeps accounts whose user_branch matches no branch row; their branch_name is
  // null and the cell stays empty.
  AppendField(out, rs, "branch_name");
  out += "</td><td>";
  AppendField(out, rs, "ophone");
  out += "</td><td>";
  AppendField(out, rs, "email");
  out += "</td>";
  const Value& power = rs.Field("user_power");
  if (power == Value(9)) {
    out += "<td>系统管理员</td>";
  } else if (power == Value(7)) {
    out += "<td>普通管理员</td>";
  } else {
    out += "<td>  </td>";
  }
  out += "<td><a href='?act=del&id=";
  out += id;
  out += "&page=";
  out += page;
  out += "'>删除</a>&nbsp; <a href='?act=edit&id=";
  out += id;
  out += "&page=";
  out += page;
  out += "'>修改</a></td></tr>";
}

}  // namespace

std::string AdminList(PageScope& scope) {
  int16_t& current_page = scope.state.CurrentPage;
  std::string out(kHeader);
  int rows = 0;
  if (current_page < 1) current_page = 1;

  data::Recordset rs;
  rs.SetPageSize(kAdminPageSize);
  rs.OpenPaged(kAdminListQuery, scope.Conn);
  if (!rs.Eof()) {
    // Ids are 16-bit, so the page count of at most 32767 accounts fits.
    if (current_page > rs.PageCount()) {
      current_page = static_cast<int16_t>(rs.PageCount());
    }
    rs.SetAbsolutePage(current_page);
    const std::string page = std::to_string(current_page);
    while (!rs.Eof()) {
      AppendAccountRow(out, rs, page);
      ++rows;
      if (rows == rs.PageSize()) break;
      rs.MoveNext();
    }
  }

  out += "<tr><td colspan='9' align='right'>";
  if (rows > 0) {
    // The neighbours are linked without bounds: the next request corrects
    // a page outside the list back into it.
    out += "<a href='?page=";
    out += std::to_string(current_page - 1);
    out += "'>上一页</a>&nbsp; <a href='?page=";
    out += std::to_string(current_page + 1);
    out += "'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; [第";
    out += std::to_string(current_page);
    out += "页,共";
    out += std::to_string(rs.PageCount());
    out += "页,";
    out += std::to_string(rs.RecordCount());
    out += "人]&nbsp;&nbsp;&nbsp;&nbsp; ";
  }
  out += "<a href='?act=addnew'>新增管理员</a></td></tr></table>";
  rs.Close();
  return out;
}

}  // namespace quillmark
