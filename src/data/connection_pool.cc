#include "data/connection_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillmark::data {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock stamps the hand-back, so a change of system time can't expire a driver early.
struct IdleDriver {
  std::unique_ptr<Driver> driver;
  Clock::time_point since;
};

class Pool {
 public:
  void Configure(const PoolSettings& settings) {
    std::lock_guard one_at_a_time(configuring_);
    std::vector<std::unique_ptr<Driver>> closing;
    std::thread stopped;
    {
      std::lock_guard lock(mutex_);
      settings_ = settings;
      for (auto& [key, idle] : idle_) {
        while (idle.size() > settings_.max_idle) {
          closing.push_back(std::move(idle.front().driver));
          idle.pop_front();
        }
      }
      // A reaper only while there may be idle connections to close.
      if (settings_.max_idle > 0 && !reaper_.joinable()) {
        reaper_stopping_ = false;
        reaper_ = std::thread([this] { Reap(); });
      } else if (settings_.max_idle == 0 && reaper_.joinable()) {
        reaper_stopping_ = true;
        stopped = std::move(reaper_);
      }
    }
    reaper_wake_.notify_all();
    if (stopped.joinable()) stopped.join();
  }

  // Takes the most recently used idle driver: its caches are the warmest.
  std::unique_ptr<Driver> TakeIdle(std::string_view connection_string) {
    for (;;) {
      std::unique_ptr<Driver> driver;
      {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(connection_string);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        driver = std::move(it->second.back().driver);
        it->second.pop_back();
      }
      if (driver->StillUsable()) return driver;
      // Closed outside the lock: a PostgreSQL goodbye may wait on the network.
    }
  }

  void GiveBack(const std::string& connection_string, std::unique_ptr<Driver> driver) {
    {
      std::lock_guard lock(mutex_);
      if (settings_.max_idle == 0) return;  // closed below, as without a pool
    }
    if (!driver->CleanForReuse()) return;
    std::lock_guard lock(mutex_);
    std::deque<IdleDriver>& idle = idle_[connection_string];
    // Checked again because the limit or the queue may have changed during cleaning. The driver is
    // a parameter and outlives the local lock, so a surplus one is closed after the mutex is
    // released.
    if (idle.size() >= settings_.max_idle) return;
    idle.push_back({std::move(driver), Clock::now()});
  }

  void CloseAll() {
    // Declared before the lock and so destroyed after it: the drivers close with the mutex free.
    std::map<std::string, std::deque<IdleDriver>, std::less<>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }

  // A driver lent out, or let go of.
  void CountLent(const std::string& connection_string, bool lent_out) {
    std::lock_guard lock(mutex_);
    // A new string starts at 0. Each decrement needs its earlier increment, or the unsigned count
    // would wrap.
    size_t& lent = lent_[connection_string];
    if (lent_out) {
      ++lent;
    } else if (--lent == 0) {
      lent_.erase(connection_string);
    }
  }

  PoolCounts Counts(std::string_view connection_string) {
    std::lock_guard lock(mutex_);
    PoolCounts counts;
    if (auto it = idle_.find(connection_string); it != idle_.end()) counts.idle = it->second.size();
    if (auto it = lent_.find(connection_string); it != lent_.end()) counts.in_use = it->second;
    return counts;
  }

 private:
  // Closes what has been idle past the timeout, a few times per timeout,
  // until pooling is turned off.
  void Reap() {
    std::unique_lock lock(mutex_);
    // Checked under the lock before each wait, so the stop's notice is
    // never missed; any other notice (new settings) ends the wait early.
    while (!reaper_stopping_) {
      reaper_wake_.wait_for(lock, settings_.idle_timeout / 4 + std::chrono::milliseconds(1));
      if (reaper_stopping_) return;
      const Clock::time_point cutoff = Clock::now() - settings_.idle_timeout;
      std::vector<std::unique_ptr<Driver>> closing;
      for (auto it = idle_.begin(); it != idle_.end();) {
        std::deque<IdleDriver>& idle = it->second;
        // Oldest first: a driver is pushed at the back when handed back.
        while (!idle.empty() && idle.front().since <= cutoff) {
          closing.push_back(std::move(idle.front().driver));
          idle.pop_front();
        }
        it = idle.empty() ? idle_.erase(it) : std::next(it);
      }
      if (closing.empty()) continue;
      lock.unlock();
      closing.clear();
      lock.lock();
    }
  }

  std::mutex configuring_;  // held by Configure, which may join the reaper
  std::mutex mutex_;
  std::condition_variable reaper_wake_;
  PoolSettings settings_;
  std::thread reaper_;
  bool reaper_stopping_ = false;
  std::map<std::string, std::deque<IdleDriver>, std::less<>> idle_;
  std::map<std::string, size_t, std::less<>> lent_;
};

// Never destroyed: drivers handed back during exit still find it. Whoever
// turns pooling on turns it off before exit (the web host at its stop),
// which joins the reaper.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

thread_local SharedConnectionScope* current_scope = nullptr;

}  // namespace

void ConfigurePool(const PoolSettings& settings) { ThePool().Configure(settings); }
void CloseIdleConnections() { ThePool().CloseAll(); }
PoolCounts PoolConnections(std::string_view connection_string) {
  return ThePool().Counts(connection_string);
}

PooledDriver::PooledDriver(std::string connection_string, std::unique_ptr<Driver> driver)
    : connection_string_(std::move(connection_string)), driver_(std::move(driver)) {
  ThePool().CountLent(connection_string_, true);
}

PooledDriver::~PooledDriver() {
  // Counted out before the hand-back, so a driver never shows as lent and idle at once.
  ThePool().CountLent(connection_string_, false);
  ThePool().GiveBack(connection_string_, std::move(driver_));
}

std::shared_ptr<PooledDriver> TakeDriver(std::string_view connection_string) {
  std::unique_ptr<Driver> driver = ThePool().TakeIdle(connection_string);
  if (!driver) driver = OpenDriver(connection_string);
  return std::make_shared<PooledDriver>(std::string(connection_string), std::move(driver));
}

SharedConnectionScope::SharedConnectionScope() : outer_(current_scope) { current_scope = this; }

// Scopes must end in reverse order on the thread that made them. The map's hold on its drivers
// ends after this body.
SharedConnectionScope::~SharedConnectionScope() { current_scope = outer_; }

SharedConnectionScope* SharedConnectionScope::Current() { return current_scope; }

std::shared_ptr<PooledDriver> SharedConnectionScope::Driver(std::string_view connection_string) {
  auto it = drivers_.find(connection_string);
  if (it != drivers_.end()) return it->second;
  std::shared_ptr<PooledDriver> driver = TakeDriver(connection_string);
  // Stored only once taken, so a failed open leaves no entry and the next call tries again.
  drivers_.emplace(std::string(connection_string), driver);
  return driver;
}

}  // namespace quillmark::data
