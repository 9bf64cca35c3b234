// An event-loop proxy whose loop never runs: tests read back what was posted, in order, and
// can end the "loop" to make every later post fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jov_desktop/proxy.hpp"
#include "jov_proto/proto/jov.hpp"

namespace jov_desktop::testing {

class RecordingProxy {
 public:
  RecordingProxy();
  EventLoopProxy proxy() const { return EventLoopProxy(queue_); }
  // Every event posted since the last call, oldest first.
  std::vector<event::Event> take();
  // The same as debug forms, with Emit payloads of notifications decoded (see describe).
  std::vector<std::string> take_described();
  // Posting fails from now on.
  void close() { queue_->close(); }

 private:
  std::shared_ptr<platform_windowing::detail::UserQueue<event::Event>> queue_;
};

// The ServerOriginatedMessage inside a base64 Emit payload.
jov_proto::proto::jov::ServerOriginatedMessage decode_payload(const std::string& payload);
// "emit dashboard id=7 <debug form of the notification>" for Emit events of notifications,
// the event's debug form otherwise.
std::string describe(const event::Event& e);

}  // namespace jov_desktop::testing
