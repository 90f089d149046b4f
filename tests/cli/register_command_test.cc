#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_fixture.h"

namespace quillmark::testing {
namespace {

using RegisterTest = CliTest;

TEST_F(RegisterTest, RegistersAndUnregistersTheModuleBesideTheProgram) {
  std::filesystem::path module = std::filesystem::weakly_canonical(BinDir() / "libquillmark.so");
  CommandResult reg = Run({"register"});
  EXPECT_EQ(reg.exit_code, 0) << reg.err;
  EXPECT_EQ(ReadFile(registry()), "Quillmark.DataConn\t" + module.string() + "\n");
  EXPECT_NE(reg.out.find(module.string()), std::string::npos) << reg.out;
  EXPECT_NE(reg.out.find(registry().string()), std::string::npos) << reg.out;

  CommandResult unreg = Run({"unregister"});
  EXPECT_EQ(unreg.exit_code, 0) << unreg.err;
  EXPECT_EQ(ReadFile(registry()), "");
  EXPECT_TRUE(unreg.out.starts_with("Unregistered the module ")) << unreg.out;
}

TEST_F(RegisterTest, ANamedModuleIsRegisteredByItsAbsolutePath) {
  std::filesystem::path module = std::filesystem::weakly_canonical(BinDir() / "libquillmark.so");
  CommandResult reg = Run({"register", module.string()});
  EXPECT_EQ(reg.exit_code, 0) << reg.err;
  EXPECT_EQ(ReadFile(registry()), "Quillmark.DataConn\t" + module.string() + "\n");
}

TEST_F(RegisterTest, AFileThatIsNoModuleFails) {
  std::filesystem::path not_module = home_.path() / "libnothing.so";
  std::ofstream(not_module) << "not a library";
  for (const char* command : {"register", "unregister"}) {
    SCOPED_TRACE(command);
    CommandResult result = Run({command, not_module.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("libnothing.so"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(registry()));
  }
  CommandResult runtime = Run({"register", (BinDir() / "libquillmark_runtime.so").string()});
  EXPECT_EQ(runtime.exit_code, 1);
  EXPECT_NE(runtime.err.find("DllRegisterServer"), std::string::npos) << runtime.err;
}

TEST_F(RegisterTest, WrongUsageExitsTwo) {
  CommandResult result = Run({"register", "a.so", "b.so"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("Usage: quillmark register"), std::string::npos) << result.err;
  CommandResult help = Run({"unregister", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quillmark unregister")) << help.out;
}

}  // namespace
}  // namespace quillmark::testing
