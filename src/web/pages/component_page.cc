#include "web/pages/component_page.h"

#include <memory>

#include "history/history.h"
#include "http/http_message.h"
#include "quillmark/automation.h"
#include "quillmark/data_conn.h"

namespace quillmark::web {

Value HostSession::Item(std::string_view key) const {
  if (EqualsIgnoreCase(key, "userid")) return Value(user_.user_id);
  if (EqualsIgnoreCase(key, "userpower")) return user_.user_power;
  return Value();
}

namespace {

class HostOutcome : public OutcomeObject {
 public:
  void ActionEnded(ActionEnd end, std::span<const std::string> messages) override {
    outcome.end = end;
    outcome.messages.assign(messages.begin(), messages.end());
  }
  void Unattached(int64_t id, std::string_view name, const Value& parent) override {
    outcome.unattached.push_back({id, std::string(name), parent});
  }

  PageOutcome outcome;
};

}  // namespace

ComponentOutput RunComponentPage(const ComponentCall& call, FormPairs query, FormPairs form,
                                 const accounts::SessionUser& user) {
  auto response = std::make_shared<BufferResponse>();
  auto outcome = std::make_shared<HostOutcome>();
  auto context = std::make_shared<StaticObjectContext>(
      std::make_shared<StaticRequest>(std::move(query), std::move(form)),
      std::make_shared<HostSession>(user), response, outcome,
      std::make_shared<history::HistoryRecorder>(
          history::Actor{user.user_id, user.user_name, std::string(call.client)}));
  Value fragment;
  {
    ScopedObjectContext scope(context);
    // Created and released while the context is current, as a page does.
    std::unique_ptr<Dispatch> component = CreateObject(kDataConnProgId);
    component->PutProperty("ConnString", Value(call.conn_string));
    component->PutProperty("DWNAME", Value(call.org));
    fragment = component->Invoke(call.method);
  }
  return {response->output(), std::move(fragment).ToText(), std::move(outcome->outcome)};
}

}  // namespace quillmark::web
