/*
 * Turns late-bound calls, a member name plus Values, into direct calls on the one DataConn each
 * object owns. Names are compared in turn without regard to case, and a name that matches nothing
 * ends in ThrowUnknown. Alongside, a process-wide counter follows the objects' lifetimes through
 * their LiveToken members.
 */
#include "component/data_conn_dispatch.h"

#include <atomic>
#include <string>

#include "quillmark/errors.h"
#include "runtime/ascii.h"

namespace quillmark {
namespace {

std::atomic<long> live_objects{0};

constexpr std::string_view kDWNAME = "DWNAME";
constexpr std::string_view kConnString = "ConnString";
constexpr std::string_view kClassSet = "ClassSet";
constexpr std::string_view kAdminset = "adminset";
constexpr std::string_view kUserset = "Userset";

// Being noreturn, it lets GetProperty and Invoke end on this call without a return value.
[[noreturn]] void ThrowUnknown(std::string_view kind, std::string_view name) {
  throw MissingObjectError(std::string(kDataConnInterface) + " has no " + std::string(kind) +
                           " \"" + std::string(name) + "\"");
}

}  // namespace

DataConnDispatch::LiveToken::LiveToken() { live_objects.fetch_add(1); }
DataConnDispatch::LiveToken::~LiveToken() { live_objects.fetch_sub(1); }

// If creating the DataConn throws, the already built token_ is destroyed again, so the count
// doesn't stay too high.
DataConnDispatch::DataConnDispatch() : conn_(std::make_unique<DataConn>()) {}

DataConnDispatch::~DataConnDispatch() = default;

std::string_view DataConnDispatch::InterfaceName() const { return kDataConnInterface; }

Value DataConnDispatch::GetProperty(std::string_view name) {
  if (EqualsIgnoreCase(name, kDWNAME)) return Value(conn_->DWNAME());
  if (EqualsIgnoreCase(name, kConnString)) return Value(conn_->ConnString());
  ThrowUnknown("property", name);
}

void DataConnDispatch::PutProperty(std::string_view name, const Value& value) {
  if (EqualsIgnoreCase(name, kDWNAME)) {
    conn_->DWNAME(value.ToText());
  } else if (EqualsIgnoreCase(name, kConnString)) {
    conn_->ConnString(value.ToText());
  } else {
    ThrowUnknown("property", name);
  }
}

Value DataConnDispatch::Invoke(std::string_view name, std::span<const Value> args) {
  // Runs before the method itself, so a call with, say, two arguments throws "... takes no
  // arguments, 2 given" before any request value is read or connection opened. The message uses
  // the declared spelling, not the caller's.
  auto no_arguments = [&](std::string_view method) {
    if (!args.empty()) {
      throw Error(std::string(kDataConnInterface) + "." + std::string(method) +
                  " takes no arguments, " + std::to_string(args.size()) + " given");
    }
  };
  if (EqualsIgnoreCase(name, kClassSet)) {
    no_arguments(kClassSet);
    return Value(conn_->ClassSet());
  }
  if (EqualsIgnoreCase(name, kAdminset)) {
    no_arguments(kAdminset);
    return conn_->adminset();
  }
  if (EqualsIgnoreCase(name, kUserset)) {
    no_arguments(kUserset);
    return conn_->Userset();
  }
  ThrowUnknown("method", name);
}

std::unique_ptr<Dispatch> DataConnFactory::CreateInstance() {
  return std::make_unique<DataConnDispatch>();
}

DataConnFactory& TheDataConnFactory() {
  // Built on the first call, even when threads race for it; later calls return the same object.
  static DataConnFactory factory;
  return factory;
}

long LiveDataConnObjects() { return live_objects.load(); }

}  // namespace quillmark
