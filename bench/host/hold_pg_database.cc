// A scratch database on a PostgreSQL server, held for as long as
// bench/host/run.sh needs it: created at start, its URL printed on one
// line, dropped (closing whatever is still connected) on SIGTERM, SIGINT or
// SIGHUP. The server is left as it was.
//
// Usage: hold_pg_database --server postgresql://…
// Prints "url URL" once the database exists; exits 0 after the drop, 1 when
// the server refuses either.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "testing/scratch_database.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--server") {
    std::fprintf(stderr, "usage: hold_pg_database --server postgresql://...\n");
    return 1;
  }
  // Blocked before anything else, so a stop that comes during the create
  // waits for sigwait and still drops what was made.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    quillmark::testing::ScratchDatabase database(argv[2], "quillmark_hostbench_");
    std::printf("url %s\n", database.url().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stops, &signal_number);
    database.Drop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hold_pg_database: %s\n", e.what());
    return 1;
  }
}
