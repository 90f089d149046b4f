// Whole page requests on SQLite, run through the component as `quillmark
// call` runs them, with the site checked after each.
//
// Input: up to four requests, one a line: the page ("c" ClassSet, "a"
// adminset, "u" Userset), then TAB-separated the query string, the form and
// the session values, each as form text. A line whose form text does not
// decode is skipped. The site is laid anew before every input, so an input
// replays the same way every time.
//
// After each request: no marker of the seed rows or of the input reaches
// the page's output raw, no component object is left alive, the database
// is intact (SiteDatabase::CheckIntact), and a batch creation stored
// exactly the cleaned names of its list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "component/data_conn_dispatch.h"
#include "fuzz_check.h"
#include "quillmark/errors.h"
#include "quillmark/form_urlencoded.h"
#include "quillmark/object_context.h"
#include "site_database.h"

namespace quillmark::fuzz {
namespace {

struct PageRequest {
  std::string page;
  FormPairs query;
  FormPairs form;
  FormPairs session;
};

std::vector<std::string_view> Split(std::string_view text, char separator, size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

std::optional<PageRequest> Decode(std::string_view line) {
  std::vector<std::string_view> fields = Split(line, '\t', 4);
  fields.resize(4);
  PageRequest request;
  if (fields[0] == "c") {
    request.page = "ClassSet";
  } else if (fields[0] == "a") {
    request.page = "adminset";
  } else if (fields[0] == "u") {
    request.page = "Userset";
  } else {
    return std::nullopt;
  }
  try {
    request.query = ParseFormUrlEncoded(fields[1]);
    request.form = ParseFormUrlEncoded(fields[2]);
    request.session = ParseFormUrlEncoded(fields[3]);
  } catch (const Error&) {
    return std::nullopt;
  }
  return request;
}

// What the request object answers for `key`: the query's first value, else
// the form's, else nothing.
std::optional<std::string> Item(const PageRequest& request, std::string_view key) {
  for (const FormPairs* pairs : {&request.query, &request.form}) {
    for (const auto& [k, v] : *pairs) {
      if (k == key) return v;
    }
  }
  return std::nullopt;
}

// The names a batch creation makes from its list, by the rules: "|" and the
// two bytes CR LF separate, and a name is cleaned of ",", " ", NUL and "(".
std::set<std::string> BatchNames(std::string_view list) {
  std::set<std::string> names;
  std::string name;
  auto finish = [&] {
    if (!name.empty()) names.insert(name);
    name.clear();
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '|') {
      finish();
    } else if (c == '\r' && i + 1 < list.size() && list[i + 1] == '\n') {
      finish();
      ++i;
    } else if (c != ',' && c != ' ' && c != '\0' && c != '(') {
      name += c;
    }
  }
  finish();
  return names;
}

bool ContainsMarker(std::string_view text) {
  // Any case: a page's own tags never start with the marker's name.
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.size() - at >= 3 && (text[at + 1] | 0x20) == 'q' && (text[at + 2] | 0x20) == 'm') {
      return true;
    }
  }
  return false;
}

// Runs one request the way `quillmark call` does; the fragment, or nothing
// when the page ended with one of the system's errors.
std::optional<std::string> Run(const SiteDatabase& site, const PageRequest& request,
                               std::string& output) {
  auto response = std::make_shared<BufferResponse>();
  std::optional<std::string> fragment;
  {
    ScopedObjectContext scope(std::make_shared<StaticObjectContext>(
        std::make_shared<StaticRequest>(request.query, request.form),
        std::make_shared<StaticSession>(request.session), response));
    try {
      std::unique_ptr<Dispatch> object = TheDataConnFactory().CreateInstance();
      object->PutProperty("ConnString", Value(site.url()));
      object->PutProperty("DWNAME", Value("Org"));
      fragment = object->Invoke(request.page).ToText();
    } catch (const Error&) {
      // A page may end with any of the system's errors; anything else
      // escapes and is reported as a crash.
    }
  }
  output = response->output();
  return fragment;
}

// Laid at the first call and removed when the process exits normally.
SiteDatabase& Site() {
  static SiteDatabase site = [] {
    // The new-account form shows the default password: it carries the
    // marker too.
    setenv("QUILLMARK_DEFAULT_PASSWORD", "pw<qm>'\"", 1);
    return SiteDatabase();
  }();
  return site;
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillmark::fuzz::Site();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark;
  using namespace quillmark::fuzz;
  SiteDatabase& site = Site();
  site.Reset();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : Split(text, '\n', 4)) {
    std::optional<PageRequest> request = Decode(line);
    if (!request) continue;
    const std::optional<std::string> act = Item(*request, "act");
    const bool batch = request->page == "adminset" && act == "savenew";
    std::set<std::string> before;
    if (batch) before = site.AccountNames();

    std::string output;
    const std::optional<std::string> fragment = Run(site, *request, output);
    FUZZ_CHECK(LiveDataConnObjects() == 0, "a component object outlived its request");
    FUZZ_CHECK(!ContainsMarker(output), "raw marker in the response: " + Shown(output));
    if (fragment) {
      FUZZ_CHECK(!ContainsMarker(*fragment), "raw marker in the fragment: " + Shown(*fragment));
    }
    site.CheckIntact();

    if (batch) {
      // Even a batch that failed part way stored only names of its list.
      const std::set<std::string> wanted = BatchNames(Item(*request, "S1").value_or(""));
      const std::set<std::string> after = site.AccountNames();
      for (const std::string& name : after) {
        FUZZ_CHECK(before.count(name) != 0 || wanted.count(name) != 0,
                   "the batch made " + Shown(name));
      }
      for (const std::string& name : wanted) {
        FUZZ_CHECK(!fragment || after.count(name) != 0, "the batch did not make " + Shown(name));
      }
    }
  }
  return 0;
}
