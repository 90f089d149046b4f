// The module's entry points, called the way CreateObject calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "quillmark/automation.h"
#include "quillmark/data_conn.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::EnvOverride;
using testing::ReadFile;
using testing::TempDir;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::weakly_canonical(testing::BinDir() / "libquillmark.so");
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    register_ = Find<DllRegisterServerFn>("DllRegisterServer");
    unregister_ = Find<DllUnregisterServerFn>("DllUnregisterServer");
    get_class_ = Find<DllGetClassObjectFn>("DllGetClassObject");
    can_unload_ = Find<DllCanUnloadNowFn>("DllCanUnloadNow");
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  template <typename Fn>
  Fn Find(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  std::filesystem::path path_;
  void* handle_ = nullptr;
  DllRegisterServerFn register_ = nullptr;
  DllUnregisterServerFn unregister_ = nullptr;
  DllGetClassObjectFn get_class_ = nullptr;
  DllCanUnloadNowFn can_unload_ = nullptr;
};

TEST_F(ModuleTest, HandsOutTheFactoryForItsProgIdInAnyCase) {
  ClassFactory* factory = nullptr;
  EXPECT_EQ(get_class_("Quillmark.DataConn", &factory), 0);
  ASSERT_NE(factory, nullptr);
  ClassFactory* again = nullptr;
  EXPECT_EQ(get_class_("QUILLMARK.DATACONN", &again), 0);
  EXPECT_EQ(again, factory);

  ClassFactory* other = factory;
  EXPECT_NE(get_class_("Quillmark.Other", &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_NE(get_class_(nullptr, &other), 0);
  EXPECT_NE(get_class_("Quillmark.DataConn", nullptr), 0);
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNoObjectLives) {
  ClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_("Quillmark.DataConn", &factory), 0);
  EXPECT_EQ(can_unload_(), 0);
  {
    std::unique_ptr<Dispatch> object = factory->CreateInstance();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->InterfaceName(), kDataConnInterface);
    EXPECT_NE(can_unload_(), 0);
  }
  EXPECT_EQ(can_unload_(), 0);
}

TEST_F(ModuleTest, RegistersItsOwnPathAndUnregisters) {
  TempDir dir;
  std::filesystem::path registry = dir.path() / "config" / "quillmark" / "registry";
  EnvOverride env("QUILLMARK_REGISTRY", registry.string());
  ASSERT_EQ(register_(), 0);
  EXPECT_EQ(ReadFile(registry), "Quillmark.DataConn\t" + path_.string() + "\n");
  EXPECT_EQ(RegistryLookup("quillmark.dataconn"), path_);
  ASSERT_EQ(unregister_(), 0);
  EXPECT_EQ(ReadFile(registry), "");
  EXPECT_EQ(unregister_(), 0);  // unregistering twice is no failure
}

TEST_F(ModuleTest, ARegistryThatCannotBeWrittenIsAFailureCode) {
  TempDir dir;
  std::ofstream(dir.path() / "a-file") << "x";
  EnvOverride env("QUILLMARK_REGISTRY", (dir.path() / "a-file" / "registry").string());
  EXPECT_NE(register_(), 0);
}

}  // namespace
}  // namespace quillmark
