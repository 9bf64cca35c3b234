/*
 * An in-memory windowing backend that needs no display: toolkit calls become lines of text in a
 * call log, and windows, webviews and the tray keep just enough state to be asked about later.
 * Events go the other way: `inject`, `choose_menu_item`, the waker, `defer` and `resume_at` only
 * store work under the backend's mutex, and `run` or `pump` hands it to the `LoopSink` through
 * `deliver_pending`. Sink calls and deferred tasks run with that mutex released, so they may call
 * back into the backend. Windows, webviews and trays hold a reference to the backend and must not
 * outlive it. Errors set in advance make a later call fail once, except the position error, which
 * stays.
 */
#include "platform_windowing/fake.hpp"

#include <fmt/format.h>

#include <base_error/result.hpp>
#include <cmath>
#include <utility>

namespace platform_windowing::fake {

namespace {

std::string theme_name(std::optional<Theme> theme) {
  if (!theme) return "None";
  return *theme == Theme::Dark ? "Dark" : "Light";
}

std::string size_text(const LogicalSize& s) { return fmt::format("{}x{}", s.width, s.height); }

std::int32_t round_i32(double v) { return static_cast<std::int32_t>(std::lround(v)); }
// Zero and negative values give 0, since a negative number has no meaningful unsigned form; others
// round to nearest with halves upwards, so -3.0 gives 0 and 799.5 gives 800.
std::uint32_t round_u32(double v) {
  return v <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(v));
}

std::string predefined_name(PredefinedItem kind) {
  // Indexed by the enum's value, so the order must follow `PredefinedItem` exactly: `Undo` is 0
  // and `Minimize` is 6. A new enumerator needs its name here too, or the lookup reads past the
  // array.
  static constexpr const char* kNames[] = {"Undo",  "Redo",      "Cut",     "Copy",
                                           "Paste", "SelectAll", "Minimize"};
  return kNames[static_cast<int>(kind)];
}

// Declared ahead because the two functions call each other: an item may be a submenu, which holds
// a list of items again.
std::string describe_items(const std::vector<MenuItem>& items);

std::string describe_item(const MenuItem& item) {
  struct Visitor {
    std::string operator()(const MenuItem::Plain& p) const {
      // Optional parts bring their own leading space and vanish when unset. A disabled item
      // "Reload" with id `reload` and accelerator `super+r` reads `Item("Reload" id=reload
      // disabled accel=super+r)`. An icon shows only its dimensions, so two different pictures of
      // one size look the same in the log.
      return fmt::format("Item(\"{}\" id={}{}{}{})", p.text, p.id, p.enabled ? "" : " disabled",
                         p.accelerator ? " accel=" + *p.accelerator : "",
                         p.icon ? fmt::format(" icon={}x{}", p.icon->width, p.icon->height) : "");
    }
    std::string operator()(const MenuItem::Predefined& p) const {
      return fmt::format("Predefined({} \"{}\")", predefined_name(p.kind), p.text);
    }
    std::string operator()(const MenuItem::Separator&) const { return "Separator"; }
    std::string operator()(const Submenu& s) const {
      return fmt::format("Submenu(\"{}\"{} {})", s.text, s.enabled ? "" : " disabled",
                         describe_items(s.items));
    }
  };
  return std::visit(Visitor{}, item.value);
}

std::string describe_items(const std::vector<MenuItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += describe_item(items[i]);
  }
  return out + "]";
}

// Writes the answer into a slot shared with `FakeWebview::request`. Shared ownership keeps the
// slot valid when a handler holds on to the responder and answers after `request` has returned. A
// second answer replaces the first.
class Responder final : public SchemeResponder {
 public:
  explicit Responder(std::shared_ptr<std::optional<SchemeResponse>> slot)
      : slot_(std::move(slot)) {}
  void respond(SchemeResponse response) override { *slot_ = std::move(response); }

 private:
  std::shared_ptr<std::optional<SchemeResponse>> slot_;
};

}  // namespace

std::string describe(const WindowAttributes& a) {
  // The last two flags appear only when true, while the other attributes are always printed.
  // Callers that compare whole log lines depend on this exact text and order.
  return fmt::format(
      "title=\"{}\" inner={} min={} resizable={} maximizable={} decorations={} transparent={} "
      "always_on_top={} shadow={} visible={} focused={} popup={} icon={} theme={}{}{}",
      a.title, size_text(a.inner_size), a.min_inner_size ? size_text(*a.min_inner_size) : "none",
      a.resizable, a.maximizable, a.decorations, a.transparent, a.always_on_top, a.shadow,
      a.visible, a.focused, a.popup,
      a.icon ? fmt::format("{}x{}", a.icon->width, a.icon->height) : "none", theme_name(a.theme),
      a.centered ? " centered" : "", a.movable_by_background ? " movable_by_background" : "");
}

std::string describe(const Menu& menu) { return describe_items(menu.items); }

std::string describe(const MessageDialog& d) {
  // Both tables are indexed by enum value and must keep the order of `DialogLevel` and
  // `DialogButtons`.
  static constexpr const char* kLevels[] = {"Info", "Warning", "Error"};
  static constexpr const char* kButtons[] = {"Ok", "OkCancel", "YesNo", "YesNoCancel"};
  return fmt::format("title=\"{}\" description=\"{}\" level={} buttons={} parent={}", d.title,
                     d.description, kLevels[static_cast<int>(d.level)],
                     kButtons[static_cast<int>(d.buttons)],
                     d.parent ? fmt::format("{}", *d.parent) : "none");
}

// ---- window

FakeWindow::FakeWindow(FakeBackend& backend, NativeWindowId id, WindowAttributes attributes)
    : backend_(backend),
      id_(id),
      attributes_(std::move(attributes)),
      inner_{round_u32(attributes_.inner_size.width), round_u32(attributes_.inner_size.height)},
      visible_(attributes_.visible),
      resizable_(attributes_.resizable),
      theme_(attributes_.theme) {}

void FakeWindow::record(const std::string& what) const {
  backend_.record(fmt::format("window {} {}", id_, what));
}

base_error::Result<PhysicalPosition, Error> FakeWindow::outer_position() const {
  // The error is read but not cleared, so every call fails for as long as it is set, unlike the
  // one-shot errors of the webview and the tray.
  if (position_error_) return std::unexpected(Error{*position_error_});
  return position_;
}

// The log keeps the position in the form the caller gave, while `position_` always holds physical
// pixels. A logical (10.5, 20) at scale 2 is stored as (21, 40).
void FakeWindow::set_outer_position(const Position& position) {
  record("set_outer_position " + debug_string(position));
  if (const auto* p = std::get_if<PhysicalPosition>(&position)) {
    position_ = *p;
  } else {
    const auto& l = std::get<LogicalPosition>(position);
    position_ = {round_i32(l.x * scale_), round_i32(l.y * scale_)};
  }
}

void FakeWindow::set_inner_size(const LogicalSize& size) {
  record("set_inner_size " + debug_string(Size(size)));
  inner_ = {round_u32(size.width * scale_), round_u32(size.height * scale_)};
}

void FakeWindow::show() {
  record("show");
  visible_ = true;
}

void FakeWindow::hide() {
  record("hide");
  visible_ = false;
}

void FakeWindow::focus() { record("focus"); }

void FakeWindow::set_theme(std::optional<Theme> theme) {
  record("set_theme " + theme_name(theme));
  theme_ = theme;
}

void FakeWindow::set_resizable(bool resizable) {
  record(fmt::format("set_resizable {}", resizable));
  resizable_ = resizable;
}

void FakeWindow::start_drag() { record("start_drag"); }

// ---- webview

FakeWebview::FakeWebview(FakeBackend& backend, NativeWindowId window, WebviewAttributes attributes)
    : backend_(backend),
      window_(window),
      attributes_(std::move(attributes)),
      location_(attributes_.html ? "about:blank" : attributes_.url) {}

void FakeWebview::evaluate_script(std::string script) {
  backend_.record(fmt::format("webview {} eval {}", window_, script));
  // The script is kept even when an error is about to be reported for it, so the list shows what
  // was asked for, not what succeeded.
  scripts_.push_back(std::move(script));
  if (next_error_) {
    // The error is taken out and cleared before the handler runs, so a handler that evaluates
    // another script does not meet the same error again. Without a handler it is still used up.
    std::string error = std::move(*next_error_);
    next_error_.reset();
    if (attributes_.script_error_handler) attributes_.script_error_handler(std::move(error));
  }
}

void FakeWebview::open_devtools() {
  backend_.record(fmt::format("webview {} open_devtools", window_));
  devtools_open_ = true;
}

void FakeWebview::close_devtools() {
  backend_.record(fmt::format("webview {} close_devtools", window_));
  devtools_open_ = false;
}

// Posts as the top-level document, under the address it has now. The two-argument form lets the
// caller choose the address, for example an empty one for a message without a known sender.
void FakeWebview::post_message(const std::string& text) { post_message(text, location_); }

void FakeWebview::post_message(const std::string& text, const std::string& document_url) {
  if (attributes_.ipc_handler) attributes_.ipc_handler(PageMessage{text, document_url});
}

// Follows the order of a real navigation: ask, then move, then announce. A refusal returns false
// with the address unchanged and no commit reported; without a navigation handler everything is
// allowed.
bool FakeWebview::navigate(const std::string& url) {
  bool allowed = attributes_.navigation_handler ? attributes_.navigation_handler(url) : true;
  if (!allowed) return false;
  // Set before the commit handler runs, so a message posted from inside that handler already
  // carries the new address.
  location_ = url;
  if (attributes_.commit_handler) attributes_.commit_handler(location_);
  return true;
}

// Plays a page's request and returns the answer only if the handler gave it before returning. An
// unknown scheme and a handler that has not answered yet both give nullopt.
std::optional<SchemeResponse> FakeWebview::request(SchemeRequest request) {
  auto colon = request.uri.find(':');
  std::string scheme = request.uri.substr(0, colon);
  for (const auto& [name, handler] : attributes_.custom_protocols) {
    if (name != scheme) continue;
    auto slot = std::make_shared<std::optional<SchemeResponse>>();
    handler(std::move(request), std::make_shared<Responder>(slot));
    return *slot;
  }
  return std::nullopt;
}

// ---- tray

FakeTray::FakeTray(FakeBackend& backend, TrayAttributes attributes)
    : backend_(backend), attributes_(std::move(attributes)) {}

// The backend keeps only a plain pointer to the tray, which the caller owns, so the tray has to
// report its end while the backend still exists.
FakeTray::~FakeTray() { backend_.forget_tray(this); }

base_error::Result<void, Error> FakeTray::set_visible(bool visible) {
  backend_.record(fmt::format("tray set_visible {}", visible));
  // One pending error serves both `set_visible` and `set_icon`: whichever is called first consumes
  // it, logs its call and leaves the tray's state as it was.
  if (next_error_) {
    Error e{std::move(*next_error_)};
    next_error_.reset();
    return std::unexpected(std::move(e));
  }
  visible_ = visible;
  return {};
}

base_error::Result<void, Error> FakeTray::set_icon(const Icon& icon) {
  backend_.record(fmt::format("tray set_icon {}x{}", icon.width, icon.height));
  if (next_error_) {
    Error e{std::move(*next_error_)};
    next_error_.reset();
    return std::unexpected(std::move(e));
  }
  attributes_.icon = icon;
  return {};
}

void FakeTray::set_icon_as_template(bool is_template) {
  backend_.record(fmt::format("tray set_icon_as_template {}", is_template));
  attributes_.icon_is_template = is_template;
}

void FakeTray::set_menu(const Menu& menu) {
  backend_.record("tray set_menu " + describe(menu));
  attributes_.menu = menu;
}

// ---- backend

class FakeBackend::FakeWaker final : public Waker {
 public:
  explicit FakeWaker(FakeBackend* backend) : backend_(backend) {}
  void wake() override {
    // Held across the whole call, so the backend cannot finish its destruction while a wake is
    // using it. The locks are taken in the order waker, then backend.
    std::lock_guard lock(mutex_);
    if (backend_) backend_->wake_from_proxy();
  }
  void detach() {
    std::lock_guard lock(mutex_);
    backend_ = nullptr;
  }

 private:
  std::mutex mutex_;
  FakeBackend* backend_;
};

FakeBackend::FakeBackend(std::shared_ptr<platform_async::Clock> clock)
    : clock_(std::move(clock)), waker_(std::make_shared<FakeWaker>(this)) {
  monitors_.push_back(Monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0});
}

// Waits for a wake in progress; later wakes on a surviving waker do nothing.
FakeBackend::~FakeBackend() { waker_->detach(); }

void FakeBackend::wake_from_proxy() {
  {
    std::lock_guard lock(mutex_);
    // A flag, not a count: several wakes before the next delivery give a single `on_wake`, so the
    // receiver has to drain whatever it was woken for.
    woken_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<Waker> FakeBackend::waker() { return waker_; }

// Delivers until nothing is ready, without sleeping. Each round picks one thing in a fixed order:
// native events, then a wake, then a due resume; tasks deferred with no event pending run by
// themselves. Returns whether anything ran.
bool FakeBackend::deliver_pending(LoopSink& sink) {
  bool delivered = false;
  bool resumed = false;  // at most one resume per call, so that Poll cannot keep it going
  for (;;) {
    std::optional<NativeEvent> event;
    bool wake = false;
    std::optional<StartCause> resume;
    {
      std::lock_guard lock(mutex_);
      // Checked before each round, so events queued behind an exit request stay undelivered.
      // Deferred tasks of the current round still run, because the inner loop below does not look
      // at the exit flag.
      if (exit_) return delivered;
      if (!native_.empty()) {
        event = std::move(native_.front());
        native_.pop_front();
      } else if (woken_) {
        woken_ = false;
        wake = true;
      } else if (!resumed && resume_ && clock_->now() >= resume_->at && deferred_.empty()) {
        resume = resume_->cause;
        // A resume fires once; the sink must call `resume_at` again for another. One armed during
        // this call waits for the next call even if it is already due.
        resume_.reset();
        resumed = true;
      } else if (deferred_.empty()) {
        return delivered;
      }
    }
    delivered = true;
    if (event) {
      sink.on_native(std::move(*event));
    } else if (wake) {
      sink.on_wake();
    } else if (resume) {
      sink.on_resume(*resume);
    }
    // Deferred work runs after the event that queued it, as on the real loop.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (deferred_.empty()) break;
        task = std::move(deferred_.front());
        deferred_.pop_front();
      }
      // Runs unlocked, so a task may defer another, which this same inner loop then runs.
      task();
    }
  }
}

int FakeBackend::run(LoopSink& sink) {
  // Sent directly, before anything queued earlier; `pump` does not send it.
  sink.on_native(NewEvents{StartCause::Init});
  for (;;) {
    deliver_pending(sink);
    std::unique_lock lock(mutex_);
    if (exit_) return exit_code_;
    // Evaluated with the mutex held, so work queued between `deliver_pending` and the wait is
    // noticed at once rather than slept through.
    auto ready = [&] { return exit_ || woken_ || !native_.empty() || !deferred_.empty(); };
    if (resume_) {
      // Until the instant, unless an event comes first; deliver_pending then fires it.
      clock_->wait_until(cv_, lock, resume_->at, ready);
    } else {
      cv_.wait(lock, ready);
    }
    if (exit_) return exit_code_;
  }
}

void FakeBackend::resume_at(std::optional<Resume> resume) {
  if (!resume) {
    record("resume_at none");
  } else if (resume->cause == StartCause::Poll) {
    record("resume_at poll");
  } else {
    // Logged relative to the clock's present time and cut to whole milliseconds: an instant 1.9 ms
    // ahead reads `+1ms`.
    auto in = std::chrono::duration_cast<std::chrono::milliseconds>(resume->at - clock_->now());
    record(fmt::format("resume_at +{}ms", in.count()));
  }
  {
    std::lock_guard lock(mutex_);
    resume_ = resume;
  }
  cv_.notify_all();
}

void FakeBackend::pump(LoopSink& sink) { deliver_pending(sink); }

void FakeBackend::request_exit(int code) {
  // `record` takes the mutex itself, so it has to come before the lock below.
  record(fmt::format("request_exit {}", code));
  {
    std::lock_guard lock(mutex_);
    // The first exit code stands: after `request_exit(0)`, a `request_exit(3)` is logged but the
    // loop still returns 0.
    if (exit_) return;
    exit_ = true;
    exit_code_ = code;
  }
  cv_.notify_all();
}

bool FakeBackend::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_;
}

int FakeBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeBackend::defer(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    deferred_.push_back(std::move(task));
  }
  cv_.notify_all();
}

std::optional<std::string> FakeBackend::try_recv_menu_event() {
  std::lock_guard lock(mutex_);
  if (menu_events_.empty()) return std::nullopt;
  std::string id = std::move(menu_events_.front());
  menu_events_.pop_front();
  return id;
}

base_error::Result<std::shared_ptr<Window>, Error> FakeBackend::create_window(
    const WindowAttributes& attributes) {
  // The pending error is shared by `create_window`, `create_webview` and `create_tray`; the next
  // creation of any kind consumes it. Failing before the id is taken means that a failed window
  // uses up no id.
  if (next_create_error_) {
    Error e{std::move(*next_create_error_)};
    next_create_error_.reset();
    record("create_window failed: " + e.text);
    return std::unexpected(std::move(e));
  }
  NativeWindowId id = next_id_++;
  record(fmt::format("create_window {} {}", id, describe(attributes)));
  auto window = std::make_shared<FakeWindow>(*this, id, attributes);
  windows_[id] = window;
  return window;
}

base_error::Result<std::shared_ptr<Webview>, Error> FakeBackend::create_webview(
    Window& window, WebviewAttributes attributes) {
  if (next_create_error_) {
    Error e{std::move(*next_create_error_)};
    next_create_error_.reset();
    record("create_webview failed: " + e.text);
    return std::unexpected(std::move(e));
  }
  std::string schemes;
  for (const auto& [name, handler] : attributes.custom_protocols)
    schemes += (schemes.empty() ? "" : ",") + name;
  record(fmt::format(
      "create_webview {} url={}{} data_directory={} schemes=[{}] devtools={} transparent={} "
      "accept_first_mouse={}",
      window.id(), attributes.url,
      attributes.html ? fmt::format(" html=({} bytes)", attributes.html->size()) : "",
      attributes.data_directory ? attributes.data_directory->string() : "none", schemes,
      attributes.devtools, attributes.transparent, attributes.accept_first_mouse));
  auto webview = std::make_shared<FakeWebview>(*this, window.id(), std::move(attributes));
  // Keyed by the window's id, so a second webview in the same window replaces the first in
  // lookups.
  webviews_[window.id()] = webview;
  return webview;
}

std::vector<Monitor> FakeBackend::monitors() { return monitors_; }

std::optional<Monitor> FakeBackend::primary_monitor() {
  // An index outside the list means that there is no primary monitor, which also covers an empty
  // list.
  if (primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[primary_];
}

void FakeBackend::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
  monitors_ = std::move(monitors);
  primary_ = primary;
}

base_error::Result<std::unique_ptr<Tray>, Error> FakeBackend::create_tray(
    TrayAttributes attributes) {
  if (next_create_error_) {
    Error e{std::move(*next_create_error_)};
    next_create_error_.reset();
    record("create_tray failed: " + e.text);
    return std::unexpected(std::move(e));
  }
  record(fmt::format(
      "create_tray icon={}x{} template={} menu_on_left_click={} tooltip={} title={} menu={}",
      attributes.icon.width, attributes.icon.height, attributes.icon_is_template,
      attributes.menu_on_left_click, attributes.tooltip.value_or("none"),
      attributes.title.value_or("none"), describe(attributes.menu)));
  auto tray = std::make_unique<FakeTray>(*this, std::move(attributes));
  tray_ = tray.get();
  return tray;
}

void FakeBackend::set_menu_bar(const Menu& menu) {
  record("set_menu_bar " + describe(menu));
  menu_bar_ = menu;
}

// Returns the prepared answer at once, whatever buttons the dialog offers.
DialogAnswer FakeBackend::show_modal_dialog(const MessageDialog& dialog) {
  record("dialog modal " + describe(dialog));
  return modal_answer_;
}

void FakeBackend::show_dialog(const MessageDialog& dialog,
                              std::function<void(DialogAnswer)> on_answer) {
  record("dialog async " + describe(dialog));
  dialog_answers_.push_back(std::move(on_answer));
}

bool FakeBackend::answer_dialog(DialogAnswer answer) {
  if (dialog_answers_.empty()) return false;
  auto on_answer = std::move(dialog_answers_.front());
  // Removed before the callback runs, so the callback may show a new dialog, which joins the end
  // of the queue. Answers go to the oldest dialog first.
  dialog_answers_.pop_front();
  on_answer(answer);
  return true;
}

void FakeBackend::set_activation_policy(ActivationPolicy policy) {
  record(fmt::format("set_activation_policy {}",
                     policy == ActivationPolicy::Regular ? "Regular" : "Accessory"));
}

std::vector<std::string> FakeBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeBackend::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeBackend::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

void FakeBackend::inject(NativeEvent event) {
  {
    std::lock_guard lock(mutex_);
    native_.push_back(std::move(event));
  }
  cv_.notify_all();
}

void FakeBackend::choose_menu_item(std::string id) {
  {
    std::lock_guard lock(mutex_);
    menu_events_.push_back(std::move(id));
    // The id and the wake are set under one lock, so when `on_wake` runs the id is already there
    // for `try_recv_menu_event`.
    woken_ = true;
  }
  cv_.notify_all();
}

FakeWindow* FakeBackend::window(NativeWindowId id) const {
  auto it = windows_.find(id);
  if (it == windows_.end()) return nullptr;
  // The map does not keep windows alive: once the owner drops one, this gives null. The returned
  // pointer is valid only while that owner holds the window.
  return it->second.lock().get();
}

FakeWebview* FakeBackend::webview(NativeWindowId id) const {
  auto it = webviews_.find(id);
  if (it == webviews_.end()) return nullptr;
  return it->second.lock().get();
}

}  // namespace platform_windowing::fake
