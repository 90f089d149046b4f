// The process's pool of open database connections, kept per connection
// string, so a request does not pay for opening one (a new PostgreSQL
// session, or a SQLite file's schema read again).
//
// Connection::Open takes from it and Connection::Close gives back. Pooling
// is off until ConfigurePool turns it on (the web host does); until then
// Close really closes, as it always did. A connection handed back is first
// made clean (Driver::CleanForReuse: an open transaction rolled back, the
// session reset) or closed; an idle one is checked (Driver::StillUsable)
// before it is handed out again, and closed after idle_timeout unused.
//
// The pool lives in the data layer's one shared library, so the web host
// and the component it loads use the same pool.
#ifndef QUILLMARK_DATA_CONNECTION_POOL_H_
#define QUILLMARK_DATA_CONNECTION_POOL_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "data/driver.h"

namespace quillmark::data {

struct PoolSettings {
  // Idle connections kept per connection string; 0 keeps none (no pooling).
  // More may be open at once: the pool never makes anyone wait.
  size_t max_idle = 0;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

// Replaces the settings; idle connections past the new limits are closed.
// While max_idle is above 0 a thread of the pool closes connections idle
// past idle_timeout; settings with max_idle 0 stop it and wait for it to
// end (at once, whatever the timeout).
void ConfigurePool(const PoolSettings& settings);
// Closes every idle connection now rather than at idle_timeout: before a
// database is dropped, say (a test's scratch one), which pooled sessions
// would keep open. Connections lent out are untouched; each is kept idle
// or closed when let go of, as the settings say.
void CloseIdleConnections();
// The connections of `connection_string`: idle in the pool, and lent out
// (PooledDriver) to a request or a command, pooling on or off.
struct PoolCounts {
  size_t idle = 0;
  size_t in_use = 0;
};
PoolCounts PoolConnections(std::string_view connection_string);

// One open driver lent out by the pool; the driver goes back when the last
// holder lets go of it.
class PooledDriver {
 public:
  PooledDriver(std::string connection_string, std::unique_ptr<Driver> driver);
  ~PooledDriver();
  PooledDriver(const PooledDriver&) = delete;
  PooledDriver& operator=(const PooledDriver&) = delete;

  Driver& driver() { return *driver_; }

  // For data/connection.h: whether a SharedTransaction is open on this
  // driver, and how many Transactions that joined it are open now.
  struct Joined {
    bool shared_open = false;
    int open_savepoints = 0;
  };
  Joined& joined() { return joined_; }

 private:
  std::string connection_string_;
  std::unique_ptr<Driver> driver_;
  Joined joined_;
};

// An open driver for the connection string: an idle pooled one that is
// still usable, or a new one. Throws what OpenDriver throws.
std::shared_ptr<PooledDriver> TakeDriver(std::string_view connection_string);

// While one lives, every connection its thread opens on one connection
// string shares one driver, kept until the scope ends: a request's session
// look-up, its page and the look-up after the page use one connection.
// Scopes don't nest: an inner one takes over until it ends.
class SharedConnectionScope {
 public:
  SharedConnectionScope();
  ~SharedConnectionScope();
  SharedConnectionScope(const SharedConnectionScope&) = delete;
  SharedConnectionScope& operator=(const SharedConnectionScope&) = delete;

  // The scope of the calling thread, or nullptr.
  static SharedConnectionScope* Current();
  // The scope's driver for the connection string, taken at first use.
  std::shared_ptr<PooledDriver> Driver(std::string_view connection_string);

 private:
  SharedConnectionScope* outer_;
  std::map<std::string, std::shared_ptr<PooledDriver>, std::less<>> drivers_;
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_CONNECTION_POOL_H_
