// Which requests may change data: the site's rule the same-origin check
// is made for.
#include "web/app/visit.h"

#include <gtest/gtest.h>

namespace quillmark::web {
namespace {

TEST(OriginCheckTest, StateChangingRequests) {
  EXPECT_TRUE(IsStateChanging("POST", {}, {}));
  EXPECT_TRUE(IsStateChanging("PUT", {}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "edit"}, {"id", "3"}}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "addnew"}}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "Del"}}, {}));  // the pages ignore it too
  for (const char* act : {"save", "savenew"}) {
    EXPECT_TRUE(IsStateChanging("GET", {{"act", act}}, {})) << act;
    EXPECT_TRUE(IsStateChanging("HEAD", {{"act", act}}, {})) << act;
  }
  // A delete link only asks; its answer is a POST.
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "del"}}, {}));
  EXPECT_TRUE(IsStateChanging("POST", {{"act", "del"}}, {}));
  // A second act behind a harmless first one still counts.
  EXPECT_TRUE(IsStateChanging("GET", {{"act", "edit"}, {"act", "save"}}, {}));
}

}  // namespace
}  // namespace quillmark::web
