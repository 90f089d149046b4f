// The departments for programs: the list as JSON byte for byte.
#include "branch/branch_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::branch {
namespace {

TEST(BranchJsonTest, TheListIsAnArrayOfItsDepartmentsInOrder) {
  const struct {
    const char* name;
    std::vector<Department> departments;
    std::string json;
  } cases[] = {
      {"none", {}, "[]"},
      {"one",
       {{.id = 1, .name = "研发部", .order = 5, .categories = 0, .accounts = 0}},
       R"([{"id":1,"order":5,"name":"研发部","categories":0,"accounts":0}])"},
      {"a null order, an escaped name, the list's order",
       {{.id = 9, .name = "财务\"处\\", .order = -9, .categories = 3, .accounts = 2},
        {.id = 2, .name = "", .order = std::nullopt, .categories = 0, .accounts = 1}},
       R"([{"id":9,"order":-9,"name":"财务\"处\\","categories":3,"accounts":2},)"
       R"({"id":2,"order":null,"name":"","categories":0,"accounts":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DepartmentsJson(c.departments), c.json);
  }
}

}  // namespace
}  // namespace quillmark::branch
