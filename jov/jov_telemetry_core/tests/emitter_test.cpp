// The process-wide emitter slot: empty until installed, then the one emitter for good.
#include "jov_telemetry_core/emitter.hpp"

#include <gtest/gtest.h>

#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/runtime.hpp"

namespace jov_telemetry_core {
namespace {

TEST(EmitterSlot, DropsBeforeInstallationThenReachesTheOneEmitter) {
  // The threadsafe style runs the death test in a freshly started process instead of going on in a
  // fork, which matters once a runtime may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform_async::Runtime runtime;
  // Taken while the slot is still empty, to show that the forwarder finds the emitter at each send
  // and not when it is made.
  auto forwarder = installed_emitter();
  auto send = [&](Event e) { return runtime.block_on(send_event(std::move(e))).value(); };
  EXPECT_FALSE(send(Event::create(event_type::ChatStart{"before"})));
  // The forwarder reports success even though the event is dropped, unlike send_event, which gives
  // false.
  ASSERT_TRUE(
      runtime.block_on(forwarder->send(Event::create(event_type::ChatStart{"forwarded before"}))));

  auto first = std::make_shared<testing::RecordingEmitter>();
  init_global_telemetry_emitter(first);
  EXPECT_TRUE(send(Event::create(event_type::ChatStart{"after"})));
  ASSERT_TRUE(runtime.block_on(forwarder->send(Event::create(event_type::ChatEnd{"forwarded"}))));
  // Neither event sent before installation appears, so nothing was queued.
  EXPECT_EQ(first->take_tags(), (std::vector<std::string>{"chatStart", "chatEnd"}));

  EXPECT_DEATH(init_global_telemetry_emitter(std::make_shared<testing::RecordingEmitter>()),
               "The global telemetry emitter can only be initialized once");
  // The failed second installation died in the child process; here the first emitter is still in
  // place.
  EXPECT_TRUE(send(Event::create(event_type::UserLoggedIn{})));
  EXPECT_EQ(first->take_tags(), std::vector<std::string>{"userLoggedIn"});
}

}  // namespace
}  // namespace jov_telemetry_core
