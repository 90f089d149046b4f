// DataConn: the page methods' first steps (what each reads before or after
// opening Conn), then the category or administrator page takes over.
#include "quillmark/data_conn.h"

#include <cstdlib>

#include "admin/admin_pages.h"
#include "category/category_page.h"
#include "component/page_context.h"
#include "data/connection.h"
#include "page/page_state.h"
#include "quillmark/value.h"

namespace quillmark {
namespace {

// The installation's DefaultPassword, which prefills the new-administrator
// form. It is read when a page runs, so a host may set it at start-up.
std::string DefaultPassword() {
  const char* value = std::getenv("QUILLMARK_DEFAULT_PASSWORD");
  return value ? std::string(value) : std::string();
}

}  // namespace

DataConnInterface::~DataConnInterface() = default;

DataConn::DataConn()
    : state_(std::make_unique<PageState>()), context_(std::make_unique<PageContext>()) {
  context_->Bind();
}

DataConn::~DataConn() {
  // A failed call leaves its connection open; it goes before the page
  // context does.
  try {
    CloseConn();
  } catch (...) {
    // Closing is best effort here: the handle is released below anyway.
  }
  Conn_.reset();
  context_->Release();
}

std::string DataConn::DWNAME() const { return state_->DWNAME; }
void DataConn::DWNAME(std::string_view value) { state_->DWNAME = std::string(value); }
std::string DataConn::ConnString() const { return state_->ConnString; }
void DataConn::ConnString(std::string_view vData) { state_->ConnString = std::string(vData); }

std::string DataConn::ClassSet() {
  // act and id are read first, so an id that doesn't convert fails before
  // any connection is opened.
  std::string act = context_->Request("act").ToText();
  state_->CurrentId = ToInt16(context_->Request("id"), "id");
  OpenConn();
  PageScope scope{*Conn_, *context_, *state_, DefaultPassword(), context_->outcome(),
                  context_->history(), "class"};
  std::string result = RunClassSet(scope, act);
  CloseConn();
  return result;
}

Value DataConn::adminset() {
  OpenConn();
  state_->CurrentId = ToInt16(context_->Request("id"), "id");
  std::string act = context_->Request("act").ToText();
  state_->CurrentPage = ToInt16(context_->Request("page"), "page");
  PageScope scope{*Conn_, *context_, *state_, DefaultPassword(), context_->outcome(),
                  context_->history(), "admin"};
  std::string result = RunAdminset(scope, act);
  CloseConn();
  return Value(std::move(result));
}

Value DataConn::Userset() {
  OpenConn();
  // The account is the signed-in administrator's own: the request's id is
  // never read here.
  state_->CurrentId = ToInt16(context_->Session("userid"), "userid");
  std::string act = context_->Request("act").ToText();
  PageScope scope{*Conn_, *context_, *state_, DefaultPassword(), context_->outcome(),
                  context_->history(), "profile"};
  std::string result = RunUserset(scope, act);
  CloseConn();
  return Value(std::move(result));
}

void DataConn::OpenConn() {
  // A connection an earlier failed call left open is closed first.
  CloseConn();
  Conn_ = std::make_unique<data::Connection>();
  Conn_->Open(state_->ConnString);
}

void DataConn::CloseConn() {
  if (Conn_ == nullptr) return;
  if (Conn_->IsOpen()) Conn_->Close();
  Conn_.reset();
}

}  // namespace quillmark
