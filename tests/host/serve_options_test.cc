/*
 * Checks how the serve command turns arguments and an environment into a ServeOptions, how a
 * listen address is split into host, port and family, and how text is made fit for one log line.
 * ParseServeOptions takes both sources as parameters, so a test states its whole input and the
 * process environment plays no part. Usage and address errors are expected as a thrown Error.
 */
#include "host/serve_command.h"

#include <gtest/gtest.h>

#include "host/http_server.h"
#include "quillmark/errors.h"

namespace quillmark::host {
namespace {

TEST(ServeOptionsTest, FlagsWinOverTheEnvironment) {
  std::map<std::string, std::string> env = {{"QUILLMARK_DB", "sqlite:/env.db"},
                                            {"QUILLMARK_LISTEN", "127.0.0.1:9000"},
                                            {"QUILLMARK_ORG", "环境"},
                                            {"QUILLMARK_DEFAULT_PASSWORD", "111"},
                                            {"QUILLMARK_SECURE_COOKIES", "1"}};
  ServeOptions from_env = ParseServeOptions({}, env);
  EXPECT_EQ(from_env.config.db_url, "sqlite:/env.db");
  EXPECT_EQ(from_env.config.listen, "127.0.0.1:9000");
  EXPECT_EQ(from_env.config.org, "环境");
  EXPECT_TRUE(from_env.has_default_password);
  EXPECT_EQ(from_env.default_password, "111");
  EXPECT_TRUE(from_env.config.secure_cookies);

  // The full environment is passed again, so each flag has to displace a value that is really
  // there.
  ServeOptions flags = ParseServeOptions(
      {"--db", "sqlite:/flag.db", "--listen", "[::1]:0", "--org", "旗标", "--default-password",
       "222"},
      env);
  EXPECT_EQ(flags.config.db_url, "sqlite:/flag.db");
  EXPECT_EQ(flags.config.listen, "[::1]:0");
  EXPECT_EQ(flags.config.org, "旗标");
  EXPECT_EQ(flags.default_password, "222");

  // With an empty environment the database alone is enough; listening on loopback is the default.
  ServeOptions plain = ParseServeOptions({"--db", "sqlite:/x.db"}, {});
  EXPECT_EQ(plain.config.listen, "127.0.0.1:8080");
  EXPECT_FALSE(plain.config.secure_cookies);
  EXPECT_FALSE(plain.has_default_password);
  EXPECT_TRUE(ParseServeOptions({"--db", "sqlite:/x.db", "--secure-cookies"}, {})
                  .config.secure_cookies);
}

TEST(ServeOptionsTest, WrongUsageIsAnError) {
  EXPECT_THROW(ParseServeOptions({}, {}), Error);                       // no database
  EXPECT_THROW(ParseServeOptions({"--db"}, {}), Error);                 // no value
  // The database is given here, so the unknown flag is the one reason left to refuse.
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "--port", "1"}, {}), Error);
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "--listen", "8080"}, {}), Error);
  // Asking for help lifts the rule that a database must be named.
  EXPECT_TRUE(ParseServeOptions({"--help"}, {}).help);
}

TEST(ServeOptionsTest, ListenAddresses) {
  ListenAddress v4 = ParseListenAddress("127.0.0.1:8080");
  EXPECT_EQ(v4.host, "127.0.0.1");
  EXPECT_EQ(v4.port, 8080);
  EXPECT_FALSE(v4.ipv6);
  // The brackets separate the address from the port and are not part of the host. Port 0 is
  // accepted, unlike 65536 below.
  ListenAddress v6 = ParseListenAddress("[::1]:0");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_TRUE(v6.ipv6);
  // This name is turned into the IPv4 loopback address, while example.com below is refused.
  EXPECT_EQ(ParseListenAddress("localhost:80").host, "127.0.0.1");
  EXPECT_EQ(ParseListenAddress("0.0.0.0:80").host, "0.0.0.0");
  // 65536 is one past the largest 16-bit port, "[::1]8080" lacks the colon after the bracket, and
  // "1.2.3" is one octet short.
  for (const char* bad : {"", "8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                          "example.com:80", "[::1]8080", "[::1]", "1.2.3:80"}) {
    EXPECT_THROW(ParseListenAddress(bad), Error) << bad;
  }
}

TEST(ServeOptionsTest, LogTextStaysOnOneLine) {
  EXPECT_EQ(LogSafe("GET /a\r\nX: y"), "GET /a\\x0d\\x0aX: y");
  // The limit counts the characters kept, and the dots come on top: a limit of 10 gives 13
  // characters.
  EXPECT_EQ(LogSafe(std::string(300, 'a'), 10), "aaaaaaaaaa...");
}

}  // namespace
}  // namespace quillmark::host
