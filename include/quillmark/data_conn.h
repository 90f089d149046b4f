// DataConn: the component a host page creates as "Quillmark.DataConn".
#ifndef QUILLMARK_DATA_CONN_H_
#define QUILLMARK_DATA_CONN_H_

#include <memory>
#include <string>
#include <string_view>

#include "quillmark/value.h"

namespace quillmark {

inline constexpr std::string_view kDataConnProgId = "Quillmark.DataConn";
inline constexpr std::string_view kDataConnInterface = "_DataConn";

struct PageState;
class PageContext;
namespace data {
class Connection;
}

// The automation interface _DataConn, members in interface order.
class DataConnInterface {
 public:
  virtual ~DataConnInterface();
  virtual std::string DWNAME() const = 0;
  virtual void DWNAME(std::string_view value) = 0;
  virtual std::string ConnString() const = 0;
  virtual void ConnString(std::string_view vData) = 0;
  virtual std::string ClassSet() = 0;
  virtual Value adminset() = 0;
  virtual Value Userset() = 0;
};

// Creation binds the thread's page context and writes the banner; release
// closes a connection a failed call left open, then releases the context.
// Page methods throw the errors of errors.h; none is caught here.
class DataConn : public DataConnInterface {
 public:
  DataConn();
  ~DataConn() override;
  DataConn(const DataConn&) = delete;
  DataConn& operator=(const DataConn&) = delete;

  std::string DWNAME() const override;
  void DWNAME(std::string_view value) override;
  std::string ConnString() const override;
  void ConnString(std::string_view vData) override;
  std::string ClassSet() override;
  Value adminset() override;
  Value Userset() override;

 private:
  void OpenConn();
  void CloseConn();

  std::unique_ptr<PageState> state_;
  std::unique_ptr<data::Connection> Conn_;
  std::unique_ptr<PageContext> context_;
};

}  // namespace quillmark

#endif  // QUILLMARK_DATA_CONN_H_
