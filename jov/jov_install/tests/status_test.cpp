/*
 * Checks the channel that carries update progress from a worker to its reader. It holds 16
 * statuses: a sender waits when it is full, a reader gets them in order, and each side notices
 * when the other is gone. The last test fixes the debug text of the statuses.
 */
#include "jov_install/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support/wait.hpp"

namespace jov_install {
namespace {

TEST(StatusChannel, TheSeventeenthSendWaitsUntilOneIsRead) {
  auto [tx, rx] = status_channel();
  std::atomic<int> sent{0};
  // The thread gets its own copy of the sender, so the outer tx stays alive and keeps the channel
  // open after the thread ends.
  std::thread sender([&, tx = tx] {
    for (int i = 0; i < 17; ++i) {
      EXPECT_TRUE(tx.send(UpdateStatus::make_progress(static_cast<float>(i))));
      ++sent;
    }
  });
  ASSERT_TRUE(test_support::wait_until([&] { return sent == 16; }));
  // Nothing has been read, so whatever was sent is queued: the channel holds 16.
  EXPECT_EQ(rx.queued(), 16u);
  EXPECT_EQ(sent, 16);
  ASSERT_EQ(rx.recv(), UpdateStatus::make_progress(0));
  ASSERT_TRUE(test_support::wait_until([&] { return sent == 17; }));
  // The read above freed one place for the seventeenth status, so the thread can finish before the
  // rest is read.
  sender.join();
  for (int i = 1; i < 17; ++i)
    EXPECT_EQ(rx.recv(), UpdateStatus::make_progress(static_cast<float>(i)));
  // The first sender is still alive: nothing more yet, and the channel is not closed.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(StatusChannel, SendersOfTwoEndsKeepTheirOrderAndTheEndIsSeen) {
  std::optional<StatusReceiver> rx;
  {
    auto [tx, receiver] = status_channel();
    // The receiver moves out of the block, while both senders end with it. That is why the fourth
    // read below returns nullopt instead of waiting.
    rx.emplace(std::move(receiver));
    const StatusSender second = tx;
    tx.send(UpdateStatus::message("Starting Update..."));
    second.send(UpdateStatus::message("Unpacking update..."));
    second.send(UpdateStatus::exit());
  }
  EXPECT_EQ(rx->recv(), UpdateStatus::message("Starting Update..."));
  EXPECT_EQ(rx->recv(), UpdateStatus::message("Unpacking update..."));
  EXPECT_EQ(rx->recv(), UpdateStatus::exit());
  EXPECT_EQ(rx->recv(), std::nullopt);
}

TEST(StatusChannel, ADroppedReceiverMakesEverySendReturnAtOnce) {
  auto [tx, rx] = status_channel();
  // Fills the channel exactly to its 16 places; one more send would wait for a reader.
  for (int i = 0; i < 16; ++i) tx.send(UpdateStatus::message("x"));
  { StatusReceiver gone(std::move(rx)); }
  // A full channel whose receiver went away does not block.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(tx.send(UpdateStatus::message("y")));
}

TEST(StatusChannel, Renderings) {
  EXPECT_EQ(UpdateStatus::make_progress(12.5f).debug(), "Progress(12.5)");
  // Whole numbers keep one decimal.
  EXPECT_EQ(UpdateStatus::make_progress(100.0f).debug(), "Progress(100.0)");
  EXPECT_EQ(UpdateStatus::message("a \"b\"").debug(), "Message(\"a \\\"b\\\"\")");
  EXPECT_EQ(UpdateStatus::error("x").debug(), "Error(\"x\")");
  EXPECT_EQ(UpdateStatus::exit().debug(), "Exit");
}

}  // namespace
}  // namespace jov_install
