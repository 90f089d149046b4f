#include "accounts/account_fields.h"

#include <string_view>

namespace quillmark::accounts {

std::optional<history::RowSnapshot> AccountFields(data::Connection& conn, int64_t id) {
  static constexpr std::string_view kSecret[] = {"user_password"};
  const Value key[] = {Value(id)};
  return history::RowSnapshot::Read(conn, "select * from ywusers where user_id=?", key, kSecret);
}

}  // namespace quillmark::accounts
