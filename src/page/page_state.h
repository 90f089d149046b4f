// The component's per-call state and what a page routine is handed: the
// open connection, the request and session values, and that state.
#ifndef QUILLMARK_PAGE_PAGE_STATE_H_
#define QUILLMARK_PAGE_PAGE_STATE_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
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
  // Where the page tells the host how its action ended; null when the host
  // doesn't ask.
  OutcomeObject* outcome = nullptr;
  // Where the page's change hands its history entry before it commits;
  // null when the host keeps no history.
  history::HistoryHook* history = nullptr;
  // The page as history names it: "class", "admin" or "profile".
  std::string_view page = {};
};

// Whether a change should describe itself for the history: describing reads
// rows, which a page without a hook doesn't pay for.
inline bool Recording(const PageScope& scope) { return scope.history != nullptr; }

// Hands the change to the history hook, inside the change's transaction. A
// hook that fails fails the change with it.
inline void RecordChange(const PageScope& scope, const history::Change& change) {
  if (scope.history != nullptr) scope.history->BeforeCommit(scope.Conn, change);
}

// Tells the host how the action ended, with the messages its alert shows.
// The page's markup is the same whether or not the host listens, and a
// host that fails to take the news changes nothing of the page.
inline void ReportEnd(const PageScope& scope, ActionEnd end,
                      std::span<const std::string> messages = {}) noexcept {
  if (scope.outcome == nullptr) return;
  try {
    scope.outcome->ActionEnded(end, messages);
  } catch (...) {
  }
}
inline void ReportEnd(const PageScope& scope, ActionEnd end,
                      std::initializer_list<std::string> messages) noexcept {
  ReportEnd(scope, end, std::span<const std::string>(messages.begin(), messages.size()));
}

}  // namespace quillmark

#endif  // QUILLMARK_PAGE_PAGE_STATE_H_
