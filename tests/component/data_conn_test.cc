#include "quillmark/data_conn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "component/page_context.h"
#include "quillmark/errors.h"
#include "quillmark/object_context.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::EnvOverride;
using testing::ExpectedFragment;
using testing::kExpectedBanner;
using testing::RequestScope;
using testing::TempDir;
using testing::TestDatabase;

// A connection string that no engine can open: its folder doesn't exist.
std::string Unopenable(const TempDir& dir) {
  return "sqlite:" + (dir.path() / "no-such-folder" / "site.db").string();
}

// The ConversionError a call throws, or fails the test.
template <typename Call>
ConversionError ConversionErrorOf(Call call) {
  try {
    call();
  } catch (const ConversionError& e) {
    return e;
  }
  ADD_FAILURE() << "no ConversionError";
  return ConversionError("", "");
}

TEST(DataConnTest, PropertiesStartEmptyAndKeepWhatIsPut) {
  RequestScope request;
  DataConn conn;
  EXPECT_EQ(conn.DWNAME(), "");
  EXPECT_EQ(conn.ConnString(), "");
  conn.DWNAME("市教育局");
  conn.ConnString("sqlite:/tmp/x.db");
  EXPECT_EQ(conn.DWNAME(), "市教育局");
  EXPECT_EQ(conn.ConnString(), "sqlite:/tmp/x.db");
  EXPECT_EQ(request.output(), kExpectedBanner);
}

// The page method `page` ("ClassSet", "adminset" or "Userset") of `conn`.
Value CallPage(DataConn& conn, std::string_view page) {
  if (page == "ClassSet") return Value(conn.ClassSet());
  if (page == "adminset") return conn.adminset();
  return conn.Userset();
}

TEST(DataConnTest, EachPageConvertsAndConnectsInItsOwnOrder) {
  TestDatabase db;
  TempDir dir;
  enum Outcome { kConversionError, kDatabaseError, kUserNotFound };
  struct Case {
    std::string_view page;
    bool database_opens;
    FormPairs query;
    FormPairs session;
    Outcome outcome;
    std::string key = "";  // of the ConversionError
    std::string value = "";
  };
  const Case cases[] = {
      // ClassSet converts id before it opens the connection; a good id reaches it.
      {"ClassSet", false, {{"act", "edit"}, {"id", "abc"}}, {}, kConversionError, "id", "abc"},
      {"ClassSet", false, {{"id", "12.5"}}, {}, kDatabaseError},
      // adminset opens the connection before it reads id, then converts id and page.
      {"adminset", false, {{"id", "abc"}}, {}, kDatabaseError},
      {"adminset", true, {{"id", "abc"}}, {}, kConversionError, "id", "abc"},
      {"adminset", true, {{"id", ""}}, {}, kConversionError, "id", ""},
      {"adminset", true, {{"id", "3"}, {"page", "x"}}, {}, kConversionError, "page", "x"},
      {"adminset", true, {{"page", "32768"}}, {}, kConversionError, "page", "32768"},
      // Userset reads the session's user after opening the connection, and
      // never the request's id.
      {"Userset", true, {{"id", "abc"}}, {}, kUserNotFound},
      {"Userset", true, {{"id", "1"}}, {{"userid", "abc"}}, kConversionError, "userid", "abc"},
      {"Userset", false, {}, {{"userid", "abc"}}, kDatabaseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " query " + ::testing::PrintToString(c.query) + " session " +
                 ::testing::PrintToString(c.session) +
                 (c.database_opens ? "" : " without a database"));
    RequestScope request(c.query, {}, c.session);
    DataConn conn;
    conn.ConnString(c.database_opens ? db.url() : Unopenable(dir));
    switch (c.outcome) {
      case kConversionError: {
        ConversionError e = ConversionErrorOf([&] { CallPage(conn, c.page); });
        EXPECT_EQ(e.key(), c.key);
        EXPECT_EQ(e.value(), c.value);
        break;
      }
      case kDatabaseError:
        EXPECT_THROW(CallPage(conn, c.page), DatabaseError);
        break;
      case kUserNotFound: {
        Value result = CallPage(conn, c.page);
        ASSERT_TRUE(result.IsText());
        EXPECT_EQ(result.text(), ExpectedFragment("user_not_found.html"));
        break;
      }
    }
  }
}

TEST(DataConnTest, WithoutAnObjectContextTheComponentWorksUntilItReadsTheRequest) {
  TestDatabase db;
  ScopedObjectContext none(nullptr);
  DataConn conn;
  conn.DWNAME("org");
  EXPECT_EQ(conn.DWNAME(), "org");
  conn.ConnString(db.url());
  EXPECT_THROW(conn.ClassSet(), MissingObjectError);
  EXPECT_THROW(conn.adminset(), MissingObjectError);
  EXPECT_THROW(conn.Userset(), MissingObjectError);
}

TEST(DataConnTest, TwoComponentsOnOneThreadKeepTheirOwnRequests) {
  TempDir dir;
  auto first_request = std::make_unique<RequestScope>(FormPairs{{"id", "abc"}});
  auto first = std::make_unique<DataConn>();
  first->ConnString(Unopenable(dir));
  {
    RequestScope second_request(FormPairs{{"id", "7"}});
    DataConn second;
    second.ConnString(Unopenable(dir));
    // The first still reads its own request, whose id doesn't convert.
    EXPECT_THROW(first->ClassSet(), ConversionError);
    first.reset();
    // Releasing the first takes nothing from the second.
    EXPECT_THROW(second.ClassSet(), DatabaseError);
  }
}

// A request whose values a test may change between calls.
class MutableRequest : public RequestObject {
 public:
  Value Item(std::string_view key) const override {
    auto it = values.find(std::string(key));
    return it == values.end() ? Value() : Value(it->second);
  }
  std::map<std::string, std::string> values;
};

TEST(DataConnTest, ACallAfterAFailedOneStartsAfresh) {
  TestDatabase db;
  auto request = std::make_shared<MutableRequest>();
  request->values["page"] = "x";
  auto response = std::make_shared<BufferResponse>();
  ScopedObjectContext scope(std::make_shared<StaticObjectContext>(
      request, std::make_shared<StaticSession>(FormPairs{}), response));
  DataConn conn;
  conn.ConnString(db.url());
  EXPECT_THROW(conn.adminset(), ConversionError);  // leaves its connection open
  request->values["page"] = "1";
  Value result = conn.adminset();
  ASSERT_TRUE(result.IsText());
  EXPECT_TRUE(result.text().starts_with("<table")) << result.text();
  EXPECT_EQ(response->output(), kExpectedBanner);  // written once, at creation
}

TEST(DataConnTest, TheDefaultPasswordComesFromTheEnvironment) {
  TestDatabase db;
  std::string form;
  {
    EnvOverride password("QUILLMARK_DEFAULT_PASSWORD", std::string("246810"));
    RequestScope request(FormPairs{{"act", "addnew"}});
    DataConn conn;
    conn.ConnString(db.url());
    form = conn.adminset().ToText();
  }
  EXPECT_NE(form.find("name='T1' size='58' value='246810'"), std::string::npos) << form;
}

}  // namespace
}  // namespace quillmark
