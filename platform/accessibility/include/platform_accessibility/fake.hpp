// An accessibility system in memory, for tests: trees of elements with the attributes a test
// gives them, applications by process id, observers whose notifications the test posts, and
// a trust flag whose changes reach the subscribers.
//
//   auto sys = std::make_shared<FakeSystem>();
//   auto area = FakeNode::make(7);
//   area->set("AXRole", std::string("AXTextField"));
//   sys->set_focused(UIElement(area));
#pragma once

#include <base_error/result.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform_accessibility/element.hpp"

namespace platform_accessibility::fake {

class FakeNode final : public Node {
 public:
  using Parameterized = std::function<base_error::Result<Value, AxError>(std::string_view name,
                                                                         const Value& parameter)>;

  explicit FakeNode(std::int32_t pid) : pid_(pid), id_(next_id()) {}
  static std::shared_ptr<FakeNode> make(std::int32_t pid = 1) {
    return std::make_shared<FakeNode>(pid);
  }

  // What a read of `name` answers (unset attributes answer -25212, no value).
  void set(std::string name, base_error::Result<Value, AxError> value);
  void set_children(const std::vector<std::shared_ptr<FakeNode>>& children);
  void set_parameterized(Parameterized handler) { parameterized_ = std::move(handler); }
  // What a write of `name` answers (unset: -25205, unsupported).
  void set_write_result(std::string name, AxError code);
  void set_window_number(base_error::Result<std::uint32_t, AxError> number) { window_ = number; }

  // The writes made, "name=value" ("AXManualAccessibility=true").
  std::vector<std::string> writes() const;
  // How many attribute reads were made.
  int reads() const;

  base_error::Result<Value, AxError> copy_attribute(std::string_view name) const override;
  base_error::Result<Value, AxError> copy_parameterized_attribute(
      std::string_view name, const Value& parameter) const override;
  AxError set_attribute(std::string_view name, const Value& value) override;
  base_error::Result<std::uint32_t, AxError> window_number() const override { return window_; }
  std::int32_t pid() const override { return pid_; }
  std::string identity() const override { return "fake:" + std::to_string(id_); }

 private:
  static std::uint64_t next_id();

  mutable std::mutex mutex_;
  std::int32_t pid_;
  std::uint64_t id_;
  std::map<std::string, base_error::Result<Value, AxError>, std::less<>> attributes_;
  std::map<std::string, AxError, std::less<>> write_results_;
  std::vector<std::string> writes_;
  mutable int reads_ = 0;
  Parameterized parameterized_;
  base_error::Result<std::uint32_t, AxError> window_ = std::unexpected(ax_error::kCannotComplete);
};

class FakeSystem final : public System {
 public:
  FakeSystem();

  // Test controls.
  void set_focused(std::optional<UIElement> element);
  void set_focused_error(AxError code);
  // The application element of `pid` (made on first use).
  std::shared_ptr<FakeNode> app_node(std::int32_t pid);
  // Changes the flag and, when it changed, calls the subscribers.
  void set_trusted(bool trusted);
  // Observer creation for `pid` fails with `code`; registration of `notification` fails.
  void fail_observer(std::int32_t pid, AxError code);
  void fail_notification(std::string notification, AxError code);
  // Delivers a notification to the live observers of `pid` that registered it.
  void post(std::int32_t pid, const UIElement& element, std::string_view notification);
  // "observer 7 AXWindowMoved", one line per registration of a live observer.
  std::vector<std::string> registrations() const;
  std::optional<double> messaging_timeout() const;
  int live_observers(std::int32_t pid) const;

  UIElement system_wide() override;
  UIElement application(std::int32_t pid) override;
  bool is_trusted() override;
  void set_messaging_timeout(double seconds) override;
  base_error::Result<std::unique_ptr<Observer>, AxError> create_observer(
      std::int32_t pid, ObserverCallback callback) override;
  std::shared_ptr<void> subscribe_trust_changes(std::function<void()> handler) override;

  struct ObserverState;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FakeNode> system_wide_;
  std::map<std::int32_t, std::shared_ptr<FakeNode>> apps_;
  bool trusted_ = true;
  std::optional<double> timeout_;
  std::map<std::int32_t, AxError> observer_failures_;
  std::map<std::string, AxError> notification_failures_;
  std::vector<std::weak_ptr<ObserverState>> observers_;
  std::vector<std::weak_ptr<std::function<void()>>> trust_handlers_;
};

}  // namespace platform_accessibility::fake
