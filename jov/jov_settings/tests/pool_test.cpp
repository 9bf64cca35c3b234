/*
 * Runs a SQLite connection pool against real database files, each in a temporary directory of its
 * own. The tests build the pool, borrow connections through get() and give them back by letting
 * the handle go out of scope, then judge the outcome by connection serial numbers and the pool's
 * counts. Tests of time-outs and maintenance share a manual clock with the pool: they advance it,
 * then wait until the counts show that the pool's threads have reacted. The tests of SQLite
 * locking, failed opening and many threads run on real time.
 */
#include "jov_settings/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <platform_async/clock.hpp>
#include <set>
#include <test_support/wait.hpp>
#include <thread>

#include "test_support.hpp"

namespace jov_settings::sqlite {
namespace {

using namespace std::chrono_literals;
using error::Error;
using testing::TempDir;

PoolSettings small_pool(std::size_t size) {
  PoolSettings settings;
  // With the maximum and the idle minimum equal, the pool has one target size, so tests can expect
  // exact counts: small_pool(3) gives 3 connections, all idle, once built.
  settings.max_size = size;
  settings.min_idle = size;
  // Long enough for a loaded machine to open every connection; the tests of timing out
  // set their own.
  settings.connection_timeout = 10s;
  return settings;
}

using test_support::wait_until;

// Settings whose time is virtual: the pool's threads see only what the test advances.
PoolSettings on_virtual_time(PoolSettings settings,
                             std::shared_ptr<platform_async::ManualClock> clock) {
  // The caller keeps its own shared pointer, so the clock it advances is the very one the pool
  // reads.
  settings.clock = std::move(clock);
  return settings;
}

TEST(Pool, BuildOpensEveryConnectionWithTheStoreSettings) {
  TempDir dir;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), small_pool(3));
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_EQ((*pool)->counts().connections, 3u);
  EXPECT_EQ((*pool)->counts().idle, 3u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "db.sqlite3"));

  auto conn = (*pool)->get();
  ASSERT_TRUE(conn);
  // Opened without SQLite's own mutex: each connection has one user at a time.
  EXPECT_EQ(sqlite3_db_mutex(conn->handle()), nullptr);
  EXPECT_EQ(sqlite3_db_readonly(conn->handle(), "main"), 0);
  // Extended result codes are on.
  ASSERT_TRUE(
      (*conn)->execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY); INSERT INTO t VALUES ('a')"));
  // The repeated key must give the specific code 1555 (19 + 6 * 256). With extended codes off,
  // SQLite would report only the general constraint code, 19.
  auto duplicate = (*conn)->execute_batch("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().extended_code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST(Pool, BusyConnectionWaitsForAnotherWriter) {
  TempDir dir;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), small_pool(2));
  ASSERT_TRUE(pool);
  auto holder = (*pool)->get();
  auto writer = (*pool)->get();
  ASSERT_TRUE(holder && writer);
  // The table is created before BEGIN, so it is already committed and visible to the other
  // connection. IMMEDIATE takes the write lock at once instead of at the first write.
  ASSERT_TRUE((*holder)->execute_batch("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE"));
  // The lock is held for a while (SQLite's busy handler polls on real time), then let go.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    return (*holder)->execute_batch("COMMIT").has_value();
  });
  // Without the busy time-out this would fail at once with SQLITE_BUSY.
  EXPECT_TRUE((*writer)->execute_batch("INSERT INTO t VALUES (1)"));
  // Joins the helper thread before the connections it refers to are destroyed, and shows that the
  // COMMIT itself succeeded.
  EXPECT_TRUE(release.get());
}

TEST(Pool, CheckOutWaitsAndTimesOut) {
  TempDir dir;
  auto clock = std::make_shared<platform_async::ManualClock>();
  PoolSettings settings = on_virtual_time(small_pool(2), clock);
  settings.connection_timeout = 2s;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), settings);
  ASSERT_TRUE(pool);
  // Both connections are taken and held, so a third get() has nothing to receive and must wait.
  auto first = (*pool)->get();
  auto second = (*pool)->get();
  ASSERT_TRUE(first && second);

  const auto started = clock->now();
  auto timing_out = std::async(std::launch::async, [&] { return (*pool)->get(); });
  ASSERT_TRUE(wait_until([&] { return (*pool)->counts().waiting == 1; }));
  // Stops at 1999 ms, one step short of the 2 s limit. The first poll below reaches the limit and
  // further polls may pass it, so the elapsed time is compared with a lower bound.
  clock->advance(settings.connection_timeout - 1ms);
  // The waiter looks at the clock again on its own; advance until it has given up.
  ASSERT_TRUE(wait_until([&] {
    clock->advance(1ms);
    return timing_out.wait_for(0s) == std::future_status::ready;
  }));
  auto third = timing_out.get();
  ASSERT_FALSE(third);
  EXPECT_GE(clock->now() - started, settings.connection_timeout);
  EXPECT_EQ(Error(third.error()).display(), "timed out waiting for connection");
  EXPECT_EQ(Error(third.error()).kind(), Error::Kind::Pool);

  // A waiter gets the connection that another borrower gives back.
  std::uint64_t returned = (*first)->serial();
  // The clock is not advanced from here on, so virtual time cannot time this waiter out.
  auto waiter = std::async(std::launch::async, [&] { return (*pool)->get(); });
  ASSERT_TRUE(wait_until([&] { return (*pool)->counts().waiting == 1; }));
  { auto done = std::move(*first); }
  auto got = waiter.get();
  ASSERT_TRUE(got);
  // The second connection is still borrowed, so equal serials show that the returned connection
  // was handed on, not a newly opened one.
  EXPECT_EQ((*got)->serial(), returned);
}

TEST(Pool, ConnectionFailingTheCheckOutTestIsReplaced) {
  TempDir dir;
  std::mutex mutex;
  std::set<std::uint64_t> rejected;
  std::atomic<int> tests{0};
  PoolSettings settings = small_pool(2);
  // The first two connections handed out fail the test.
  settings.validity_test = [&](Connection& conn) {
    ++tests;
    std::lock_guard lock(mutex);
    // The set counts distinct serials, so two different connections have to fail before one can
    // pass. A rejected serial keeps failing if it is offered again.
    if (rejected.size() < 2) {
      rejected.insert(conn.serial());
      return false;
    }
    return !rejected.contains(conn.serial());
  };
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), settings);
  ASSERT_TRUE(pool);
  auto conn = (*pool)->get();
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_FALSE(rejected.contains((*conn)->serial()));
  // At least two failing tests and one passing test.
  EXPECT_GE(tests.load(), 3);
  // The rejected ones were closed and new ones opened to restore the size.
  EXPECT_TRUE(wait_until([&] { return (*pool)->counts().connections == 2; }));
}

TEST(Pool, CheckOutTestRunsAnEmptyBatchByDefault) {
  TempDir dir;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), small_pool(1));
  ASSERT_TRUE(pool);
  // small_pool leaves this field alone, so the value seen here is the default.
  EXPECT_TRUE((*pool)->settings().test_on_check_out);
  auto conn = (*pool)->get();
  ASSERT_TRUE(conn);
  EXPECT_TRUE((*conn)->execute_batch(""));
}

TEST(Pool, MaintenanceReplacesIdleAndOldConnectionsButNotBorrowedOnes) {
  TempDir dir;
  auto clock = std::make_shared<platform_async::ManualClock>();
  PoolSettings settings = on_virtual_time(small_pool(2), clock);
  // At 40 ms a pass, the idle time of 150 ms is first exceeded at pass 4 (160 ms). All 12 passes
  // take 480 ms, far below the 10 s lifetime, so age plays no part.
  settings.idle_timeout = 150ms;
  settings.max_lifetime = 10s;
  settings.maintenance_interval = 40ms;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), settings);
  ASSERT_TRUE(pool);

  auto borrowed = (*pool)->get();
  ASSERT_TRUE(borrowed);
  std::uint64_t borrowed_serial = (*borrowed)->serial();
  ASSERT_TRUE((*borrowed)->execute_batch("CREATE TABLE t (v INTEGER); BEGIN"));

  std::uint64_t idle_serial = 0;
  {
    auto other = (*pool)->get();
    ASSERT_TRUE(other);
    idle_serial = (*other)->serial();
  }
  // A pass before the idle time is up keeps it.
  clock->advance(40ms);
  ASSERT_TRUE(wait_until([&] { return (*pool)->counts().maintenance_passes == 1; }));
  EXPECT_EQ((*pool)->counts().idle, 1u);
  // Several passes later the idle one has been closed and replaced; the borrowed one, in the
  // middle of its transaction, is untouched.
  for (unsigned pass = 2; pass <= 12; ++pass) {
    // One step per pass: waiting for the exact count keeps the clock from running ahead of the
    // maintenance thread.
    clock->advance(40ms);
    ASSERT_TRUE(wait_until([&] { return (*pool)->counts().maintenance_passes == pass; }));
  }
  ASSERT_TRUE(wait_until([&] { return (*pool)->counts().idle == 1; })) << "the replacement is open";
  // COMMIT fails without an open transaction, so success proves that the BEGIN above survived on
  // this connection.
  EXPECT_TRUE((*borrowed)->execute_batch("INSERT INTO t VALUES (1); COMMIT"));
  EXPECT_EQ((*borrowed)->serial(), borrowed_serial);
  EXPECT_EQ((*pool)->counts().connections, 2u);
  auto next = (*pool)->get();
  ASSERT_TRUE(next);
  // Only a later serial is required, because a replacement may itself idle past 150 ms and be
  // replaced in turn.
  EXPECT_GT((*next)->serial(), idle_serial);
}

TEST(Pool, MaintenanceClosesConnectionsPastTheirLifetime) {
  TempDir dir;
  auto clock = std::make_shared<platform_async::ManualClock>();
  PoolSettings settings = on_virtual_time(small_pool(1), clock);
  settings.idle_timeout = 10s;
  settings.max_lifetime = 200ms;
  settings.maintenance_interval = 40ms;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), settings);
  ASSERT_TRUE(pool);
  std::uint64_t first = 0;
  {
    auto conn = (*pool)->get();
    ASSERT_TRUE(conn);
    first = (*conn)->serial();
  }
  // Kept busy so it never idles long: only its age retires it.
  std::uint64_t latest = first;
  for (unsigned pass = 1; pass <= 6 && latest == first; ++pass) {
    clock->advance(40ms);
    ASSERT_TRUE(wait_until([&] { return (*pool)->counts().maintenance_passes == pass; }));
    // The pool holds one connection, so after a retirement this waits for its replacement to be
    // open.
    ASSERT_TRUE(wait_until([&] { return (*pool)->counts().idle == 1; }));
    auto conn = (*pool)->get();
    ASSERT_TRUE(conn);
    latest = (*conn)->serial();
    // The connection is 160 ms old at pass 4 and must be the same one; at pass 5 it reaches 200 ms
    // and must differ, which also ends the loop.
    EXPECT_EQ(latest != first, pass >= 5) << "retired once 200ms old, at pass " << pass;
  }
  EXPECT_NE(latest, first);
}

TEST(Pool, OpenFailureReportsTheLastConnectionError) {
  TempDir dir;
  jov_log::testing::Capture logs;
  PoolSettings settings = small_pool(2);
  settings.connection_timeout = 300ms;
  // SQLite creates a missing file but not a missing folder, so every attempt to open fails.
  auto pool = Pool::build((dir.path() / "missing" / "db.sqlite3").string(), settings);
  ASSERT_FALSE(pool);
  // The kept error supplies the text after the colon; a plain time-out, as in
  // CheckOutWaitsAndTimesOut, has no such suffix.
  ASSERT_TRUE(pool.error().last_error.has_value());
  EXPECT_EQ(Error(pool.error()).display(),
            "timed out waiting for connection: unable to open database file");
  auto events = logs.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].level, jov_log::Level::Error);
  EXPECT_EQ(events[0].message, "unable to open database file");
}

TEST(Pool, ManyThreadsShareFewConnections) {
  TempDir dir;
  PoolSettings settings = small_pool(3);
  settings.connection_timeout = 5s;
  auto pool = Pool::build((dir.path() / "db.sqlite3").string(), settings);
  ASSERT_TRUE(pool);
  {
    auto conn = (*pool)->get();
    ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE t (v INTEGER)"));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads compete for three connections, so some have to wait. Each handle is given back
  // at the end of its loop pass, which lets the others proceed.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto conn = (*pool)->get();
        // The handle is checked first, so a failed check-out counts as a failure without being
        // dereferenced.
        if (!conn || !(*conn)->execute_batch("INSERT INTO t VALUES (1)")) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto conn = (*pool)->get();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->handle(), "SELECT COUNT(*) FROM t", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // 8 threads with 10 inserts each make 80 rows; a lost or repeated insert would change the count.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 80);
  // The statement belongs to the borrowed connection, so it is finalized before the handle goes
  // back to the pool.
  sqlite3_finalize(stmt);
}

}  // namespace
}  // namespace jov_settings::sqlite
