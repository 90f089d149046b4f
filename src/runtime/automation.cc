// Loading modules and creating objects by name.
//
// A module is loaded once per process and kept until FreeUnusedModules
// finds it idle. Even then its code stays mapped (RTLD_NODELETE): the last
// object's destructor decrements the module's count and still has to
// return through module code, possibly on another thread, so truly
// unmapping an "idle" module could pull code from under a running thread.
// Freeing drops our handle; a later CreateObject loads it again.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quillmark/automation.h"
#include "quillmark/errors.h"

namespace quillmark {

Dispatch::~Dispatch() = default;
ClassFactory::~ClassFactory() = default;

namespace {

struct LoadedModule {
  void* handle = nullptr;
  DllRegisterServerFn register_server = nullptr;
  DllUnregisterServerFn unregister_server = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
};

// The loaded modules by normalised absolute path. Recursive, since an
// object's construction runs module code that may itself create objects.
std::recursive_mutex& ModulesMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Destroying the map at exit unloads nothing: the handles are simply left
// open until the process ends.
std::map<std::string, LoadedModule>& Modules() {
  static std::map<std::string, LoadedModule> modules;
  return modules;
}

std::string NormalisedPath(const std::filesystem::path& module) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(module, ec);
  if (ec) absolute = module;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

template <typename Fn>
Fn FindEntryPoint(void* handle, const char* name, const std::string& path,
                  const std::string& purpose) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    throw MissingObjectError("the module " + path + purpose + " has no entry point " + name);
  }
  return reinterpret_cast<Fn>(symbol);
}

// Needs ModulesMutex held. `purpose` completes the error messages, e.g.
// ' for "Quillmark.DataConn"'.
LoadedModule& LoadModule(const std::filesystem::path& module, const std::string& purpose = {}) {
  std::string path = NormalisedPath(module);
  auto& modules = Modules();
  if (auto it = modules.find(path); it != modules.end()) return it->second;

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw MissingObjectError("cannot load the module " + path + purpose + ": " +
                             (why ? why : "unknown error"));
  }
  LoadedModule loaded;
  loaded.handle = handle;
  try {
    loaded.register_server =
        FindEntryPoint<DllRegisterServerFn>(handle, "DllRegisterServer", path, purpose);
    loaded.unregister_server =
        FindEntryPoint<DllUnregisterServerFn>(handle, "DllUnregisterServer", path, purpose);
    loaded.get_class_object =
        FindEntryPoint<DllGetClassObjectFn>(handle, "DllGetClassObject", path, purpose);
    loaded.can_unload_now =
        FindEntryPoint<DllCanUnloadNowFn>(handle, "DllCanUnloadNow", path, purpose);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  return modules.emplace(path, loaded).first->second;
}

}  // namespace

std::unique_ptr<Dispatch> CreateObject(std::string_view prog_id) {
  std::string name(prog_id);
  std::optional<std::filesystem::path> registered = RegistryLookup(prog_id);
  std::filesystem::path module = registered ? *registered : DefaultModule();

  // The lock is held until the object exists, so FreeUnusedModules cannot
  // unload the module between handing out the factory and its first object.
  std::lock_guard<std::recursive_mutex> guard(ModulesMutex());
  LoadedModule& loaded = LoadModule(
      module, " for \"" + name + "\"" + (registered ? "" : " (not registered)"));
  ClassFactory* factory = nullptr;
  int rc = loaded.get_class_object(name.c_str(), &factory);
  if (rc != 0 || factory == nullptr) {
    std::string where = registered ? "registered module " : "module ";
    throw MissingObjectError("no class \"" + name + "\" in the " + where +
                             NormalisedPath(module) +
                             (registered ? "" : " (the name is not registered)"));
  }
  std::unique_ptr<Dispatch> object = factory->CreateInstance();
  if (!object) {
    throw MissingObjectError("the module " + NormalisedPath(module) +
                             " did not create an object of \"" + name + "\"");
  }
  return object;
}

void RegisterModule(const std::filesystem::path& module) {
  std::lock_guard<std::recursive_mutex> guard(ModulesMutex());
  LoadedModule& loaded = LoadModule(module);
  if (int rc = loaded.register_server(); rc != 0) {
    throw Error("registering the module " + NormalisedPath(module) +
                " failed: DllRegisterServer returned " + std::to_string(rc) +
                " (the registry is " + RegistryPath().string() + ")");
  }
}

void UnregisterModule(const std::filesystem::path& module) {
  std::lock_guard<std::recursive_mutex> guard(ModulesMutex());
  LoadedModule& loaded = LoadModule(module);
  if (int rc = loaded.unregister_server(); rc != 0) {
    throw Error("unregistering the module " + NormalisedPath(module) +
                " failed: DllUnregisterServer returned " + std::to_string(rc) +
                " (the registry is " + RegistryPath().string() + ")");
  }
}

void FreeUnusedModules() {
  std::lock_guard<std::recursive_mutex> guard(ModulesMutex());
  auto& modules = Modules();
  for (auto it = modules.begin(); it != modules.end();) {
    if (it->second.can_unload_now() == 0) {
      dlclose(it->second.handle);
      it = modules.erase(it);
    } else {
      ++it;
    }
  }
}

std::filesystem::path DefaultModule() {
  constexpr std::string_view kModuleName = "libquillmark.so";
  std::filesystem::path beside_program = ExecutableDirectory() / kModuleName;
  std::error_code ec;
  if (std::filesystem::exists(beside_program, ec)) return beside_program;
  return RuntimeLibraryDirectory() / kModuleName;
}

std::filesystem::path RuntimeLibraryDirectory() {
  // The address of a function with internal linkage lies in this library's
  // own code, never in a program's jump table.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulesMutex), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    throw Error("cannot find the folder of the runtime library");
  }
  std::filesystem::path library(info.dli_fname);
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(library, ec);
  return (ec ? library : canonical).parent_path();
}

std::filesystem::path ExecutableDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      throw Error(std::string("cannot find the running executable: ") + std::strerror(errno));
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)))
          .parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillmark
