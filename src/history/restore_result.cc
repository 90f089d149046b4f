#include "history/restore_result.h"

#include "data/recordset.h"

namespace quillmark::history {

std::optional<std::string> LookupText(data::Connection& conn, std::string_view sql,
                                      const Value& key) {
  data::Recordset rs = conn.Query(sql, {key});
  std::optional<std::string> found;
  if (!rs.Eof()) found = rs.Field(0).ToText();
  rs.Close();
  return found;
}

}  // namespace quillmark::history
