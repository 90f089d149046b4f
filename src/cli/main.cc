// quillmark: one request of a page from the command line, setting up the
// site database, and registering the component module.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "quillmark/errors.h"

namespace {

// Exit codes.
constexpr int kFailed = 1;
constexpr int kWrongUsage = 2;

void PrintError(std::string_view message) {
  // What was already written to stdout (a page's banner) stays there.
  std::fflush(stdout);
  std::string text = "quillmark: " + quillmark::cli::Redact(message) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The one place where failures become exit codes.
  try {
    return quillmark::cli::RunCommandLine(args);
  } catch (const quillmark::cli::UsageError& e) {
    PrintError(e.what());
    std::string_view usage = quillmark::cli::UsageText(e.command());
    std::fputc('\n', stderr);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return kWrongUsage;
  } catch (const quillmark::Error& e) {
    PrintError(e.what());
    return kFailed;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}
