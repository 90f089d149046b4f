// An administrator account as the history keeps it.
#ifndef QUILLMARK_ACCOUNTS_ACCOUNT_FIELDS_H_
#define QUILLMARK_ACCOUNTS_ACCOUNT_FIELDS_H_

#include <cstdint>
#include <optional>

#include "data/connection.h"
#include "history/history.h"

namespace quillmark::accounts {

// An account's fields as its history entries keep them: every column but
// the password; nullopt when no row has the id.
std::optional<history::RowSnapshot> AccountFields(data::Connection& conn, int64_t id);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_ACCOUNT_FIELDS_H_
