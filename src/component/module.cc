// The entry points of libquillmark.so, the module CreateObject loads.
// They form a C interface, so no exception leaves them: each failure
// becomes a non-zero return.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "component/data_conn_dispatch.h"
#include "quillmark/automation.h"
#include "quillmark/data_conn.h"
#include "runtime/ascii.h"

#define QUILLMARK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Return codes besides 0 (success).
constexpr int kFailed = 1;            // the registry could not be read or written
constexpr int kNoModulePath = 2;      // the module could not find its own file
constexpr int kClassNotAvailable = 3;  // the module serves no class of that name
constexpr int kBadArgument = 4;
constexpr int kObjectsAlive = 1;

// Any object of the module, to ask the loader which file it came from.
const char kAnchor = 0;

// The absolute path of this module's file. Empty when the loader can't tell.
std::filesystem::path OwnPath() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    return {};
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::filesystem::path() : path.lexically_normal();
}

}  // namespace

QUILLMARK_EXPORT int DllRegisterServer() {
  try {
    std::filesystem::path path = OwnPath();
    if (path.empty()) return kNoModulePath;
    quillmark::RegistryAdd(quillmark::kDataConnProgId, path);
    return 0;
  } catch (...) {
    return kFailed;
  }
}

QUILLMARK_EXPORT int DllUnregisterServer() {
  try {
    quillmark::RegistryRemove(quillmark::kDataConnProgId);
    return 0;
  } catch (...) {
    return kFailed;
  }
}

QUILLMARK_EXPORT int DllGetClassObject(const char* prog_id, quillmark::ClassFactory** out) {
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  if (prog_id == nullptr) return kBadArgument;
  if (!quillmark::EqualsIgnoreCase(prog_id, quillmark::kDataConnProgId)) return kClassNotAvailable;
  *out = &quillmark::TheDataConnFactory();
  return 0;
}

QUILLMARK_EXPORT int DllCanUnloadNow() {
  return quillmark::LiveDataConnObjects() == 0 ? 0 : kObjectsAlive;
}
