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

TEST(DataConnTest, ClassSetConvertsIdBeforeOpeningTheConnection) {
  TempDir dir;
  RequestScope request(FormPairs{{"act", "edit"}, {"id", "abc"}});
  DataConn conn;
  conn.ConnString(Unopenable(dir));
  ConversionError e = ConversionErrorOf([&] { conn.ClassSet(); });
  EXPECT_EQ(e.key(), "id");
  EXPECT_EQ(e.value(), "abc");
}

TEST(DataConnTest, ClassSetWithAGoodIdReachesTheConnection) {
  TempDir dir;
  RequestScope request(FormPairs{{"id", "12.5"}});
  DataConn conn;
  conn.ConnString(Unopenable(dir));
  EXPECT_THROW(conn.ClassSet(), DatabaseError);
}

TEST(DataConnTest, AdminsetOpensTheConnectionBeforeReadingId) {
  TempDir dir;
  RequestScope request(FormPairs{{"id", "abc"}});
  DataConn conn;
  conn.ConnString(Unopenable(dir));
  EXPECT_THROW(conn.adminset(), DatabaseError);
}

TEST(DataConnTest, AdminsetConvertsIdAndPageOnAnOpenConnection) {
  TestDatabase db;
  struct Case {
    FormPairs query;
    std::string key;
  };
  const Case cases[] = {
      {{{"id", "abc"}}, "id"},
      {{{"id", ""}}, "id"},
      {{{"id", "3"}, {"page", "x"}}, "page"},
      {{{"page", "32768"}}, "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    RequestScope request(c.query);
    DataConn conn;
    conn.ConnString(db.url());
    EXPECT_EQ(ConversionErrorOf([&] { conn.adminset(); }).key(), c.key);
  }
}

TEST(DataConnTest, UsersetReadsTheSessionUserAndNeverTheRequestId) {
  TestDatabase db;
  {
    RequestScope request(FormPairs{{"id", "abc"}});
    DataConn conn;
    conn.ConnString(db.url());
    Value result = conn.Userset();
    ASSERT_TRUE(result.IsText());
    EXPECT_EQ(result.text(), ExpectedFragment("user_not_found.html"));
  }
  {
    RequestScope request(FormPairs{{"id", "1"}}, {}, {{"userid", "abc"}});
    DataConn conn;
    conn.ConnString(db.url());
    EXPECT_EQ(ConversionErrorOf([&] { conn.Userset(); }).key(), "userid");
  }
  {
    TempDir dir;
    RequestScope request({}, {}, {{"userid", "abc"}});
    DataConn conn;
    conn.ConnString(Unopenable(dir));
    EXPECT_THROW(conn.Userset(), DatabaseError);  // the connection comes first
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
