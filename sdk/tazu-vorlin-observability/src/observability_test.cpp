/*
 * Exercises the default provider, the no-op instruments and the behaviour of the global slot under
 * a held lock and under parallel reads. The tests share one process-wide slot and none of them
 * replaces its provider, so they do not depend on their order.
 */
#include "tazu_vorlin_observability/observability.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <thread>
#include <vector>

namespace {

using namespace tazu_vorlin_observability;

TEST(ObservabilityTest, ProviderIsOneSharedNoopProvider) {
  auto first = get_telemetry_provider();
  auto second = get_telemetry_provider();
  // Both results are asserted before they are dereferenced, because reading the value of a failed
  // result is undefined.
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(debug_render::to_debug(*(*first)->meter_provider()), "NoopMeterProvider");
}

TEST(ObservabilityTest, InstrumentsAcceptEverythingAndNeverCallBack) {
  auto provider = get_telemetry_provider().value();
  Attributes attrs;
  attrs.set("attempt", std::int64_t{1});
  // The second set replaces the first, so three calls leave two entries and "attempt" reads 2.
  attrs.set("attempt", std::int64_t{2});
  attrs.set("rpc.service", std::string("svc"));
  EXPECT_EQ(attrs.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(*attrs.get("attempt")), 2);

  auto meter = provider->meter_provider()->get_meter("scope", &attrs);
  EXPECT_EQ(debug_render::to_debug(*meter), "NoopMeter");
  auto histogram =
      meter->create_histogram({meter.get(), "call_duration", "duration of a call", "s"});
  histogram->record(1.5, &attrs, nullptr);
  meter->create_monotonic_counter({meter.get(), "c", std::nullopt, std::nullopt})
      ->add(1, nullptr, nullptr);
  meter->create_up_down_counter({meter.get(), "u", std::nullopt, std::nullopt})
      ->add(-1, nullptr, nullptr);
  int called = 0;
  auto gauge =
      meter->create_gauge({meter.get(), "g", std::nullopt, std::nullopt,
                           std::make_shared<const std::function<void(AsyncMeasure<double>&)>>(
                               [&called](AsyncMeasure<double>&) { ++called; })});
  gauge->record(2.0, nullptr, nullptr);
  gauge->stop();
  meter->create_async_up_down_counter({meter.get(), "a", std::nullopt, std::nullopt, nullptr})
      ->record(-3, nullptr, nullptr);
  meter->create_async_monotonic_counter({meter.get(), "m", std::nullopt, std::nullopt, nullptr})
      ->stop();
  // Checked last, after record and stop, so a callback run at creation or by either call would
  // show up here.
  EXPECT_EQ(called, 0);
}

TEST(ObservabilityTest, HeldWriteLockFailsReadersAtOnce) {
  std::unique_lock writer(global_telemetry_provider_lock());
  // The result needs some initial state, so it starts as an error with a null source. That
  // placeholder cannot be formatted; the text check below relies on the reader having overwritten
  // it.
  base_error::Result<std::shared_ptr<const TelemetryProvider>, ObservabilityError> result =
      std::unexpected(ObservabilityError(nullptr));
  // The read runs on another thread because a thread that owns a shared_mutex may not try to lock
  // it again. The join makes the assignment to result visible here, and it returns only because
  // the reader does not wait for the lock.
  std::thread reader([&result] { result = get_telemetry_provider(); });
  reader.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "GlobalTelemetryProviderError: Failed to get global TelemetryProvider");
  // Released first, since the next call locks on this same thread.
  writer.unlock();
  EXPECT_TRUE(get_telemetry_provider().has_value());
}

// Readers share the lock and no writer runs here, so each attempt is expected to succeed: 8
// threads with 200 rounds give 1600. Failed attempts are not retried; they would lower the count.
TEST(ObservabilityTest, ReadersOnManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ok] {
      for (int j = 0; j < 200; ++j) {
        if (auto p = get_telemetry_provider()) {
          (*p)->meter_provider()
              ->get_meter("s", nullptr)
              ->create_histogram({nullptr, "h", {}, {}})
              ->record(1, nullptr, nullptr);
          ++ok;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8 * 200);
}

}  // namespace
