// The component's per-call state and what a page routine is handed: the
// open connection, the request and session values, and that state.
#ifndef QUILLMARK_PAGE_PAGE_STATE_H_
#define QUILLMARK_PAGE_PAGE_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "data/connection.h"
#include "quillmark/object_context.h"
#include "quillmark/value.h"

namespace quillmark {

// The component's state, in declaration order, with its established names.
// A new component holds empty text, 0 and empty arrays.
struct PageState {
  std::string DWNAME;
  std::string ConnString;
  int16_t ListDepth = 0;
  std::vector<Value> TreeIds;
  std::vector<Value> TreeLabels;
  int16_t TreeDepth = 0;
  int16_t TreeCount = 0;
  int16_t CurrentId = 0;
  int16_t CurrentPage = 0;
};

// What the page routines work on during one page-method call.
struct PageScope {
  data::Connection& Conn;
  const PageInputs& inputs;
  PageState& state;
  // The installation's DefaultPassword setting (empty when unset).
  std::string default_password;
};

}  // namespace quillmark

#endif  // QUILLMARK_PAGE_PAGE_STATE_H_
