// A pool of SQLite connections to one database file.
//
// Building the pool opens `min_idle` connections on the pool's own background threads and
// waits up to `connection_timeout` for them. A check-out takes an idle connection (testing it
// first when `test_on_check_out` is set; one that fails is closed and another taken) or
// waits up to `connection_timeout` for one. The maintenance pass, every
// `maintenance_interval`, closes idle connections that have been idle for `idle_timeout` or
// were opened `max_lifetime` ago and opens new ones to restore the minimum. A connection's
// idle time is counted from the first pass that finds it idle, so that handing one back
// costs no clock reading (it may thus stay up to one interval longer). Maintenance only
// ever sees idle connections: a checked-out connection belongs to its borrower alone, which
// is what makes connections opened without SQLite's own mutex safe to share this way.
// Time (time-outs, idle times, lifetimes, the maintenance schedule) comes from the settings'
// clock, so tests can run the maintenance on virtual time.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jov_settings/error.hpp"
#include "platform_async/clock.hpp"

namespace jov_settings::sqlite {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
inline constexpr int kOpenFlags = 0x8046;
inline constexpr int kBusyTimeoutMs = 5000;

// One open SQLite connection, with extended result codes and the busy time-out set.
class Connection {
 public:
  [[nodiscard]] static Result<Connection, error::SqliteError> open(
      const std::string& path, int flags = kOpenFlags, int busy_timeout_ms = kBusyTimeoutMs);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // A number unique among the connections of this process, in order of opening.
  std::uint64_t serial() const { return serial_; }
  // When the pool opened it, on the pool's clock.
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

  // Runs a batch of statements; the error of the first that fails.
  [[nodiscard]] Result<void, error::SqliteError> execute_batch(std::string_view sql);
  // The connection's last error as an SqliteError.
  error::SqliteError last_error() const;

  // The statement for one of the store's fixed statement texts, prepared on first use and
  // kept with the connection (null on failure: see `last_error`). The caller resets it
  // before letting go. Never for outside text: its admission checks run at preparation.
  sqlite3_stmt* cached_statement(std::string_view sql);

 private:
  friend class Pool;
  Connection(sqlite3* db, std::uint64_t serial);
  void close();
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  std::uint64_t serial_;
  std::chrono::steady_clock::time_point opened_at_;
};

struct PoolSettings {
  std::size_t max_size = 10;
  std::size_t min_idle = 10;
  std::chrono::milliseconds connection_timeout{30'000};
  bool test_on_check_out = true;
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds maintenance_interval{30'000};
  std::size_t threads = 3;
  int open_flags = kOpenFlags;
  int busy_timeout_ms = kBusyTimeoutMs;
  // The check-out test; when unset, an empty statement batch is run.
  std::function<bool(Connection&)> validity_test;
  // Where the pool's time comes from; tests pass a platform_async::ManualClock.
  std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real();
};

class Pool;

// A checked-out connection; goes back to the pool when it is dropped.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return &*conn_; }
  sqlite3* handle() const { return conn_->handle(); }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, Connection conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  void give_back();

  std::shared_ptr<Pool> pool_;
  std::optional<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  struct Counts {
    std::size_t connections;  // open, idle or checked out
    std::size_t idle;
    std::size_t waiting;               // borrowers waiting for a connection
    std::uint64_t maintenance_passes;  // maintenance passes finished so far
  };

  // Opens the initial connections; a `PoolError` when they are not all open in time.
  [[nodiscard]] static Result<std::shared_ptr<Pool>, error::PoolError> build(std::string path,
                                                                             PoolSettings settings);
  ~Pool();

  [[nodiscard]] Result<PooledConnection, error::PoolError> get();
  Counts counts() const;
  const std::string& path() const { return path_; }
  const PoolSettings& settings() const { return settings_; }

  Pool(std::string path, PoolSettings settings);  // use `build`

 private:
  friend class PooledConnection;
  using Clock = platform_async::Clock;
  struct Idle {
    Connection conn;
    Clock::time_point idle_since;
  };
  // The idle time of a connection handed back counts from the first maintenance pass that
  // finds it idle: a check-in reads no clock.
  static constexpr Clock::time_point kNotSeenIdle = Clock::time_point::max();

  void start_threads();
  void schedule(Clock::time_point when, std::function<void()> task);
  void run_worker();
  void replenish_locked();
  void open_connection(std::chrono::milliseconds retry_delay);
  void maintain();
  void put_back(Connection conn);
  bool is_valid(Connection& conn);

  std::string path_;
  PoolSettings settings_;

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Idle> idle_;
  std::size_t connections_ = 0;
  std::size_t pending_ = 0;
  std::optional<std::string> last_error_;
  std::size_t waiting_ = 0;
  std::uint64_t maintenance_passes_ = 0;

  std::mutex tasks_mutex_;
  std::condition_variable tasks_changed_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::uint64_t tasks_generation_ = 0;  // changes whenever tasks_ or stopping_ does
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace jov_settings::sqlite
