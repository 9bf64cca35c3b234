#include "jov_remote_ipc/jovterm.hpp"

#include <gtest/gtest.h>

#include "jov_remote_ipc/remote.hpp"
#include "platform_async/runtime.hpp"

namespace jov_remote_ipc {
namespace {

namespace asio = boost::asio;
namespace proto = jov_proto::proto;

struct Registered {
  SessionId id;
  platform_async::Receiver<JovtermCommand> commands;
  platform_async::Receiver<Clientbound> outgoing;
};

Registered register_session(JovtermState& state) {
  auto [cmd_tx, cmd_rx] = platform_async::unbounded_channel<JovtermCommand>();
  auto [out_tx, out_rx] = platform_async::unbounded_channel<Clientbound>();
  const SessionId id = new_session_id();
  state.insert(JovtermSession::create(id, "secret", std::move(cmd_tx), std::move(out_tx),
                                      platform_async::CloseSender()));
  return {id, std::move(cmd_rx), std::move(out_rx)};
}

TEST(JovtermState, NoncesCountPerSessionFromZero) {
  JovtermState state;
  auto a = register_session(state);
  auto b = register_session(state);
  std::vector<platform_async::OneshotReceiver<ResponseValue>> keep;
  auto next = [&](const SessionId& id) {
    auto [command, rx] = JovtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
    keep.push_back(std::move(rx));
    auto& run = std::get<JovtermCommand::RunProcess>(command.value);
    return state.register_reply(id, std::move(run.reply));
  };
  EXPECT_EQ(next(a.id), 0u);
  EXPECT_EQ(next(a.id), 1u);
  EXPECT_EQ(next(b.id), 0u);
  EXPECT_EQ(next(a.id), 2u);
  EXPECT_EQ(next(new_session_id()), std::nullopt);
}

TEST(JovtermState, PendingRequestFailsAtOnceWhenItsSessionGoes) {
  platform_async::Runtime rt({.workers = 2});
  auto state = std::make_shared<JovtermState>();
  auto s = register_session(*state);
  auto [command, rx] = JovtermCommand::run_process("sleep", {"10"}, std::nullopt, {}, std::nullopt);
  auto& run = std::get<JovtermCommand::RunProcess>(command.value);
  ASSERT_EQ(state->register_reply(s.id, std::move(run.reply)), 0u);
  auto waiter =
      rt.spawn([](platform_async::OneshotReceiver<ResponseValue> rx) -> asio::awaitable<bool> {
        auto reply = co_await rx.recv();
        co_return reply.has_value();
      }(std::move(rx)));
  EXPECT_TRUE(state->remove_id(s.id).has_value());
  auto got = waiter.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got) << "no reply can come once the session is gone";
  EXPECT_FALSE(state->most_recent().has_value());
}

TEST(JovtermState, ReplyIsDeliveredOnceByNonce) {
  JovtermState state;
  auto s = register_session(state);
  auto [command, rx] = JovtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
  auto& run = std::get<JovtermCommand::RunProcess>(command.value);
  const auto nonce = state.register_reply(s.id, std::move(run.reply));
  ASSERT_TRUE(nonce);
  auto reply = state.take_reply(s.id, *nonce);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(state.take_reply(s.id, *nonce).has_value()) << "a nonce is answered once";
}

TEST(JovtermState, MostRecentFollowsInsertUpdateAndRemove) {
  JovtermState state;
  auto a = register_session(state);
  auto b = register_session(state);
  EXPECT_EQ((*state.most_recent())->id, b.id);
  EXPECT_TRUE(state.with_update(a.id, [](JovtermSession&) {}).has_value());
  EXPECT_EQ((*state.most_recent())->id, a.id);
  EXPECT_FALSE(state.with_update(new_session_id(), [](JovtermSession&) {}).has_value());
  EXPECT_EQ((*state.most_recent())->id, a.id);
  state.remove_id(b.id);
  EXPECT_EQ((*state.most_recent())->id, a.id) << "removing another session leaves most_recent";
  state.remove_id(a.id);
  EXPECT_FALSE(state.most_recent().has_value());
  EXPECT_FALSE(state.with_most_recent([](JovtermSession&) {}).has_value());
}

TEST(JovtermState, JsonDump) {
  JovtermState state;
  EXPECT_EQ(state.to_json(), "{\n  \"linked_sessions\": {},\n  \"most_recent\": null\n}");
  auto s = register_session(state);
  const std::string id = session_id_text(s.id);
  const std::string dump = state.to_json();
  const std::string expected =
      "{\n  \"linked_sessions\": {\n    \"" + id + "\": {\n      \"id\": \"" + id +
      "\",\n      \"context\": null,\n      "
      "\"current_session_metrics\": null,\n"
      "      \"intercept\": \"Unlocked\",\n      \"intercept_global\": \"Unlocked\"\n    }\n"
      "  },\n  \"most_recent\": \"" +
      id + "\"\n}";
  EXPECT_EQ(dump, expected);
  // Exactly five members: the secret is no member at all, not even a redacted one.
  EXPECT_EQ(dump.find("secret"), std::string::npos);
}

TEST(JovtermState, CommandsBecomeRequestsWithNoncesOnlyForRunProcess) {
  platform_async::Runtime rt({.workers = 2});
  auto state = std::make_shared<JovtermState>();
  auto s = register_session(*state);
  auto [cmd_tx, cmd_rx] = platform_async::unbounded_channel<JovtermCommand>();
  auto task = rt.spawn(handle_commands(std::move(cmd_rx), state, s.id));
  auto [run1, rx1] = JovtermCommand::run_process("a", {}, std::nullopt, {}, std::nullopt);
  auto [run2, rx2] = JovtermCommand::run_process("b", {}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(cmd_tx.send(std::move(run1)).has_value());
  ASSERT_TRUE(cmd_tx.send(JovtermCommand{JovtermCommand::SetVisible{true}}).has_value());
  ASSERT_TRUE(cmd_tx.send(std::move(run2)).has_value());
  { auto drop = std::move(cmd_tx); }
  ASSERT_TRUE(task.wait().has_value());
  std::vector<std::optional<std::uint64_t>> nonces;
  while (auto p = s.outgoing.try_recv()) {
    auto& r = std::get<proto::remote::clientbound::Packet::Request>(p->packet->value);
    nonces.push_back(r.value.nonce);
  }
  EXPECT_EQ(nonces, (std::vector<std::optional<std::uint64_t>>{0u, std::nullopt, 1u}));
}

// An insertion sent to a session counts and moves the end of its metrics window to now; any
// other request changes neither.
TEST(JovtermState, AnInsertionSentCountsAndEndsTheMetricsWindowNow) {
  JovtermState state;
  auto s = register_session(state);
  const OffsetDateTime old{2001, 40, 10, 0, 0, 0, 0, 0, 0};
  state.with_update(s.id, [&](JovtermSession& session) {
    session.current_session_metrics = SessionMetrics{old, old, 0, 0};
  });
  auto metrics = [&] {
    return *state.with(s.id,
                       [](JovtermSession& session) { return *session.current_session_metrics; });
  };
  ASSERT_TRUE(state.send_request(s.id, Clientbound{}, false));
  EXPECT_EQ(metrics().num_insertions, 0);
  EXPECT_EQ(metrics().end_time.year, 2001);

  const OffsetDateTime before = local_now();
  ASSERT_TRUE(state.send_request(s.id, Clientbound{}, true));
  const SessionMetrics after = metrics();
  EXPECT_EQ(after.num_insertions, 1);
  EXPECT_EQ(after.start_time.year, 2001);
  EXPECT_EQ(after.end_time.year, before.year);
  EXPECT_GE(after.end_time.ordinal, before.ordinal);
  EXPECT_EQ(after.end_time.offset_hours, before.offset_hours);
}

}  // namespace
}  // namespace jov_remote_ipc
