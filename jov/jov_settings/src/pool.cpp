/*
 * Keeps SQLite connections open for reuse and lends each to one borrower at a time. build starts
 * worker threads, which run timed tasks from one queue: opening connections, retrying failed opens
 * and the repeated maintenance pass. get takes an idle connection, or queues an open and waits;
 * the lease it returns hands the connection back through put_back when it ends. mutex_ guards the
 * idle list and the counts, tasks_mutex_ guards the queue, and where both are held mutex_ is taken
 * first. connections_ counts idle and lent connections, pending_ those still being opened.
 */
#include "jov_settings/pool.hpp"

#include <algorithm>
#include <atomic>
#include <jov_log/log.hpp>
#include <optional>
#include <utility>

namespace jov_settings::sqlite {

namespace {

// Atomic because several workers may open connections at the same time.
std::atomic<std::uint64_t> next_serial{1};

constexpr std::chrono::milliseconds kFirstRetryDelay{200};

}  // namespace

// ---- Connection

Connection::Connection(sqlite3* db, std::uint64_t serial)
    : db_(db), serial_(serial), opened_at_(std::chrono::steady_clock::now()) {}

// The source must end up with a null handle and no statements, since its destructor still runs
// close() and would otherwise finalize and close what now belongs here.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statements_(std::move(other.statements_)),
      serial_(other.serial_),
      opened_at_(other.opened_at_) {
  other.statements_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check, a self-assignment would close the very handle it is about to keep.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
    other.statements_.clear();
    serial_ = other.serial_;
    opened_at_ = other.opened_at_;
  }
  return *this;
}

Connection::~Connection() { close(); }

// May run more than once: a second call finds no statements and a null handle. Statements go
// first, because sqlite3_close_v2 keeps the connection alive until its last statement is
// finalized.
void Connection::close() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Prepares a SQL text once per connection and keeps the statement in statements_, which owns it:
// callers must not finalize it, and two overlapping uses of the same text would share one cursor.
// Null means the prepare failed, with the cause still readable through last_error().
sqlite3_stmt* Connection::cached_statement(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  statements_.emplace(std::string(sql), stmt);
  return stmt;
}

Result<Connection, error::SqliteError> Connection::open(const std::string& path, int flags,
                                                        int busy_timeout_ms) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error text belongs to the handle, so it is copied before the close. SQLite usually
    // returns a handle even when opening fails, and that handle has to be closed too.
    error::SqliteError failure{db != nullptr ? sqlite3_extended_errcode(db) : rc,
                               db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(failure));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Connection(db, next_serial.fetch_add(1));
}

Result<void, error::SqliteError> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise. It stops at the
  // first failing statement; earlier ones stay in effect unless the caller has a transaction to
  // roll back.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  error::SqliteError failure{sqlite3_extended_errcode(db_),
                             message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(failure));
}

error::SqliteError Connection::last_error() const {
  return {sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

// ---- PooledConnection

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    other.conn_.reset();
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  // The connection goes back before pool_ is released, because this may be the last reference, and
  // the pool would then be destroyed.
  if (pool_ && conn_) pool_->put_back(std::move(*conn_));
  conn_.reset();
  pool_.reset();
}

// ---- Pool

Pool::Pool(std::string path, PoolSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {}

Result<std::shared_ptr<Pool>, error::PoolError> Pool::build(std::string path,
                                                            PoolSettings settings) {
  if (!settings.clock) settings.clock = Clock::real();
  auto pool = std::make_shared<Pool>(std::move(path), std::move(settings));
  pool->start_threads();
  Clock& clock = *pool->settings_.clock;
  auto deadline = clock.now() + pool->settings_.connection_timeout;
  // Declared after pool, so an early return unlocks mutex_ before ~Pool joins workers that may be
  // waiting for it.
  std::unique_lock lock(pool->mutex_);
  pool->replenish_locked();
  // With a min_idle of 0 this returns at once. A min_idle above max_size can only time out, since
  // no more than max_size connections are opened.
  bool ready = clock.wait_until(pool->available_, lock, deadline,
                                [&] { return pool->connections_ >= pool->settings_.min_idle; });
  if (!ready) return std::unexpected(error::PoolError{pool->last_error_});
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard lock(tasks_mutex_);
    stopping_ = true;
    // Workers in a timed wait watch only the generation, so it must change for them to wake and
    // see stopping_. Tasks hold a bare this pointer, which is why the threads are joined before
    // any member goes; tasks still queued are dropped without being run.
    ++tasks_generation_;
  }
  tasks_changed_.notify_all();
  for (auto& thread : threads_) thread.join();
  tasks_.clear();
}

void Pool::start_threads() {
  std::size_t count = std::max<std::size_t>(settings_.threads, 1);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run_worker(); });
  schedule(settings_.clock->now() + settings_.maintenance_interval, [this] { maintain(); });
}

void Pool::schedule(Clock::time_point when, std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (stopping_) return;
    tasks_.emplace(when, std::move(task));
    ++tasks_generation_;
  }
  tasks_changed_.notify_one();
}

void Pool::run_worker() {
  std::unique_lock lock(tasks_mutex_);
  for (;;) {
    if (stopping_) return;
    if (tasks_.empty()) {
      tasks_changed_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    // A copy: another worker may take (and free) this task while we wait.
    Clock::time_point due = first->first;
    if (due > settings_.clock->now()) {
      const std::uint64_t seen = tasks_generation_;
      // A task scheduled meanwhile may be due sooner. With the first one 30 s away, a new one due
      // now moves the generation from 7 to 8, the wait ends, and the loop looks at the front of
      // the queue again.
      settings_.clock->wait_until(tasks_changed_, lock, due,
                                  [&] { return tasks_generation_ != seen; });
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // Unlocked while the task runs, because tasks call schedule(), which locks tasks_mutex_
    // itself, and take mutex_, which other threads hold while scheduling.
    lock.unlock();
    task();
    lock.lock();
  }
}

// Starts opening connections until the idle ones (with those being opened) reach the
// minimum, within the maximum size.
void Pool::replenish_locked() {
  // The caller holds mutex_. With max_size 10, min_idle 2, nine connections lent and none idle,
  // the first round raises pending_ to 1 and the loop then stops at 9 + 1 = 10, so one open is
  // queued rather than two.
  while (connections_ + pending_ < settings_.max_size &&
         idle_.size() + pending_ < settings_.min_idle) {
    ++pending_;
    schedule(settings_.clock->now(), [this] { open_connection(kFirstRetryDelay); });
  }
}

void Pool::open_connection(std::chrono::milliseconds retry_delay) {
  auto conn = Connection::open(path_, settings_.open_flags, settings_.busy_timeout_ms);
  if (conn) {
    const auto now = settings_.clock->now();
    // Stamped again from the pool's clock: the constructor used steady_clock, while maintain
    // measures the age against settings_.clock.
    conn->opened_at_ = now;
    std::lock_guard lock(mutex_);
    --pending_;
    ++connections_;
    last_error_.reset();
    idle_.push_back({std::move(*conn), now});
    available_.notify_all();
    return;
  }
  std::string text = conn.error().display();
  JOV_LOG_ERROR("jov_settings::sqlite", text);
  // Each failure doubles the following delay up to connection_timeout. With a timeout of 1000 ms
  // the waits are 200, 400, 800, 1000 and again 1000 ms.
  auto next_delay = std::min(retry_delay * 2, settings_.connection_timeout);
  {
    std::lock_guard lock(mutex_);
    last_error_ = text;
  }
  // Still pending: the attempt is repeated until it succeeds or the pool goes away.
  schedule(settings_.clock->now() + retry_delay,
           [this, next_delay] { open_connection(next_delay); });
}

void Pool::maintain() {
  std::vector<Idle> expired;
  Clock::time_point now;
  {
    std::lock_guard lock(mutex_);
    now = settings_.clock->now();
    for (Idle& idle : idle_) {
      // put_back leaves kNotSeenIdle, so idle time counts from the first pass that finds the
      // connection here, not from its return. The mark must be replaced before the subtraction
      // below.
      if (idle.idle_since == kNotSeenIdle) idle.idle_since = now;
    }
    // Both limits are exclusive: with an idle_timeout of 600 s, a connection idle for exactly 600
    // s is closed.
    auto keep = std::partition(idle_.begin(), idle_.end(), [&](const Idle& idle) {
      return now - idle.idle_since < settings_.idle_timeout &&
             now - idle.conn.opened_at() < settings_.max_lifetime;
    });
    std::move(keep, idle_.end(), std::back_inserter(expired));
    idle_.erase(keep, idle_.end());
    connections_ -= expired.size();
    replenish_locked();
    ++maintenance_passes_;
  }
  expired.clear();  // closes them, outside the lock
  // The next pass is due one interval after this one looked at the clock, not after the
  // closing above: whoever saw this pass counted may move the time on at once.
  schedule(now + settings_.maintenance_interval, [this] { maintain(); });
}

bool Pool::is_valid(Connection& conn) {
  if (settings_.validity_test) return settings_.validity_test(conn);
  // An empty batch, as execute_batch("") runs it.
  return sqlite3_exec(conn.handle(), "", nullptr, nullptr, nullptr) == SQLITE_OK;
}

Result<PooledConnection, error::PoolError> Pool::get() {
  // The deadline is read from the clock only once a borrower has to wait.
  std::optional<Clock::time_point> deadline;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      Connection conn = std::move(idle_.back().conn);
      idle_.pop_back();
      // Testing and closing run without the lock, so other borrowers are not held up. The
      // connection stays counted in connections_ until it is closed, which keeps its place under
      // max_size taken.
      lock.unlock();
      if (!settings_.test_on_check_out || is_valid(conn)) {
        return PooledConnection(shared_from_this(), std::move(conn));
      }
      { Connection closing = std::move(conn); }
      lock.lock();
      --connections_;
      replenish_locked();
      continue;
    }
    if (connections_ + pending_ < settings_.max_size) {
      ++pending_;
      schedule(settings_.clock->now(), [this] { open_connection(kFirstRetryDelay); });
    }
    // Set once for the whole call, so further rounds of the loop do not extend the wait.
    if (!deadline) deadline = settings_.clock->now() + settings_.connection_timeout;
    ++waiting_;
    const bool woken = settings_.clock->wait_until(available_, lock, *deadline, [&] {
      return !idle_.empty() || connections_ + pending_ < settings_.max_size;
    });
    --waiting_;
    // A connection that arrives just as the time runs out is still taken by another round.
    // last_error_ is empty when no open has failed since the last successful one.
    if (!woken && idle_.empty()) return std::unexpected(error::PoolError{last_error_});
  }
}

void Pool::put_back(Connection conn) {
  std::lock_guard lock(mutex_);
  idle_.push_back({std::move(conn), kNotSeenIdle});
  available_.notify_all();
}

Pool::Counts Pool::counts() const {
  std::lock_guard lock(mutex_);
  return {connections_, idle_.size(), waiting_, maintenance_passes_};
}

}  // namespace jov_settings::sqlite
