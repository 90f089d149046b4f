/*
 * Exercises the path from a ProgID to a live object: the registry file maps the name to a module,
 * and CreateObject loads that module and returns its Dispatch. The registry tests check the file's
 * exact text and its behaviour under concurrent writers; the object tests then create, use and
 * release real objects from the built library. The fixture points QUILLMARK_REGISTRY at a
 * temporary path, so a test must go through it before touching the registry. That variable belongs
 * to the whole process, so threads started by a test share one registry.
 */
#include "quillmark/automation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::EnvOverride;
using testing::ReadFile;
using testing::TempDir;

// The path is made canonical because the tests compare it for equality with what the registry
// stores.
std::filesystem::path BuiltModule() {
  return std::filesystem::weakly_canonical(testing::BinDir() / "libquillmark.so");
}

// Every test gets its own registry file, in a folder that doesn't exist yet.
class RegistryTest : public ::testing::Test {
 protected:
  // Declaration order matters: registry_ is built from dir_, and env_ from registry_. Destruction
  // runs backwards, so the override ends before the folder object goes.
  TempDir dir_;
  std::filesystem::path registry_ = dir_.path() / "nested" / "folders" / "registry";
  EnvOverride env_{"QUILLMARK_REGISTRY", registry_.string()};
};

TEST_F(RegistryTest, PathFollowsTheEnvironment) {
  EXPECT_EQ(RegistryPath(), registry_);
  {
    // nullopt leaves the variable unset, which exposes the fallback to the configuration folders.
    // The later overrides stack on these two, so each path check sees the newest value of each
    // variable.
    EnvOverride no_registry("QUILLMARK_REGISTRY", std::nullopt);
    EnvOverride xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(RegistryPath(), std::filesystem::path("/xdg/config/quillmark/registry"));
    EnvOverride relative_xdg("XDG_CONFIG_HOME", "relative/config");  // ignored
    EnvOverride home("HOME", "/home/someone");
    EXPECT_EQ(RegistryPath(), std::filesystem::path("/home/someone/.config/quillmark/registry"));
    // An empty XDG_CONFIG_HOME counts as unset and falls through to HOME, like the relative one
    // above.
    EnvOverride empty_xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(RegistryPath(), std::filesystem::path("/home/someone/.config/quillmark/registry"));
  }
}

TEST_F(RegistryTest, AddLookupRemove) {
  EXPECT_EQ(RegistryLookup("Quillmark.DataConn"), std::nullopt);  // no file yet
  RegistryRemove("Quillmark.DataConn");                             // nothing to remove
  // Neither a lookup nor a removal may create the file or fail for want of it.
  EXPECT_FALSE(std::filesystem::exists(registry_));

  RegistryAdd("Quillmark.DataConn", "/opt/a/libquillmark.so");
  RegistryAdd("Other.Thing", "/opt/b/libother.so");
  // One line per entry: the ProgID as spelled by the caller, a tab, then the module path, in order
  // of registration.
  EXPECT_EQ(ReadFile(registry_),
            "Quillmark.DataConn\t/opt/a/libquillmark.so\nOther.Thing\t/opt/b/libother.so\n");
  EXPECT_EQ(RegistryLookup("quillmark.dataconn"), std::filesystem::path("/opt/a/libquillmark.so"));
  EXPECT_EQ(RegistryLookup("OTHER.THING"), std::filesystem::path("/opt/b/libother.so"));
  // A bare prefix of a stored name is no match; lookups ignore case but compare the whole ProgID.
  EXPECT_EQ(RegistryLookup("Quillmark"), std::nullopt);

  // A second registration under another spelling replaces the first in place.
  RegistryAdd("QUILLMARK.DATACONN", "/opt/c/libquillmark.so");
  EXPECT_EQ(ReadFile(registry_),
            "QUILLMARK.DATACONN\t/opt/c/libquillmark.so\nOther.Thing\t/opt/b/libother.so\n");

  RegistryRemove("quillmark.DataConn");
  EXPECT_EQ(RegistryLookup("Quillmark.DataConn"), std::nullopt);
  EXPECT_EQ(ReadFile(registry_), "Other.Thing\t/opt/b/libother.so\n");

  // Only the registry and its lock file are left: no temporary files.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(registry_.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(RegistryTest, ModulePathsAreStoredAbsolute) {
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  RegistryAdd("Rel.Module", "lib/../mods/libm.so");
  // Going back before the lookup shows that the path was resolved when it was added, against the
  // folder current at that time. Neither lib nor mods exists, so the ".." is folded without
  // needing the folders on disk.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(RegistryLookup("Rel.Module"), dir_.path() / "mods" / "libm.so");
}

TEST_F(RegistryTest, ForeignLinesSurviveARewrite) {
  std::filesystem::create_directories(registry_.parent_path());
  // The entry ends in CRLF, and the lookup must not return the carriage return as part of the
  // path. The note, the blank line and the line without a tab are not entries, yet they must come
  // through both rewrites in their places.
  std::ofstream(registry_) << "# hand-written note\nA.B\t/x/liba.so\r\n\ngarbage line\n";
  EXPECT_EQ(RegistryLookup("a.b"), std::filesystem::path("/x/liba.so"));
  RegistryAdd("C.D", "/x/libc.so");
  RegistryRemove("A.B");
  EXPECT_EQ(ReadFile(registry_), "# hand-written note\n\ngarbage line\nC.D\t/x/libc.so\n");
}

TEST_F(RegistryTest, ProgIdsThatCannotBeStoredAreRefused) {
  // Tab and newline are the file's own separators, and a leading "#" would make the entry look
  // like a note. The NUL case passes its length, 3, because the literal alone would end at "A".
  for (std::string bad : {std::string(""), std::string("A\tB"), std::string("A\nB"),
                          std::string("#A"), std::string("A\0B", 3)}) {
    EXPECT_THROW(RegistryAdd(bad, "/x/lib.so"), Error) << bad;
  }
  EXPECT_THROW(RegistryAdd("Good.Name", "/x/li\nb.so"), Error);
  // Refusal comes before any writing, so even the file is not created.
  EXPECT_FALSE(std::filesystem::exists(registry_));
}

// Eight threads add ten names each to one file. If two adds could overlap between reading and
// rewriting it, one would drop the other's line and some of the 80 lookups would fail.
TEST_F(RegistryTest, ConcurrentRegistrationsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        RegistryAdd("T" + std::to_string(t) + ".N" + std::to_string(i), "/x/lib.so");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(RegistryLookup("t" + std::to_string(t) + ".n" + std::to_string(i)));
    }
  }
}

TEST_F(RegistryTest, AnUnwritableRegistryIsAnError) {
  std::filesystem::create_directories(dir_.path());
  std::ofstream(dir_.path() / "plain-file") << "x";
  // A regular file stands where the registry's folder should be, so the write fails whatever the
  // user's permissions, even for root.
  EnvOverride env("QUILLMARK_REGISTRY", (dir_.path() / "plain-file" / "registry").string());
  EXPECT_THROW(RegistryAdd("A.B", "/x/lib.so"), Error);
}

using CreateObjectTest = RegistryTest;

TEST_F(CreateObjectTest, RoundTripThroughTheRegistry) {
  RegisterModule(BuiltModule());
  EXPECT_EQ(RegistryLookup("Quillmark.DataConn"), BuiltModule());

  // The scope must be open before the object is created, because creation itself writes the banner
  // checked below.
  testing::RequestScope request;
  std::unique_ptr<Dispatch> object = CreateObject("quillmark.DATACONN");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->InterfaceName(), "_DataConn");
  EXPECT_EQ(request.output(), "\r\n<!-- Quillmark -->\r\n\r\n");
  object->PutProperty("connstring", Value("sqlite:/nowhere/site.db"));
  object->PutProperty("DwName", Value("区政府"));
  EXPECT_EQ(object->GetProperty("CONNSTRING"), Value("sqlite:/nowhere/site.db"));
  EXPECT_EQ(object->GetProperty("dwname"), Value("区政府"));
  // Unknown members raise the same error type as a ProgID that cannot be created, so a caller
  // needs one handler for both.
  EXPECT_THROW(object->GetProperty("NoSuchProperty"), MissingObjectError);
  EXPECT_THROW(object->PutProperty("NoSuchProperty", Value(1)), MissingObjectError);
  EXPECT_THROW(object->Invoke("NoSuchMethod"), MissingObjectError);

  UnregisterModule(BuiltModule());
  EXPECT_EQ(RegistryLookup("Quillmark.DataConn"), std::nullopt);
}

TEST_F(CreateObjectTest, AnUnregisteredNameFallsBackToTheModuleBesideTheProgram) {
  // The test program is built beside libquillmark.so.
  ASSERT_EQ(ExecutableDirectory(), std::filesystem::weakly_canonical(testing::BinDir()));
  EXPECT_EQ(DefaultModule(), ExecutableDirectory() / "libquillmark.so");
  // Nothing was registered in this test's fresh registry, so the default module is what serves the
  // name.
  std::unique_ptr<Dispatch> object = CreateObject("Quillmark.DataConn");
  EXPECT_EQ(object->InterfaceName(), "_DataConn");
}

// The installed layout has no module beside the program; what finds it
// there is the runtime library's own folder (tests/packaging runs it).
TEST(RuntimeLibraryDirectoryTest, IsTheFolderTheRuntimeLibraryWasLoadedFrom) {
  std::filesystem::path folder = RuntimeLibraryDirectory();
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::exists(folder / "libquillmark_runtime.so")) << folder;
}

TEST_F(CreateObjectTest, ANameNoModuleServesIsAMissingObject) {
  try {
    CreateObject("Nobody.Serves");
    FAIL() << "created";
  } catch (const MissingObjectError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("Nobody.Serves"), std::string::npos) << message;
    // The message must name the fallback module as well as the ProgID, to show where the search
    // ended.
    EXPECT_NE(message.find("libquillmark.so"), std::string::npos) << message;
  }
}

TEST_F(CreateObjectTest, ARegisteredModuleThatIsMissingOrNoModuleIsAMissingObject) {
  struct Case {
    std::string prog_id;
    std::filesystem::path module;
    std::string message_part;
  };
  // This library exists but is no module, so its error must name DllRegisterServer; the other case
  // has no file at all.
  std::filesystem::path runtime =
      std::filesystem::weakly_canonical(testing::BinDir() / "libquillmark_runtime.so");
  const Case cases[] = {
      {"Gone.Module", dir_.path() / "gone" / "libgone.so", "libgone.so"},
      {"Not.AModule", runtime, "DllRegisterServer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prog_id);
    // RegistryAdd accepts a path without checking it, so the failure appears when the object is
    // created. RegisterModule, at the end of the test, refuses the missing file at once.
    RegistryAdd(c.prog_id, c.module);
    try {
      CreateObject(c.prog_id);
      ADD_FAILURE() << "created";
    } catch (const MissingObjectError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.prog_id), std::string::npos) << message;
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    }
  }
  EXPECT_THROW(RegisterModule(dir_.path() / "gone" / "libgone.so"), MissingObjectError);
}

TEST_F(CreateObjectTest, FreeUnusedModulesKeepsModulesWithLiveObjects) {
  testing::RequestScope request;
  std::unique_ptr<Dispatch> object = CreateObject("Quillmark.DataConn");
  FreeUnusedModules();
  object->PutProperty("DWNAME", Value("still here"));  // its code is still loaded
  EXPECT_EQ(object->GetProperty("DWNAME"), Value("still here"));
  // The object must go before the second call: a module unloaded under a live object would leave
  // its virtual calls pointing at unmapped code.
  object.reset();
  FreeUnusedModules();
  std::unique_ptr<Dispatch> again = CreateObject("Quillmark.DataConn");  // loads it anew
  EXPECT_EQ(again->GetProperty("DWNAME"), Value(""));
}

TEST_F(CreateObjectTest, ObjectsAreCreatedFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        testing::RequestScope request;
        auto object = CreateObject("Quillmark.DataConn");
        // Each round has its own scope, so the exact comparison also fails if another thread's
        // banner lands in this output. Four threads of 20 rounds must give 80 matches.
        if (request.output() == "\r\n<!-- Quillmark -->\r\n\r\n") ++created;
        // Runs at rounds 0, 5, 10 and 15 while this round's object is alive, so unloading competes
        // with creation on the other threads.
        if (i % 5 == 0) FreeUnusedModules();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created.load(), 80);
}

}  // namespace
}  // namespace quillmark
