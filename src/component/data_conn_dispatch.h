// The automation object "Quillmark.DataConn": interface _DataConn over one
// DataConn, its class factory, and the count of live objects that tells
// whether the module may be unloaded.
//
// Members by name, without regard to case: properties DWNAME and
// ConnString; methods ClassSet, adminset and Userset, which take no
// arguments (a call with arguments throws Error). Unknown names throw
// MissingObjectError.
#ifndef QUILLMARK_COMPONENT_DATA_CONN_DISPATCH_H_
#define QUILLMARK_COMPONENT_DATA_CONN_DISPATCH_H_

#include <memory>
#include <span>
#include <string_view>

#include "quillmark/automation.h"
#include "quillmark/data_conn.h"
#include "quillmark/value.h"

namespace quillmark {

class DataConnDispatch : public Dispatch {
 public:
  // Creates the DataConn, which binds the thread's page context.
  DataConnDispatch();
  ~DataConnDispatch() override;
  DataConnDispatch(const DataConnDispatch&) = delete;
  DataConnDispatch& operator=(const DataConnDispatch&) = delete;

  std::string_view InterfaceName() const override;
  Value GetProperty(std::string_view name) override;
  void PutProperty(std::string_view name, const Value& value) override;
  Value Invoke(std::string_view name, std::span<const Value> args = {}) override;

 private:
  // Counts this object from before the DataConn exists until after it is gone.
  struct LiveToken {
    LiveToken();
    ~LiveToken();
    LiveToken(const LiveToken&) = delete;
    LiveToken& operator=(const LiveToken&) = delete;
  };
  LiveToken token_;
  std::unique_ptr<DataConn> conn_;
};

class DataConnFactory : public ClassFactory {
 public:
  std::unique_ptr<Dispatch> CreateInstance() override;
};

// The factory the module hands out; it lives as long as the module.
DataConnFactory& TheDataConnFactory();

// The number of DataConnDispatch objects alive in the process.
long LiveDataConnObjects();

}  // namespace quillmark

#endif  // QUILLMARK_COMPONENT_DATA_CONN_DISPATCH_H_
