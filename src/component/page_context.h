// PageContext: the host's page objects that one component holds while it
// lives, taken from the thread's current ObjectContext.
//
// Bind() takes them by name ("Application", "Server", "Session", "Request",
// "Response", "Outcome", "History") and writes the banner to the response. Binding and release
// never fail: a step that throws, or gives null or an object of the wrong
// kind, leaves that object absent and the next step still runs. Without an
// object context nothing is bound and no banner is written.
#ifndef QUILLMARK_COMPONENT_PAGE_CONTEXT_H_
#define QUILLMARK_COMPONENT_PAGE_CONTEXT_H_

#include <memory>
#include <string_view>

#include "history/history.h"
#include "quillmark/object_context.h"
#include "quillmark/value.h"

namespace quillmark {

// Written to the response when a component is created.
inline constexpr std::string_view kBanner = "\r\n<!-- Quillmark -->\r\n\r\n";

class PageContext : public PageInputs {
 public:
  PageContext() = default;
  ~PageContext() override;
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  // Rebinds to the current ObjectContext of the calling thread.
  void Bind() noexcept;
  // Drops Application, Server, Session, Request, Response, Outcome, History,
  // then the object context, in that order.
  void Release() noexcept;

  // The host's Outcome object; null when it has none.
  OutcomeObject* outcome() const { return outcome_.get(); }
  // The host's history hook; null when it has none.
  history::HistoryHook* history() const { return history_.get(); }

  // The request's or session's Item(key); MissingObjectError when that
  // object is absent.
  Value Request(std::string_view key) const override;
  Value Session(std::string_view key) const override;

 private:
  std::shared_ptr<ObjectContext> object_context_;
  std::shared_ptr<PageObject> application_;
  std::shared_ptr<PageObject> server_;
  std::shared_ptr<SessionObject> session_;
  std::shared_ptr<RequestObject> request_;
  std::shared_ptr<ResponseObject> response_;
  std::shared_ptr<OutcomeObject> outcome_;
  std::shared_ptr<history::HistoryHook> history_;
};

}  // namespace quillmark

#endif  // QUILLMARK_COMPONENT_PAGE_CONTEXT_H_
