#include "branch/branch_json.h"

#include "runtime/json_text.h"

namespace quillmark::branch {

std::string DepartmentsJson(const std::vector<Department>& departments) {
  std::string out = "[";
  for (const Department& d : departments) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + std::to_string(d.id) +
           ",\"order\":" + (d.order ? std::to_string(*d.order) : "null") + ",\"name\":";
    AppendJsonString(out, d.name);
    out += ",\"categories\":" + std::to_string(d.categories) +
           ",\"accounts\":" + std::to_string(d.accounts) + "}";
  }
  out += ']';
  return out;
}

}  // namespace quillmark::branch
