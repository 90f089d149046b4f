/*
 * Gives page code its host objects: a thread-local pointer holds the current context, and objects
 * and values are looked up through Item. A ScopedObjectContext installs a context and puts the
 * previous one back when it is destroyed, so scopes can nest on one thread. The Static classes
 * answer from what they were given at construction.
 */
#include "quillmark/object_context.h"

#include <algorithm>
#include <utility>

namespace quillmark {

PageObject::~PageObject() = default;
ObjectContext::~ObjectContext() = default;
PageInputs::~PageInputs() = default;

namespace {

// The host sets it for the request it is serving on this thread.
thread_local std::shared_ptr<ObjectContext> current_context;

// Matches the key exactly, case included. Of duplicate keys the first wins, and a missing key
// gives a default Value.
Value Find(const FormPairs& pairs, std::string_view key) {
  auto it = std::find_if(pairs.begin(), pairs.end(),
                         [&](const auto& kv) { return kv.first == key; });
  if (it == pairs.end()) return Value();
  return Value(it->second);
}

// Placeholder for the application and server objects, which are handed out
// but never used.
class PlainObject : public PageObject {};

}  // namespace

std::shared_ptr<ObjectContext> CurrentObjectContext() { return current_context; }

// Must be destroyed on the thread that made it and in reverse order of construction, or
// current_context ends up holding the wrong context.
ScopedObjectContext::ScopedObjectContext(std::shared_ptr<ObjectContext> context)
    : previous_(std::exchange(current_context, std::move(context))) {}

ScopedObjectContext::~ScopedObjectContext() { current_context = std::move(previous_); }

StaticRequest::StaticRequest(FormPairs query, FormPairs form)
    : query_(std::move(query)), form_(std::move(form)) {}

// The query wins; the form is searched only when the query yields an empty Value.
Value StaticRequest::Item(std::string_view key) const {
  Value v = Find(query_, key);
  if (!v.IsEmpty()) return v;
  return Find(form_, key);
}

StaticSession::StaticSession(FormPairs values) : values_(std::move(values)) {}

Value StaticSession::Item(std::string_view key) const { return Find(values_, key); }

StaticObjectContext::StaticObjectContext(std::shared_ptr<RequestObject> request,
                                         std::shared_ptr<SessionObject> session,
                                         std::shared_ptr<ResponseObject> response,
                                         std::shared_ptr<OutcomeObject> outcome,
                                         std::shared_ptr<PageObject> history)
    : application_(std::make_shared<PlainObject>()),
      server_(std::make_shared<PlainObject>()),
      request_(std::move(request)),
      session_(std::move(session)),
      response_(std::move(response)),
      outcome_(std::move(outcome)),
      history_(std::move(history)) {}

// Names match exactly. An unknown name gives nullptr, as does a known one whose object was passed
// in as null.
std::shared_ptr<PageObject> StaticObjectContext::Item(std::string_view name) {
  if (name == "Application") return application_;
  if (name == "Server") return server_;
  if (name == "Session") return session_;
  if (name == "Request") return request_;
  if (name == "Response") return response_;
  if (name == "Outcome") return outcome_;
  if (name == "History") return history_;
  return nullptr;
}

}  // namespace quillmark
