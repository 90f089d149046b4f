#include "component/page_context.h"

#include "quillmark/errors.h"

namespace quillmark {
namespace {

// One binding step: the object the context gives under `name`, when it is
// of the expected kind; null after any failure.
template <typename Object>
std::shared_ptr<Object> TakeObject(ObjectContext* context, std::string_view name) noexcept {
  if (context == nullptr) return nullptr;
  try {
    return std::dynamic_pointer_cast<Object>(context->Item(name));
  } catch (...) {
    return nullptr;  // a page object the host can't give is simply absent
  }
}

}  // namespace

PageContext::~PageContext() { Release(); }

void PageContext::Bind() noexcept {
  try {
    object_context_ = CurrentObjectContext();
  } catch (...) {
    object_context_ = nullptr;
  }
  ObjectContext* context = object_context_.get();
  // Each step replaces what was held, so a failed step never leaves an
  // object of an earlier request behind.
  application_ = TakeObject<PageObject>(context, "Application");
  server_ = TakeObject<PageObject>(context, "Server");
  session_ = TakeObject<SessionObject>(context, "Session");
  request_ = TakeObject<RequestObject>(context, "Request");
  response_ = TakeObject<ResponseObject>(context, "Response");
  outcome_ = TakeObject<OutcomeObject>(context, "Outcome");
  history_ = TakeObject<history::HistoryHook>(context, "History");
  if (response_ != nullptr) {
    try {
      response_->Write(kBanner);
    } catch (...) {
      // The banner is a courtesy; a response that refuses it changes nothing.
    }
  }
}

void PageContext::Release() noexcept {
  application_.reset();
  server_.reset();
  session_.reset();
  request_.reset();
  response_.reset();
  outcome_.reset();
  history_.reset();
  object_context_.reset();
}

Value PageContext::Request(std::string_view key) const {
  if (request_ == nullptr) {
    throw MissingObjectError("the page has no Request object (reading \"" + std::string(key) +
                             "\")");
  }
  return request_->Item(key);
}

Value PageContext::Session(std::string_view key) const {
  if (session_ == nullptr) {
    throw MissingObjectError("the page has no Session object (reading \"" + std::string(key) +
                             "\")");
  }
  return session_->Item(key);
}

}  // namespace quillmark
