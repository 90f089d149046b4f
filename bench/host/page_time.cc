// The signed-in /class page built in this process, without HTTP: the
// reference bench/host/run.sh sets beside the host's time per request. Each
// build is what the host's /class does after the sign-in check: the
// component's ClassSet for the administrator, then the site's layout
// around it. The component is the module libquillmark.so beside this
// program (or the one the registry names), loaded by name as the host
// loads it.
//
// Usage: page_time --db URL --user NAME [--org NAME] [--times N] [--page FILE]
// Builds the page once untimed (the module loads), then N times (20), and
// prints
//   page_time runs=N mean_ms=X min_ms=X component_ms=X bytes=N
// component_ms being the component's share of the mean. --page writes the
// last page built to FILE, to compare with what the host sends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "accounts/session_store.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "web/pages/component_page.h"
#include "web/layout/page_layout.h"
#include "quillmark/errors.h"
#include "quillmark/value.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace accounts = quillmark::accounts;
namespace web = quillmark::web;

// The page as the host sends it: the layout's head, the banner, the
// fragment and the layout's tail, each its own text as the host keeps them.
struct PageParts {
  web::PageFrame frame;
  web::ComponentOutput output;

  size_t size() const {
    return frame.head.size() + output.written.size() + output.fragment.size() + frame.tail.size();
  }
};

// The account as the host's session lookup gives it.
accounts::SessionUser ReadUser(const std::string& db, const std::string& name) {
  quillmark::data::Connection conn;
  conn.Open(db);
  quillmark::data::Recordset rs = conn.Query(
      "select user_id, user_power, user_name, true_name from ywusers where user_name = ?",
      {quillmark::Value(name)});
  if (rs.Eof()) throw quillmark::Error("no administrator named " + name);
  accounts::SessionUser user;
  user.user_id = quillmark::data::ToInt64(rs.Field("user_id"));
  const quillmark::Value& power = rs.Field("user_power");
  user.user_power = power.IsNull() ? quillmark::Value() : power;
  user.user_name = rs.Field("user_name").ToText();
  user.true_name = rs.Field("true_name").ToText();
  return user;
}

bool HasPower9(const accounts::SessionUser& user) {
  try {
    return quillmark::data::ToInt64(user.user_power) >= 9;
  } catch (const quillmark::Error&) {
    return false;
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string db, user_name, org, page_file;
  int times = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--db") {
      db = argv[i + 1];
    } else if (option == "--user") {
      user_name = argv[i + 1];
    } else if (option == "--org") {
      org = argv[i + 1];
    } else if (option == "--times") {
      times = std::atoi(argv[i + 1]);
    } else if (option == "--page") {
      page_file = argv[i + 1];
    } else {
      db.clear();
      break;
    }
  }
  if (db.empty() || user_name.empty() || times < 1 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: page_time --db URL --user NAME [--org NAME] [--times N] "
                 "[--page FILE]\n");
    return 1;
  }
  try {
    const accounts::SessionUser user = ReadUser(db, user_name);
    const web::LayoutInfo layout{
        org, "/class", user.true_name.empty() ? user.user_name : user.true_name, HasPower9(user)};
    auto build = [&](Clock::duration& in_component) {
      PageParts page;
      Clock::time_point start = Clock::now();
      page.output = web::RunComponentPage({"ClassSet", db, org, "127.0.0.1"}, {}, {}, user);
      in_component += Clock::now() - start;
      page.frame = web::RenderPageFrame(layout);
      return page;
    };
    Clock::duration untimed{};
    PageParts page = build(untimed);
    Clock::duration total{}, in_component{}, fastest = Clock::duration::max();
    for (int i = 0; i < times; ++i) {
      Clock::time_point start = Clock::now();
      page = build(in_component);
      Clock::duration took = Clock::now() - start;
      total += took;
      if (took < fastest) fastest = took;
    }
    if (!page_file.empty()) {
      std::ofstream out(page_file, std::ios::binary);
      out << page.frame.head << page.output.written << page.output.fragment << page.frame.tail;
      if (!out) throw quillmark::Error("cannot write " + page_file);
    }
    std::printf("page_time runs=%d mean_ms=%.3f min_ms=%.3f component_ms=%.3f bytes=%zu\n", times,
                Ms(total) / times, Ms(fastest), Ms(in_component) / times, page.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_time: %s\n", e.what());
    return 1;
  }
}
