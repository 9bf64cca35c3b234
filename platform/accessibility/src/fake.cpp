/*
 * Keeps an accessibility tree, its observers and its trust flag in memory and answers from what a
 * test stored. The system holds observers and trust handlers weakly, so dropping the handle a
 * caller received ends the delivery. Posting and trust changes first collect strong references
 * under the lock and then call out with it released, which lets callbacks use the system again.
 * Where both locks are needed, the system's mutex is taken before an observer state's.
 */
#include "platform_accessibility/fake.hpp"

#include <atomic>
#include <base_error/result.hpp>

namespace platform_accessibility::fake {

std::uint64_t FakeNode::next_id() {
  // The counter is atomic because nodes may be made on several threads, and identity() relies on
  // each number being handed out once.
  static std::atomic<std::uint64_t> counter{1};
  return counter++;
}

void FakeNode::set(std::string name, base_error::Result<Value, AxError> value) {
  std::lock_guard lock(mutex_);
  attributes_.insert_or_assign(std::move(name), std::move(value));
}

void FakeNode::set_children(const std::vector<std::shared_ptr<FakeNode>>& children) {
  Array array;
  // A null child aborts in the UIElement constructor. An empty list stores an empty array, which
  // reads as a value and not as kNoValue.
  for (const auto& child : children) array.emplace_back(UIElement(child));
  set("AXChildren", Value(std::move(array)));
}

void FakeNode::set_write_result(std::string name, AxError code) {
  std::lock_guard lock(mutex_);
  write_results_.insert_or_assign(std::move(name), code);
}

std::vector<std::string> FakeNode::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FakeNode::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

base_error::Result<Value, AxError> FakeNode::copy_attribute(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so a read of an unset attribute counts too.
  ++reads_;
  auto it = attributes_.find(name);
  if (it == attributes_.end()) return std::unexpected(ax_error::kNoValue);
  return it->second;
}

base_error::Result<Value, AxError> FakeNode::copy_parameterized_attribute(
    std::string_view name, const Value& parameter) const {
  // The handler is copied under the lock and called after it is released, so it may read or set
  // attributes of this same node; the mutex is not recursive.
  Parameterized handler;
  {
    std::lock_guard lock(mutex_);
    ++reads_;
    handler = parameterized_;
  }
  if (!handler) return std::unexpected(ax_error::kAttributeUnsupported);
  return handler(name, parameter);
}

AxError FakeNode::set_attribute(std::string_view name, const Value& value) {
  std::lock_guard lock(mutex_);
  // Kinds other than bool and string are recorded as "?", so writing a Rect to AXFrame gives
  // "AXFrame=?".
  std::string text = "?";
  if (auto* b = std::get_if<bool>(&value.v)) text = *b ? "true" : "false";
  if (auto* s = std::get_if<std::string>(&value.v)) text = *s;
  // The write is recorded even when it is refused, and it never changes what a later read answers.
  // On a node with no write results set, enable_screen_reader_accessibility() records
  // "AXManualAccessibility=true", then "AXEnhancedUserInterface=true", and returns -25205.
  writes_.push_back(std::string(name) + "=" + text);
  auto it = write_results_.find(name);
  return it == write_results_.end() ? ax_error::kAttributeUnsupported : it->second;
}

// What an observer shares with the system. The observer owns it and the system keeps a weak
// pointer, so it expires with the observer, or once a post() already under way lets go of it.
struct FakeSystem::ObserverState {
  std::int32_t pid = 0;
  ObserverCallback callback;
  std::mutex mutex;
  std::vector<std::pair<UIElement, std::string>> registered;
};

namespace {

class FakeObserver final : public Observer {
 public:
  FakeObserver(std::shared_ptr<FakeSystem::ObserverState> state,
               std::function<AxError(std::string_view)> failure)
      : state_(std::move(state)), failure_(std::move(failure)) {}

  AxError add_notification(const UIElement& element, std::string_view notification) override {
    // Asked before the state's mutex is taken, because failure_ locks the system's mutex. post()
    // locks the system first and the state second; the opposite order here could deadlock.
    if (AxError code = failure_(notification); code != ax_error::kSuccess) return code;
    std::lock_guard lock(state_->mutex);
    // Registering the same name twice adds two entries: registrations() lists both, but post()
    // still delivers once.
    state_->registered.emplace_back(element, std::string(notification));
    return ax_error::kSuccess;
  }

 private:
  std::shared_ptr<FakeSystem::ObserverState> state_;
  std::function<AxError(std::string_view)> failure_;
};

}  // namespace

FakeSystem::FakeSystem() : system_wide_(FakeNode::make(0)) {
  system_wide_->set("AXRole", Value(std::string("AXSystemWide")));
}

void FakeSystem::set_focused(std::optional<UIElement> element) {
  if (element) {
    system_wide_->set("AXFocusedUIElement", Value(*element));
  } else {
    system_wide_->set("AXFocusedUIElement", std::unexpected(ax_error::kNoValue));
  }
}

void FakeSystem::set_focused_error(AxError code) {
  system_wide_->set("AXFocusedUIElement", std::unexpected(code));
}

std::shared_ptr<FakeNode> FakeSystem::app_node(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  // operator[] inserts a null pointer for a new pid, which the next lines fill. Later calls return
  // the same node, so attributes a test sets on it show through application().
  auto& node = apps_[pid];
  if (!node) {
    node = FakeNode::make(pid);
    node->set("AXRole", Value(std::string("AXApplication")));
  }
  return node;
}

void FakeSystem::set_trusted(bool trusted) {
  std::vector<std::shared_ptr<std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (trusted_ == trusted) return;
    trusted_ = trusted;
    for (auto& weak : trust_handlers_) {
      if (auto h = weak.lock()) handlers.push_back(std::move(h));
    }
  }
  // The strong references keep each handler alive through the loop, even if an earlier one drops a
  // later one's handle. With the lock released, a handler can call is_trusted() and sees the new
  // flag.
  for (auto& h : handlers) (*h)();
}

void FakeSystem::fail_observer(std::int32_t pid, AxError code) {
  std::lock_guard lock(mutex_);
  observer_failures_[pid] = code;
}

void FakeSystem::fail_notification(std::string notification, AxError code) {
  std::lock_guard lock(mutex_);
  notification_failures_[std::move(notification)] = code;
}

void FakeSystem::post(std::int32_t pid, const UIElement& element, std::string_view notification) {
  std::vector<std::shared_ptr<ObserverState>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : observers_) {
      auto state = weak.lock();
      if (!state || state->pid != pid) continue;
      std::lock_guard l(state->mutex);
      // Matching is by pid and name only. The element given at registration is ignored, and the
      // callback receives the one that was posted.
      for (const auto& [el, name] : state->registered) {
        if (name == notification) {
          targets.push_back(state);
          break;
        }
      }
    }
  }
  for (auto& state : targets) state->callback(element, notification);
}

std::vector<std::string> FakeSystem::registrations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& weak : observers_) {
    auto state = weak.lock();
    if (!state) continue;
    std::lock_guard l(state->mutex);
    for (const auto& [el, name] : state->registered)
      out.push_back("observer " + std::to_string(state->pid) + " " + name);
  }
  return out;
}

std::optional<double> FakeSystem::messaging_timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

int FakeSystem::live_observers(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& weak : observers_) {
    if (auto s = weak.lock(); s && s->pid == pid) ++n;
  }
  return n;
}

UIElement FakeSystem::system_wide() { return UIElement(system_wide_); }

UIElement FakeSystem::application(std::int32_t pid) { return UIElement(app_node(pid)); }

bool FakeSystem::is_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

void FakeSystem::set_messaging_timeout(double seconds) {
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
}

base_error::Result<std::unique_ptr<Observer>, AxError> FakeSystem::create_observer(
    std::int32_t pid, ObserverCallback callback) {
  std::lock_guard lock(mutex_);
  // A refused creation leaves no state behind, so live_observers() does not count it.
  if (auto it = observer_failures_.find(pid); it != observer_failures_.end())
    return std::unexpected(it->second);
  auto state = std::make_shared<ObserverState>();
  state->pid = pid;
  state->callback = std::move(callback);
  // Clears out the entries of dropped observers, so the list does not grow with each one created.
  std::erase_if(observers_, [](const auto& w) { return w.expired(); });
  // The weak pointer must be stored before the next statement moves state away.
  observers_.push_back(state);
  // The lambda looks the code up at each registration, so fail_notification() also affects
  // observers that already exist. It holds a plain pointer to the system, which must outlive any
  // add_notification() call.
  return std::make_unique<FakeObserver>(std::move(state), [this](std::string_view notification) {
    std::lock_guard lock(mutex_);
    auto it = notification_failures_.find(std::string(notification));
    return it == notification_failures_.end() ? ax_error::kSuccess : it->second;
  });
}

std::shared_ptr<void> FakeSystem::subscribe_trust_changes(std::function<void()> handler) {
  auto h = std::make_shared<std::function<void()>>(std::move(handler));
  std::lock_guard lock(mutex_);
  trust_handlers_.push_back(h);
  // The caller gets the only lasting strong reference; once it is dropped, set_trusted() finds the
  // weak entry expired and skips it.
  return h;
}

}  // namespace platform_accessibility::fake
