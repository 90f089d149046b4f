// The host's page objects and the object context that hands them out.
//
// A host (the web host, `quillmark call`, a test) builds an ObjectContext for
// each request and makes it current on the thread that creates and calls the
// component. The component takes its page objects from it by name.
#ifndef QUILLMARK_OBJECT_CONTEXT_H_
#define QUILLMARK_OBJECT_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quillmark/form_urlencoded.h"  // FormPairs
#include "quillmark/value.h"

namespace quillmark {

class PageObject {
 public:
  virtual ~PageObject();
};

// "Request": values by key, the query string first, then the posted form.
// An absent key gives the empty value.
class RequestObject : public PageObject {
 public:
  virtual Value Item(std::string_view key) const = 0;
};

// "Session": the values the site's sign-in stored; absent keys give empty.
class SessionObject : public PageObject {
 public:
  virtual Value Item(std::string_view key) const = 0;
};

// "Response": text joins the page output where the component was created.
class ResponseObject : public PageObject {
 public:
  virtual void Write(std::string_view text) = 0;
};

// How a page's action ended.
enum class ActionEnd {
  kDone,     // it changed what it was asked to
  kRefused,  // it changed nothing, and its messages say why
};

// "Outcome", which a host may leave out: what a page tells the host besides
// its markup, so the host never has to read the markup for it.
class OutcomeObject : public PageObject {
 public:
  // Called at most once per page call, after the change is made. The
  // messages are what the page's alert says, one sentence each, in order.
  virtual void ActionEnded(ActionEnd end, std::span<const std::string> messages) = 0;
  // A category the page's table leaves out because no chain of parents
  // leads to it from the root: its id, its name, its parent_id as stored.
  virtual void Unattached(int64_t id, std::string_view name, const Value& parent) = 0;
};

// Hands out "Application", "Server", "Session", "Request", "Response",
// "Outcome" and "History" (the hook a page's change hands its history entry
// to before it commits; its interface is the history library's). Item may return null or throw for a name it doesn't have.
class ObjectContext {
 public:
  virtual ~ObjectContext();
  virtual std::shared_ptr<PageObject> Item(std::string_view name) = 0;
};

// The object context of the current call on this thread (null when none).
// ScopedObjectContext sets it.
std::shared_ptr<ObjectContext> CurrentObjectContext();

// Makes a context current for a scope and restores the previous one.
class ScopedObjectContext {
 public:
  explicit ScopedObjectContext(std::shared_ptr<ObjectContext> context);
  ~ScopedObjectContext();
  ScopedObjectContext(const ScopedObjectContext&) = delete;
  ScopedObjectContext& operator=(const ScopedObjectContext&) = delete;

 private:
  std::shared_ptr<ObjectContext> previous_;
};

// What page routines read from the current request. Each call throws
// MissingObjectError when the request or session object is absent.
class PageInputs {
 public:
  virtual ~PageInputs();
  virtual Value Request(std::string_view key) const = 0;
  virtual Value Session(std::string_view key) const = 0;
};

// Plain page objects over fixed values, for hosts that have the whole
// request at hand (the command line, the web host, tests).
class StaticRequest : public RequestObject {
 public:
  StaticRequest(FormPairs query, FormPairs form);
  // The first value under `key` in the query string, else in the form.
  Value Item(std::string_view key) const override;

 private:
  FormPairs query_;
  FormPairs form_;
};

class StaticSession : public SessionObject {
 public:
  explicit StaticSession(FormPairs values);
  Value Item(std::string_view key) const override;

 private:
  FormPairs values_;
};

class BufferResponse : public ResponseObject {
 public:
  void Write(std::string_view text) override { output_.append(text); }
  const std::string& output() const { return output_; }

 private:
  std::string output_;
};

// Serves the given objects by name; "Application" and "Server" are plain
// placeholders. A null object is simply absent.
class StaticObjectContext : public ObjectContext {
 public:
  StaticObjectContext(std::shared_ptr<RequestObject> request,
                      std::shared_ptr<SessionObject> session,
                      std::shared_ptr<ResponseObject> response,
                      std::shared_ptr<OutcomeObject> outcome = nullptr,
                      std::shared_ptr<PageObject> history = nullptr);
  std::shared_ptr<PageObject> Item(std::string_view name) override;

 private:
  std::shared_ptr<PageObject> application_;
  std::shared_ptr<PageObject> server_;
  std::shared_ptr<RequestObject> request_;
  std::shared_ptr<SessionObject> session_;
  std::shared_ptr<ResponseObject> response_;
  std::shared_ptr<OutcomeObject> outcome_;
  std::shared_ptr<PageObject> history_;
};

}  // namespace quillmark

#endif  // QUILLMARK_OBJECT_CONTEXT_H_
