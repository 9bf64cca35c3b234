/*
 * Captures posted events in a queue that no loop drains, so that tests can inspect them. Proxies
 * share the queue with the RecordingProxy, and take empties it. For readable comparisons,
 * take_described passes the drained events through describe, which unpacks notification payloads
 * with decode_payload.
 */
#include "recording_proxy.hpp"

#include <gtest/gtest.h>

#include "base_encoding/base64.hpp"

namespace jov_desktop::testing {

namespace {
// The queue is built with a waker, but here there is no loop to wake.
class NoWaker final : public platform_windowing::Waker {
 public:
  void wake() override {}
};
}  // namespace

RecordingProxy::RecordingProxy()
    : queue_(std::make_shared<platform_windowing::detail::UserQueue<event::Event>>(
          std::make_shared<NoWaker>())) {}

std::vector<event::Event> RecordingProxy::take() {
  std::vector<event::Event> out;
  while (auto e = queue_->pop()) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> RecordingProxy::take_described() {
  std::vector<std::string> out;
  for (const auto& e : take()) out.push_back(describe(e));
  return out;
}

jov_proto::proto::jov::ServerOriginatedMessage decode_payload(const std::string& payload) {
  auto bytes = base_encoding::base64::decode(payload);
  // EXPECT records the failure and carries on, so a bad payload yields an empty message and
  // describe prints "id=none".
  EXPECT_TRUE(bytes.has_value()) << payload;
  if (!bytes) return {};
  auto message = jov_proto::proto::jov::ServerOriginatedMessage::decode(*bytes);
  EXPECT_TRUE(message.has_value()) << payload;
  return message ? *message : jov_proto::proto::jov::ServerOriginatedMessage{};
}

std::string describe(const event::Event& e) {
  // Only a notification Emit gets the short form; other window events, and Emits of other names,
  // fall through to the debug form at the end.
  if (const auto* to = std::get_if<event::WindowEventTo>(&e.value)) {
    if (const auto* emit = std::get_if<event::window_event::Emit>(&to->window_event.value);
        emit && emit->event_name == event::EmitEventName::Notification) {
      auto message = decode_payload(emit->payload);
      std::string text = "emit " + to->window_id.text() +
                         " id=" + (message.id ? std::to_string(*message.id) : "none");
      // Without a notification inside, the text ends after the id.
      if (message.submessage) {
        if (const auto* n = std::get_if<
                jov_proto::proto::jov::server_originated_message::Submessage::Notification>(
                &message.submessage->value)) {
          text += " " + jov_proto::debug_string(n->value);
        }
      }
      return text;
    }
  }
  return event::debug_string(e);
}

}  // namespace jov_desktop::testing
