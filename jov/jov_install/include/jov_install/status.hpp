// The progress reports of a running update and the bounded channel that carries them.
//
// The channel holds 16 reports. A send waits while it is full and the receiver is still
// there; once the receiver is gone every send returns false at once (senders ignore that and
// go on with the update). The receiver sees the end of the channel once every sender is gone.
// Reports arrive in the order they were sent. Senders and the receiver may live on any
// threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace jov_install {

struct UpdateStatus {
  enum class Kind { Progress, Message, Error, Exit };
  Kind kind = Kind::Exit;
  float progress = 0;  // Progress: percent of the package downloaded
  std::string text;    // Message: a line for the user; Error: the error's display text

  static UpdateStatus make_progress(float percent) { return {Kind::Progress, percent, {}}; }
  static UpdateStatus message(std::string text) { return {Kind::Message, 0, std::move(text)}; }
  static UpdateStatus error(std::string text) { return {Kind::Error, 0, std::move(text)}; }
  static UpdateStatus exit() { return {Kind::Exit, 0, {}}; }

  // Progress(12.5), Message("Unpacking update..."), Error("..."), Exit
  std::string debug() const;
  bool operator==(const UpdateStatus&) const = default;
};

inline constexpr size_t kStatusChannelSlots = 16;

namespace detail {
struct StatusChannelState;
}

class StatusSender {
 public:
  StatusSender(const StatusSender&);
  StatusSender(StatusSender&&) noexcept;
  StatusSender& operator=(StatusSender) noexcept;
  ~StatusSender();

  // Waits for a free slot; false when the receiver is gone.
  bool send(UpdateStatus status) const;

 private:
  friend std::pair<StatusSender, class StatusReceiver> status_channel(size_t);
  explicit StatusSender(std::shared_ptr<detail::StatusChannelState> state);
  std::shared_ptr<detail::StatusChannelState> state_;
};

class StatusReceiver {
 public:
  StatusReceiver(StatusReceiver&&) noexcept;
  StatusReceiver& operator=(StatusReceiver&&) noexcept;
  StatusReceiver(const StatusReceiver&) = delete;
  ~StatusReceiver();

  // The next report, waiting for one; none once the channel is empty and every sender gone.
  std::optional<UpdateStatus> recv();
  // The next report if one is waiting.
  std::optional<UpdateStatus> try_recv();
  // Reports waiting in the channel.
  size_t queued() const;

 private:
  friend std::pair<StatusSender, StatusReceiver> status_channel(size_t);
  explicit StatusReceiver(std::shared_ptr<detail::StatusChannelState> state);
  std::shared_ptr<detail::StatusChannelState> state_;
};

std::pair<StatusSender, StatusReceiver> status_channel(size_t slots = kStatusChannelSlots);

}  // namespace jov_install
