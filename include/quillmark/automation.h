// A small automation-object layer: late-bound objects created by name from
// modules (shared libraries) listed in a registry file.
//
// A module exports four C entry points (see kModuleEntryPoints below):
//   int DllRegisterServer(void);       writes its classes into the registry
//   int DllUnregisterServer(void);     removes them
//   int DllGetClassObject(const char* prog_id, quillmark::ClassFactory** out);
//                                      hands out the (module-owned) factory
//   int DllCanUnloadNow(void);         0 when no object of the module lives
// Each returns 0 for success and non-zero for failure.
#ifndef QUILLMARK_AUTOMATION_H_
#define QUILLMARK_AUTOMATION_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillmark/value.h"

namespace quillmark {

// Late-bound access to an object. Names are compared without regard to case
// (host pages spell them freely). Unknown names throw MissingObjectError.
class Dispatch {
 public:
  virtual ~Dispatch();
  // The name of the object's automation interface, e.g. "_DataConn".
  virtual std::string_view InterfaceName() const = 0;
  virtual Value GetProperty(std::string_view name) = 0;
  virtual void PutProperty(std::string_view name, const Value& value) = 0;
  virtual Value Invoke(std::string_view name, std::span<const Value> args = {}) = 0;
};

class ClassFactory {
 public:
  virtual ~ClassFactory();
  virtual std::unique_ptr<Dispatch> CreateInstance() = 0;
};

using DllRegisterServerFn = int (*)();
using DllUnregisterServerFn = int (*)();
using DllGetClassObjectFn = int (*)(const char*, ClassFactory**);
using DllCanUnloadNowFn = int (*)();

// The registry: a text file of "PROGID<TAB>MODULE-PATH" lines. Its path is
// $QUILLMARK_REGISTRY, else $XDG_CONFIG_HOME/quillmark/registry, else
// ~/.config/quillmark/registry.
std::filesystem::path RegistryPath();
std::optional<std::filesystem::path> RegistryLookup(std::string_view prog_id);
// Writes are atomic (temporary file, then rename). Throw Error on failure.
void RegistryAdd(std::string_view prog_id, const std::filesystem::path& module);
void RegistryRemove(std::string_view prog_id);

// Creates an object by its name: the registry names its module, which is
// loaded once and asked for the class. A name that is not registered falls
// back to DefaultModule(). Throws
// MissingObjectError when no module serves the name.
std::unique_ptr<Dispatch> CreateObject(std::string_view prog_id);

// Loads a module and runs its register or unregister entry point.
void RegisterModule(const std::filesystem::path& module);
void UnregisterModule(const std::filesystem::path& module);

// Unloads loaded modules whose DllCanUnloadNow says so.
void FreeUnusedModules();

// The directory of the running executable.
std::filesystem::path ExecutableDirectory();

// The directory of libquillmark_runtime.so as this process loaded it.
std::filesystem::path RuntimeLibraryDirectory();

// Where an unregistered name is looked for, and what `quillmark register`
// registers by default: libquillmark.so beside the running executable when
// it is there (a build folder), else beside the runtime library (an installed
// layout, with the command in bin and the libraries in lib/quillmark).
std::filesystem::path DefaultModule();

}  // namespace quillmark

#endif  // QUILLMARK_AUTOMATION_H_
