// The values of the windowing layer: positions and sizes, monitors, window, webview, menu,
// tray and dialog descriptions, the native events a loop delivers and its control flow.
//
// Plain records only; nothing here touches a display, so any layer may include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base_error/error.hpp"

namespace platform_windowing {

// A failure of the windowing layer, with the toolkit's own text.
struct Error : base_error::StdError {
  explicit Error(std::string text) : text(std::move(text)) {}

  std::string text;
  std::string display() const override { return text; }
  // Error("cannot open the X11 display")
  std::string debug() const override;
};

// Device pixels of the global display space (origin: top-left corner of the primary
// monitor, y growing downwards).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
// Device-independent points of the same space.
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

// A scale factor must be positive, finite and normal; anything else is a broken invariant.
bool valid_scale_factor(double scale);
// Physical values are divided by `scale`; logical values are returned unchanged. `scale`
// must be valid (checked: an invalid one stops the process).
LogicalPosition to_logical(const Position& position, double scale);
LogicalSize to_logical(const Size& size, double scale);

// "PhysicalPosition { x: 1, y: 2 }", "LogicalSize { width: 1.5, height: 2.0 }", ...
std::string debug_string(const Position& position);
std::string debug_string(const Size& size);

enum class Theme { Dark, Light };

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// 8-bit RGBA pixels, row by row.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The toolkit's id of a native window, unique in the process.
using NativeWindowId = std::uint64_t;

struct WindowAttributes {
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  // A window the window manager does not manage and that never takes the keyboard focus
  // (on X11 an override-redirect window): it appears exactly where it is put.
  bool popup = false;
  // Placed in the middle of the screen when first shown.
  bool centered = false;
  // The user moves the window by pressing the primary button anywhere on it, its content
  // (a webview) included, and dragging: for windows without a title bar and without controls.
  bool movable_by_background = false;
  std::optional<Icon> icon;
  // None follows the system's appearance.
  std::optional<Theme> theme;
};

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// One request to a custom URL scheme, with what the page sent.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<Header> headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<Header> headers;
  std::string body;
};

// Answers one scheme request, once, from any thread. Dropping it unanswered answers with
// an error, so the page never waits for ever.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
};

// Called on the main thread for every request of its scheme; may answer later.
using SchemeHandler = std::function<void(SchemeRequest, std::shared_ptr<SchemeResponder>)>;

// One message of a page: the text, unchanged, and the address of the document that posted
// it. Only a window's top-level document has the page's channel, `window.ipc.postMessage`:
// what comes through it names that document's address as it stood at the post (a page that
// has navigated away names its new one). A message that came another way (a frame, or a
// script that reached the toolkit's handler itself) has no known sender: `document_url` is
// then empty.
struct PageMessage {
  std::string text;
  std::string document_url;
  bool operator==(const PageMessage&) const = default;
};

struct WebviewAttributes {
  // The first page.
  std::string url;
  // A page given as HTML text, loaded in place of `url` (the page's address is then
  // about:blank).
  std::optional<std::string> html;
  // Where the webview's web context keeps its data; none keeps it in memory.
  std::optional<std::filesystem::path> data_directory;
  // Runs in the main frame at document start, before the page's own scripts.
  std::string initialization_script;
  // Every message of the page (main thread).
  std::function<void(PageMessage)> ipc_handler;
  // Asked before every navigation of the main frame with the URL text; false refuses it.
  std::function<bool(const std::string&)> navigation_handler;
  // Told the address of each document that the main frame commits (main thread): from then
  // on it is the page the window shows, and the one before it is gone. A refused or failed
  // navigation commits nothing, nor does one within the document (a fragment, a history
  // entry that the page pushed).
  std::function<void(const std::string&)> commit_handler;
  // Custom schemes, registered secure and CORS-enabled, in this order.
  std::vector<std::pair<std::string, SchemeHandler>> custom_protocols;
  // Told the error text of a script that failed to evaluate (main thread).
  std::function<void(std::string)> script_error_handler;
  bool devtools = false;
  bool transparent = false;
  bool accept_first_mouse = false;
};

enum class PredefinedItem { Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };

struct MenuItem;

struct Submenu {
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuItem {
  // An item of our own: choosing it sends `id` on the menu-event channel.
  struct Plain {
    std::string text;
    std::string id;
    bool enabled = true;
    // "super+r", "shift+super+[": modifiers and one key joined by "+".
    std::optional<std::string> accelerator;
    // Drawn before the text.
    std::optional<Icon> icon;
  };
  // An item whose action the toolkit performs on the focused view itself.
  struct Predefined {
    PredefinedItem kind = PredefinedItem::Undo;
    std::string text;
  };
  struct Separator {};

  std::variant<Plain, Predefined, Separator, Submenu> value;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayAttributes {
  Icon icon;
  // Drawn in the panel's own colours.
  bool icon_is_template = false;
  Menu menu;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
};

enum class DialogLevel { Info, Warning, Error };
enum class DialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class DialogAnswer { Ok, Cancel, Yes, No, Closed };

struct MessageDialog {
  std::string title;
  std::string description;
  DialogLevel level = DialogLevel::Info;
  DialogButtons buttons = DialogButtons::Ok;
  // Attached to this window when given.
  std::optional<NativeWindowId> parent;
};

// Whether the application shows up as an ordinary application (regular) or only through
// its windows and tray icon (accessory).
enum class ActivationPolicy { Regular, Accessory };

// Native events, delivered on the main thread.
enum class StartCause { Init, WaitCancelled, ResumeTimeReached, Poll };
struct NewEvents {
  StartCause cause = StartCause::Init;
};
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, ThemeChanged, Resized, Moved, Destroyed };
  NativeWindowId window = 0;
  Kind kind = Kind::CloseRequested;
  bool focused = false;        // Focused: gained (true) or lost the focus
  Theme theme = Theme::Light;  // ThemeChanged: the new appearance
};
// The system asked the running application to open these URLs.
struct OpenUrls {
  std::vector<std::string> urls;
};
struct MainEventsCleared {};
struct LoopDestroyed {};
// The process was asked to stop (SIGTERM or SIGINT).
struct StopSignal {
  int signal = 0;
};
using NativeEvent =
    std::variant<NewEvents, WindowEvent, OpenUrls, MainEventsCleared, LoopDestroyed, StopSignal>;

// "NewEvents { cause: Init }", "WindowEvent { window: 3, event: Focused(true) }", ...
std::string debug_string(const NativeEvent& event);

// What the loop does after a call of its handler. Every call starts from Wait, and the value
// the latest call left decides what happens when no event is pending: Wait sleeps until one
// comes; Poll starts a new round at once (`NewEvents { Poll }`); WaitUntil starts one at that
// instant (`NewEvents { ResumeTimeReached }`) unless an event comes first. Exit ends the loop
// after the current call and is final.
struct ControlFlow {
  enum class Kind { Poll, Wait, WaitUntil, Exit };
  Kind kind = Kind::Wait;
  std::int32_t exit_code = 0;
  std::chrono::steady_clock::time_point until{};

  static ControlFlow poll() { return {Kind::Poll}; }
  static ControlFlow wait() { return {}; }
  static ControlFlow wait_until(std::chrono::steady_clock::time_point t) {
    return {Kind::WaitUntil, 0, t};
  }
  static ControlFlow exit(std::int32_t code) { return {Kind::Exit, code}; }
  bool operator==(const ControlFlow&) const = default;
};
// "Wait", "Poll", "WaitUntil", "ExitWithCode(0)".
std::string debug_string(const ControlFlow& flow);

}  // namespace platform_windowing
