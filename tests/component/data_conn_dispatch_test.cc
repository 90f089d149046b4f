#include "component/data_conn_dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::RequestScope;
using testing::TempDir;

TEST(DataConnDispatchTest, PropertiesByNameInAnyLetterCase) {
  RequestScope request;
  DataConnDispatch object;
  EXPECT_EQ(object.InterfaceName(), "_DataConn");
  object.PutProperty("dwname", Value("总部"));
  object.PutProperty("CONNSTRING", Value("sqlite:/x.db"));
  EXPECT_EQ(object.GetProperty("DwName"), Value("总部"));
  EXPECT_EQ(object.GetProperty("connString"), Value("sqlite:/x.db"));
  object.PutProperty("DWNAME", Value(42));  // stored as its text
  EXPECT_EQ(object.GetProperty("DWNAME").ToText(), "42");
}

TEST(DataConnDispatchTest, UnknownNamesAreMissingObjects) {
  RequestScope request;
  DataConnDispatch object;
  EXPECT_THROW(object.GetProperty("Conn"), MissingObjectError);
  EXPECT_THROW(object.PutProperty("CurrentId", Value(1)), MissingObjectError);
  EXPECT_THROW(object.Invoke("ClassList"), MissingObjectError);
  EXPECT_THROW(object.Invoke("DWNAME"), MissingObjectError);    // a property, not a method
  EXPECT_THROW(object.GetProperty("ClassSet"), MissingObjectError);  // and the other way round
}

TEST(DataConnDispatchTest, MethodsTakeNoArguments) {
  RequestScope request(FormPairs{{"id", "abc"}});
  DataConnDispatch object;
  std::vector<Value> args{Value(1)};
  for (const char* method : {"ClassSet", "adminset", "Userset"}) {
    SCOPED_TRACE(method);
    try {
      object.Invoke(method, args);
      ADD_FAILURE() << "no error";
    } catch (const MissingObjectError&) {
      ADD_FAILURE() << "the method exists";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("no arguments"), std::string::npos) << e.what();
    }
  }
}

TEST(DataConnDispatchTest, MethodsByNameInAnyLetterCaseRunThePage) {
  TempDir dir;
  RequestScope request(FormPairs{{"id", "abc"}});
  DataConnDispatch object;
  object.PutProperty("ConnString",
                     Value("sqlite:" + (dir.path() / "missing" / "site.db").string()));
  // ClassSet reads id first; adminset opens the connection first.
  EXPECT_THROW(object.Invoke("classset"), ConversionError);
  EXPECT_THROW(object.Invoke("ADMINSET"), DatabaseError);
  EXPECT_THROW(object.Invoke("userSET"), DatabaseError);
}

TEST(DataConnDispatchTest, LiveObjectsAreCounted) {
  RequestScope request;
  long before = LiveDataConnObjects();
  {
    std::unique_ptr<Dispatch> a = TheDataConnFactory().CreateInstance();
    auto b = std::make_unique<DataConnDispatch>();
    EXPECT_EQ(LiveDataConnObjects(), before + 2);
    EXPECT_EQ(a->InterfaceName(), "_DataConn");
  }
  EXPECT_EQ(LiveDataConnObjects(), before);
}

// The comparison the members and the module's prog id are found by.
TEST(DataConnDispatchTest, NamesMatchIgnoringOnlyAsciiCase) {
  EXPECT_TRUE(EqualsIgnoreCase("Quillmark.DataConn", "QUILLMARK.dataconn"));
  EXPECT_FALSE(EqualsIgnoreCase("Quillmark.DataConn", "Quillmark.DataCon"));
  EXPECT_FALSE(EqualsIgnoreCase("ClassSet", "Class_et"));
  EXPECT_FALSE(EqualsIgnoreCase("a", "\xc3\x81"));
}

}  // namespace
}  // namespace quillmark
