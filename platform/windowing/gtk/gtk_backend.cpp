// The GTK 3 + WebKitGTK 4.1 + ayatana-appindicator backend of the windowing layer.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform_windowing/gtk.hpp"

namespace platform_windowing::gtk {

namespace {

// Runs windows, webviews, a tray icon and dialogs on one GLib main loop and reports what happens
// to a LoopSink. Native callbacks go through the backend, which hands them to the sink while a
// loop is active. Work from other threads is posted to the main loop as one-shot idle tasks. A
// small mutex-guarded core holds the sink, the pending wake-up and the queued menu choices, and
// can outlive the backend. GTK must be initialised before a backend is built, and windows must
// exist before their webviews.
class GtkBackend;

// ---- helpers

template <class F>
void run_on_main(F f) {
  // The callable moves to the heap because the idle source runs after this call has returned; the
  // destroy notify below frees it, even if the source is dropped before it runs. std::function
  // needs a copyable callable, so a lambda that captures a unique_ptr does not compile here.
  auto* task = new std::function<void()>(std::move(f));
  // GLib lets any thread add an idle source to the default context, which is how other threads
  // reach the GTK thread. The priority is that of ordinary events, not the lower idle default, so
  // a busy window does not hold the task back.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The toolkit's accessible list of top-level windows connects a "destroy" handler to a
// window each time the window is shown, and leaves it connected when the window hides and
// leaves the list. A window shown and hidden at every keystroke (the autocomplete window)
// gathers thousands of them, and every later hide scans them all: hidden, the window is off
// the list and none of them is needed (the next show connects its own).
void drop_toplevel_destroy_handlers(GtkWidget* widget) {
  // Matching by signal and user data, and not by callback, picks the handlers whose data is the
  // accessibility root. Other "destroy" handlers on the window stay connected.
  static const guint destroy = g_signal_lookup("destroy", GTK_TYPE_WIDGET);
  g_signal_handlers_disconnect_matched(
      widget, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), destroy, 0,
      nullptr, nullptr, atk_get_root());
}

// Returns a new reference that the caller must drop, or null when a side is zero or the pixel data
// has the wrong length. A 32x32 icon must bring exactly 32 * 32 * 4 = 4096 bytes. Widening to
// size_t before multiplying keeps a large width and height from wrapping in 32 bits and passing
// the test.
GdkPixbuf* pixbuf_from(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon living on. The pixbuf
  // holds its own reference to the bytes, so ours can go at once.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// A menu item with its text and, when given, an image before it. The indicator's menu
// exporter sends the image of an image menu item with the item, so the panel draws it.
GtkWidget* menu_item_with_icon(const std::string& text, const std::optional<Icon>& icon) {
  // An icon whose pixels do not fit its size counts as no icon: the item still appears, with its
  // text alone.
  GdkPixbuf* pixbuf = icon ? pixbuf_from(*icon) : nullptr;
  if (!pixbuf) return gtk_menu_item_new_with_label(text.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* widget = gtk_image_menu_item_new_with_label(text.c_str());
  GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget), image);
  // Without this, the user's setting for images in menus decides whether the icon is drawn.
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
  return widget;
}

// With no theme given, the property is reset, not set to light: that drops the application's
// override and lets the desktop's own preference count again. A call made for one window changes
// the look of the others too.
void apply_theme(std::optional<Theme> theme) {
  // GTK keeps the preference per application, not per window.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!theme) {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 *theme == Theme::Dark ? TRUE : FALSE, nullptr);
  }
}

// GDK gives monitor geometry in logical pixels, while Monitor holds physical ones, so position and
// size are multiplied by the whole-number scale. At scale 2, a 1920x1080 area at x = 1920 becomes
// 3840x2160 at x = 3840.
Monitor monitor_from(GdkMonitor* m, int index) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  Monitor out;
  // The model can be null; the index then gives a name such as "monitor-1".
  out.name = model ? model : "monitor-" + std::to_string(index);
  out.position = {r.x * scale, r.y * scale};
  out.size = {static_cast<std::uint32_t>(r.width * scale),
              static_cast<std::uint32_t>(r.height * scale)};
  out.scale_factor = scale;
  return out;
}

// "super+[" and the like: "super" is the Control key here, as Command is on a Mac.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  // Both results are reset first, and mods may be partly filled when parsing fails, so callers may
  // use them only after true. "super+shift+[" passes through the loop three times: it adds
  // Control, adds Shift, then takes the bracket as the key and returns true.
  key = 0;
  mods = GdkModifierType(0);
  std::size_t start = 0;
  // The test is <= so that text ending in '+' gets one more pass. For "super+" the start is then
  // 6, the size of the text, the last part is empty, no key has that name, and the result is
  // false.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == start && end != std::string::npos && end + 1 == text.size())
      end = std::string::npos;  // "super++"
    std::string part =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lower = part;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (end == std::string::npos) {
      // GDK looks keys up by their keysym names, where a bracket is "bracketleft" and not "[", so
      // the two brackets are mapped by hand. Other keys must come under such a name, for example
      // "a" or "comma".
      if (lower == "[")
        key = GDK_KEY_bracketleft;
      else if (lower == "]")
        key = GDK_KEY_bracketright;
      else
        key = gdk_keyval_from_name(lower.c_str());
      return key != 0 && key != GDK_KEY_VoidSymbol;
    }
    // Parts before the last are taken as modifiers. One that matches none of these names adds
    // nothing, and parsing goes on.
    if (lower == "super" || lower == "cmd" || lower == "command" || lower == "ctrl" ||
        lower == "control") {
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    } else if (lower == "shift") {
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    } else if (lower == "alt" || lower == "option") {
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    }
    start = end + 1;
  }
  return false;
}

// ---- the loop core, shared with the waker (which may outlive the backend)

struct LoopCore {
  std::mutex mutex;
  // Cleared under the mutex when the backend is destroyed. A waker still held elsewhere then finds
  // it false and does nothing.
  bool alive = true;
  // True from the first wake() until a sink takes it. While it is set, further calls post nothing,
  // so a burst of wake-ups becomes one on_wake().
  bool wake_pending = false;
  // Set for the length of a run() or pump(). Writes take the mutex because other code reads it
  // under the lock, while main-thread code may read it without.
  LoopSink* sink = nullptr;  // main thread only
  // Ids of chosen menu items and pressed accelerators, oldest first, until try_recv_menu_event()
  // takes them.
  std::deque<std::string> menu_events;
};

// Lets any thread wake the loop. It holds the shared core and not the backend, so it may be kept
// and called after the backend has gone.
class GtkWaker final : public Waker {
 public:
  explicit GtkWaker(std::shared_ptr<LoopCore> core) : core_(std::move(core)) {}
  void wake() override {
    {
      std::lock_guard lock(core_->mutex);
      // Three calls before the main loop gets to the first one end in one posted task and one
      // on_wake(). The sink must therefore look for all its waiting work, not for one item per
      // wake-up.
      if (!core_->alive || core_->wake_pending) return;
      core_->wake_pending = true;
    }
    // The task takes its own share of the core, so it can still run when both the waker and the
    // backend are gone by then.
    auto core = core_;
    run_on_main([core] { deliver(*core); });
  }

  // Main thread: hand the wake-up to the loop when one runs; otherwise keep it pending.
  static void deliver(LoopCore& core) {
    {
      std::lock_guard lock(core.mutex);
      // With no sink the flag stays set, and later wake() calls post nothing more. That loses no
      // wake-up, because run() and pump() both call deliver() as soon as they have set their sink.
      if (!core.alive || !core.sink || !core.wake_pending) return;
      // Cleared before on_wake(), so that a wake() made while the sink is working posts a fresh
      // delivery. The lock ends here too: the sink may call wake() or try_recv_menu_event(), which
      // take the same non-recursive mutex.
      core.wake_pending = false;
    }
    core.sink->on_wake();
  }

 private:
  std::shared_ptr<LoopCore> core_;
};

// ---- window

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkBackend& backend, NativeWindowId id, const WindowAttributes& attributes);
  ~GtkWindowImpl() override;

  NativeWindowId id() const override { return id_; }
  double scale_factor() const override { return gtk_widget_get_scale_factor(widget()); }
  // GTK positions are logical, so they are scaled up for the caller: (100, 50) at scale 2 is
  // returned as (200, 100). set_outer_position() goes the other way through to_logical().
  base_error::Result<PhysicalPosition, Error> outer_position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int s = gtk_widget_get_scale_factor(widget());
    return PhysicalPosition{x * s, y * s};
  }
  PhysicalSize inner_size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int s = gtk_widget_get_scale_factor(widget());
    return {static_cast<std::uint32_t>(std::max(w, 0) * s),
            static_cast<std::uint32_t>(std::max(h, 0) * s)};
  }
  void set_outer_position(const Position& position) override {
    auto l = to_logical(position, scale_factor());
    // Kept in logical pixels so that show() can ask for it again when the window is a popup.
    requested_ = std::pair{static_cast<int>(std::lround(l.x)), static_cast<int>(std::lround(l.y))};
    gtk_window_move(window_, requested_->first, requested_->second);
    // Sends the buffered X requests now; otherwise they wait until the main loop next flushes the
    // connection.
    gdk_display_flush(gtk_widget_get_display(widget()));
  }
  void set_inner_size(const LogicalSize& size) override {
    // GTK accepts only positive sizes, so a size that rounds to zero or below becomes 1.
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    requested_size_ = std::pair{w, h};
    gtk_window_resize(window_, w, h);
    gdk_display_flush(gtk_widget_get_display(widget()));
  }
  bool is_visible() const override { return gtk_widget_get_visible(widget()); }
  bool is_minimized() const override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_fullscreen() const override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  void show() override {
    gtk_widget_show_all(widget());
    // Presenting asks the window manager for focus, which a popup must not take from the window
    // the user is typing in.
    if (!popup_) gtk_window_present(window_);
    // GTK can forget a position or size given to an unmapped popup (it stayed 1x1 now and
    // then); mapped, it moves and resizes at once.
    if (popup_ && requested_) gtk_window_move(window_, requested_->first, requested_->second);
    if (popup_ && requested_size_)
      gtk_window_resize(window_, requested_size_->first, requested_size_->second);
    gdk_display_flush(gtk_widget_get_display(widget()));
  }
  void hide() override {
    gtk_widget_hide(widget());
    drop_toplevel_destroy_handlers(widget());
  }
  void focus() override {
    GdkWindow* gdk = gtk_widget_get_window(widget());
    // Window managers may refuse focus to a request with an old or missing timestamp. This call
    // often comes outside any input event, so a fresh time is fetched from the X server, at the
    // cost of a round trip.
    guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window_, time);
  }
  void set_theme(std::optional<Theme> theme) override { apply_theme(theme); }
  void set_resizable(bool resizable) override {
    // A popup cannot be resized by the user anyway; GTK would size it to its content.
    if (!popup_) gtk_window_set_resizable(window_, resizable);
  }
  std::optional<Monitor> current_monitor() const override {
    GdkWindow* gdk = gtk_widget_get_window(widget());
    GdkDisplay* display = gtk_widget_get_display(widget());
    GdkMonitor* m =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return monitor_from(m, 0);
  }
  void start_drag() override {
    // The event is a copy that must be freed here. During a button press it supplies the button,
    // root position and time the window manager wants. Outside an event, the move starts with
    // button 1 at the pointer's present position.
    GdkEvent* current = gtk_get_current_event();
    int button = 1;
    gint x = 0, y = 0;
    guint32 time = GDK_CURRENT_TIME;
    if (current) {
      guint b = 0;
      if (gdk_event_get_button(current, &b)) button = static_cast<int>(b);
      gdouble rx = 0, ry = 0;
      if (gdk_event_get_root_coords(current, &rx, &ry)) {
        x = static_cast<gint>(rx);
        y = static_cast<gint>(ry);
      }
      time = gdk_event_get_time(current);
      gdk_event_free(current);
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget()));
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    }
    gtk_window_begin_move_drag(window_, button, x, y, time);
  }

  GtkWidget* widget() const { return GTK_WIDGET(window_); }
  GtkWindow* gtk_window() const { return window_; }
  bool decorated() const { return !popup_ && gtk_window_get_decorated(window_); }
  bool movable_by_background() const { return movable_by_background_; }

 private:
  GdkWindowState state() const {
    GdkWindow* gdk = gtk_widget_get_window(widget());
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  }

  GtkBackend& backend_;
  NativeWindowId id_;
  GtkWindow* window_;
  bool popup_;
  bool movable_by_background_;
  // The last size and position asked for after construction, in logical pixels. They are empty
  // until the first request, and show() then leaves a popup as GTK placed it.
  std::optional<std::pair<int, int>> requested_size_;
  std::optional<std::pair<int, int>> requested_;
};

// ---- webview

class GtkWebviewImpl;

// Carries one answer back to WebKit. The first respond() wins; if the last owner lets go without
// answering, the destructor fails the request, so the page gets an error and does not wait for
// ever. Both paths finish on the main thread, so a handler may keep this object and answer from
// another one.
class Responder final : public SchemeResponder {
 public:
  explicit Responder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~Responder() override {
    // The exchange is atomic, so of several calls to respond() and this destructor one alone goes
    // on. That one also posts the single task that drops the reference taken in the constructor.
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    run_on_main([request] {
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the scheme handler gave no answer");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }

  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    request_ = nullptr;
    // The response moves into the task, so respond() returns at once and the caller need not keep
    // the body alive. g_bytes_new then copies the body, and the stream and WebKit hold references
    // of their own past the unrefs below.
    run_on_main([request, response = std::move(response)] {
      GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* r =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
      webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
      webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& h : response.headers)
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
      // The page's fetch reads the type from the header map alone: the response's own
      // content type does not reach it.
      if (!soup_message_headers_get_one(headers, "Content-Type")) {
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Copies the whole request, body included, into plain values, so the handler can work on it from
// any thread without touching WebKit objects. It runs on the main thread and reads the body with
// blocking calls.
SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    // Each header line gives an entry of its own, in order; lines that share a name are not
    // merged.
    while (soup_message_headers_iter_next(&iter, &name, &value))
      out.headers.push_back({name, value});
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      // Zero means the end and a negative count an error. Both stop the reading, so after an error
      // the body holds what had arrived until then.
      if (n <= 0) break;
      out.body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  return out;
}

// The page's message channel. Its handler is registered in a script world of its own, which
// page scripts cannot enter, and only the top-level document runs a script there: a frame
// inside the page (of whatever origin) finds no way to it. The page's
// `window.ipc.postMessage(text)` hands the text to that script through an event on its own
// document, which no frame of another origin can reach; the script posts it together with the
// document's address, read in its world, where page scripts cannot change what it sees.
// The handler every frame's own scripts see, `window.webkit.messageHandlers.ipc`, stays: what
// arrives there has no known sender, and goes on as such so that the refusal is logged.
constexpr const char* kChannelWorld = "page-channel";
// This name must agree with the one inside kChannelScript and with the detail of the
// "script-message-received::page-channel" signal. If one of them changes alone, messages from the
// page stop arriving without an error.
constexpr const char* kChannelHandler = "page-channel";
// Runs before the page's own scripts and keeps the document, dispatchEvent and CustomEvent it
// finds then, so a page that later replaces those globals does not change how messages are sent.
// String() turns any argument into text: posting the number 5 arrives as "5".
constexpr const char* kIpcShim =
    "(function () {"
    "var doc = document, dispatch = EventTarget.prototype.dispatchEvent, Post = CustomEvent;"
    "Object.defineProperty(window, 'ipc', {value: Object.freeze({postMessage: function (text) {"
    "dispatch.call(doc, new Post('page-channel-post', {detail: String(text)}));}}), "
    "enumerable: false, configurable: false, writable: false});})();";
// The two worlds share the document but not their JavaScript objects, so an event with a string in
// it is what can cross. The address is read for each message, so it follows changes the page makes
// through the history API.
constexpr const char* kChannelScript =
    "(function () {"
    "var channel = window.webkit.messageHandlers['page-channel'];"
    "document.addEventListener('page-channel-post', function (event) {"
    "if (typeof event.detail === 'string')"
    "  channel.postMessage([String(location.href), event.detail]);"
    "});})();";

// The [address, text] pair the channel's script posts; none for anything else.
std::optional<PageMessage> page_message(JSCValue* value) {
  if (!value || !jsc_value_is_array(value)) return std::nullopt;
  // Copies one element out as a string and drops its reference. An index past the end yields an
  // undefined value, which is not a string and so gives none; a one-element array is thereby
  // refused.
  auto text_at = [value](guint index) -> std::optional<std::string> {
    JSCValue* item = jsc_value_object_get_property_at_index(value, index);
    std::optional<std::string> out;
    if (item && jsc_value_is_string(item)) {
      char* text = jsc_value_to_string(item);
      if (text) out = std::string(text);
      g_free(text);
    }
    if (item) g_object_unref(item);
    return out;
  };
  auto url = text_at(0);
  auto text = text_at(1);
  if (!url || !text) return std::nullopt;
  // The script posts the address first, but PageMessage takes the text first, hence the swap.
  return PageMessage{std::move(*text), std::move(*url)};
}

// One web view with its own web context, placed inside a window of this backend. The constructor
// installs schemes, scripts and signal handlers and then starts the load. Scripts handed in before
// the first load has finished wait in a queue.
class GtkWebviewImpl final : public Webview {
 public:
  GtkWebviewImpl(GtkWindowImpl& window, WebviewAttributes attributes);
  ~GtkWebviewImpl() override {
    *alive_ = false;
    g_object_unref(context_);
  }

  void evaluate_script(std::string script) override {
    // Until the first document has finished loading, a script could run in the empty page that
    // precedes it and be lost, so it is queued. Later navigations do not set loaded_ back; scripts
    // then run at once.
    if (!loaded_) {
      queued_.push_back(std::move(script));
      return;
    }
    run(script);
  }
  void open_devtools() override {
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    devtools_open_ = true;
  }
  void close_devtools() override {
    webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
    devtools_open_ = false;
  }
  bool is_devtools_open() const override { return devtools_open_; }

 private:
  // What an evaluation's completion needs. The completion may come after the webview is destroyed,
  // so it gets a copy of the error handler and a share of the alive flag, and no pointer to the
  // webview.
  struct EvalData {
    std::shared_ptr<bool> alive;
    std::function<void(std::string)> on_error;
  };

  void run(const std::string& script) {
    auto* data = new EvalData{alive_, attributes_.script_error_handler};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          // Takes back ownership of what run() allocated, so it is freed on every way out, with or
          // without an error.
          std::unique_ptr<EvalData> data(static_cast<EvalData*>(user));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) {
            // A value that cannot be returned is no failure of the script.
            bool unsupported = g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                                               WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
            // alive is checked first: once the webview is gone, a late error is dropped and the
            // handler is not called.
            if (!unsupported && *data->alive && data->on_error) data->on_error(error->message);
            g_error_free(error);
          }
        },
        data);
  }

  void on_load_changed(WebKitLoadEvent event) {
    // Called for each committed document, not only the first, and for a commit that follows a
    // redirect with the address it ended at.
    if (event == WEBKIT_LOAD_COMMITTED && attributes_.commit_handler) {
      // Once committed, the view's address is the document's final one (after redirects).
      const char* uri = webkit_web_view_get_uri(view_);
      attributes_.commit_handler(uri ? uri : "");
      return;
    }
    // Only the first finish passes. It empties the queue in the order the scripts were given;
    // later finishes find loaded_ set and return.
    if (event != WEBKIT_LOAD_FINISHED || loaded_) return;
    loaded_ = true;
    auto queued = std::move(queued_);
    for (const auto& script : queued) run(script);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkWebviewImpl*>(self_ptr);
    // FALSE leaves the decision to WebKit's default. That covers new-window and response
    // decisions, and navigations when no handler was given.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        !self->attributes_.navigation_handler)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The handler returns true to allow the address. On false the decision is ignored, which
    // cancels the navigation, and TRUE tells WebKit that it has been dealt with.
    if (self->attributes_.navigation_handler(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  WebviewAttributes attributes_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  std::vector<std::string> queued_;
  bool devtools_open_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // WebKit is given a raw pointer to each handler. Holding them by unique_ptr keeps those
  // addresses fixed when the vector grows and moves its elements.
  std::vector<std::unique_ptr<SchemeHandler>> schemes_;
};

GtkWebviewImpl::GtkWebviewImpl(GtkWindowImpl& window, WebviewAttributes attributes)
    : attributes_(std::move(attributes)) {
  // With a directory, cookies, storage and cache live on disk below it, in "data" and "cache".
  // Without one the context is ephemeral and leaves nothing behind.
  if (attributes_.data_directory) {
    auto base = attributes_.data_directory->string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(),
                                        "base-cache-directory", (base + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new_ephemeral();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (auto& [name, handler] : attributes_.custom_protocols) {
    schemes_.push_back(std::make_unique<SchemeHandler>(handler));
    webkit_web_context_register_uri_scheme(
        context_, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          (*static_cast<SchemeHandler*>(data))(read_request(request),
                                               std::make_shared<Responder>(request));
        },
        schemes_.back().get(), nullptr);
    // Secure keeps resources of this scheme from being blocked as mixed content on an https page;
    // CORS-enabled lets pages of another origin request them under the usual CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* channel = webkit_user_script_new_for_world(
      kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, channel);
  webkit_user_script_unref(channel);
  // The order matters: the shim goes in first, so the initialization script can already use
  // window.ipc, and the shim still sees the untouched DOM functions. Both run in the top document
  // only. An empty initialization script is skipped.
  for (const char* source : {kIpcShim, attributes_.initialization_script.c_str()}) {
    if (!*source) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The signal is connected before the handler is registered below, as WebKit advises, so no
  // message can come in between and be missed.
  g_signal_connect(
      content, "script-message-received::page-channel",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkWebviewImpl*>(self_ptr);
        auto message = page_message(webkit_javascript_result_get_js_value(result));
        if (message && self->attributes_.ipc_handler)
          self->attributes_.ipc_handler(std::move(*message));
      }),
      this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kChannelHandler,
                                                                       kChannelWorld);
  g_signal_connect(
      content, "script-message-received::ipc",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkWebviewImpl*>(self_ptr);
        // Unlike page_message(), this converts any value to text, so a number or object posted
        // here still gets through to the handler, without an address.
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        PageMessage message;  // no document_url: the sender is unknown
        message.text = text ? text : "";
        g_free(text);
        if (self->attributes_.ipc_handler) self->attributes_.ipc_handler(std::move(message));
      }),
      this);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");

  // The context and content manager are construct-only properties, so they must be given while the
  // view is created and cannot be set afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, attributes_.devtools);
  // The page background is one half of transparency; the other is the RGBA visual that the window
  // constructor picks for a transparent window.
  if (attributes_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
                     static_cast<GtkWebviewImpl*>(self_ptr)->on_load_changed(event);
                   }),
                   this);
  // The user can close the inspector from its own window, without close_devtools(). This keeps
  // is_devtools_open() right in that case.
  g_signal_connect(webkit_web_view_get_inspector(view_), "closed",
                   G_CALLBACK(+[](WebKitWebInspector*, gpointer self_ptr) {
                     static_cast<GtkWebviewImpl*>(self_ptr)->devtools_open_ = false;
                   }),
                   this);
  if (window.movable_by_background()) {
    // A primary-button press anywhere on the page starts the window manager's move, before
    // the page sees it (such a window's page has no controls).
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* view, GdkEventButton* event, gpointer) -> gboolean {
                       // A double click also delivers a GDK_2BUTTON_PRESS event, which is left
                       // alone here; only a plain press of button 1 starts a move.
                       if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
                       GtkWidget* top = gtk_widget_get_toplevel(view);
                       if (!GTK_IS_WINDOW(top)) return FALSE;
                       gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(event->button),
                                                  static_cast<gint>(event->x_root),
                                                  static_cast<gint>(event->y_root), event->time);
                       return TRUE;
                     }),
                     nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window.gtk_window()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Loading comes last so that the schemes, scripts and signal handlers above are in place for the
  // first document. When html is given, url is not used.
  if (attributes_.html) {
    webkit_web_view_load_html(view_, attributes_.html->c_str(), nullptr);
  } else {
    webkit_web_view_load_uri(view_, attributes_.url.c_str());
  }
}

// ---- tray

class GtkTrayImpl final : public Tray {
 public:
  GtkTrayImpl(GtkBackend& backend, TrayAttributes attributes);
  ~GtkTrayImpl() override {
    if (indicator_) g_object_unref(indicator_);
    // The overload with an error code does not throw on a filesystem error, which matters in a
    // destructor. The folder goes after the indicator's reference has been dropped, and an empty
    // path means there is none to remove.
    std::error_code ec;
    if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
  }
  base_error::Result<void, Error> set_visible(bool visible) override {
    // Passive keeps the indicator registered with its icon and menu and just hides it, so showing
    // it again needs no rebuilding.
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  base_error::Result<void, Error> set_icon(const Icon& icon) override;
  void set_icon_as_template(bool) override {}  // the panel draws icons its own way
  void set_menu(const Menu& menu) override;

 private:
  GtkBackend& backend_;
  AppIndicator* indicator_ = nullptr;
  std::filesystem::path icon_dir_;
  int icon_serial_ = 0;
};

// ---- backend

class GtkBackend final : public Backend {
 public:
  // The stop signals are caught from the start: one that comes while the windows are built
  // waits for the loop.
  GtkBackend() : core_(std::make_shared<LoopCore>()), waker_(std::make_shared<GtkWaker>(core_)) {
    // GLib runs these callbacks from the main loop and not inside the signal handler itself, so
    // they may take locks and call the sink.
    term_source_ = g_unix_signal_add(SIGTERM, &GtkBackend::on_signal_term, this);
    int_source_ = g_unix_signal_add(SIGINT, &GtkBackend::on_signal_int, this);
  }
  ~GtkBackend() override {
    // The timer and both signal sources hold a raw pointer to this object, so they must be removed
    // before it goes. The core is then marked dead for wakers that live on.
    cancel_resume();
    g_source_remove(term_source_);
    g_source_remove(int_source_);
    std::lock_guard lock(core_->mutex);
    core_->alive = false;
    core_->sink = nullptr;
  }

  std::shared_ptr<Waker> waker() override { return waker_; }

  int run(LoopSink& sink) override {
    exit_requested_ = false;  // a loop may run again after an earlier one ended
    set_sink(&sink);
    sink.on_native(NewEvents{StartCause::Init});
    // A stop signal that came before the loop is handed over right after Init, so the sink has
    // been started when it sees it.
    if (pending_stop_) sink.on_native(StopSignal{*pending_stop_});
    GtkWaker::deliver(*core_);  // wake-ups that came before the loop
    // The sink may already have asked to exit during the calls above. loop_ was still null then,
    // so there was nothing to quit, and starting the loop now would leave it running after that
    // request.
    if (!exit_requested_) {
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    cancel_resume();
    set_sink(nullptr);
    return exit_code_;
  }

  // Handles what is ready and returns: FALSE keeps the iteration from waiting for new events. A
  // request to exit ends it early, even with events still waiting.
  void pump(LoopSink& sink) override {
    set_sink(&sink);
    GtkWaker::deliver(*core_);
    while (!exit_requested_ && g_main_context_iteration(nullptr, FALSE)) {
    }
    set_sink(nullptr);
  }

  void request_exit(int code) override {
    // The first request decides the exit code; later ones are ignored until run() starts afresh.
    // loop_ is null during a pump(), where the flag alone stops the work.
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  }

  void resume_at(std::optional<Resume> resume) override {
    // At most one resume is set at a time: a new request replaces the old one, and an empty one
    // just cancels it.
    cancel_resume();
    if (!resume) return;
    resume_cause_ = resume->cause;
    auto left = resume->at - std::chrono::steady_clock::now();
    auto fire = +[](gpointer self_ptr) -> gboolean {
      auto* self = static_cast<GtkBackend*>(self_ptr);
      // Cleared before the sink is called, because on_resume() may call resume_at() again. With
      // the old id still there, cancel_resume() would remove the source that is now running;
      // cleared afterwards, it would wipe out the new id.
      self->resume_source_ = 0;
      if (LoopSink* sink = self->core_->sink; sink && !self->exit_requested_)
        sink->on_resume(self->resume_cause_);
      return G_SOURCE_REMOVE;
    };
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // At once, but after the events that are already waiting.
      resume_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, fire, this, nullptr);
    } else {
      // Rounded up: never earlier than asked.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      // GLib takes the delay as an unsigned int, so a very long wait is capped, at about 49 days,
      // and does not wrap to a short one.
      resume_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT,
                                          static_cast<guint>(std::min<long long>(ms, G_MAXUINT)),
                                          fire, this, nullptr);
    }
  }

  void defer(std::function<void()> task) override { run_on_main(std::move(task)); }

  std::optional<std::string> try_recv_menu_event() override {
    std::lock_guard lock(core_->mutex);
    if (core_->menu_events.empty()) return std::nullopt;
    std::string id = std::move(core_->menu_events.front());
    core_->menu_events.pop_front();
    return id;
  }

  void menu_chosen(std::string id) {
    {
      std::lock_guard lock(core_->mutex);
      core_->menu_events.push_back(std::move(id));
    }
    // The lock has to end before this call, since wake() takes the same mutex. The id is queued
    // first, so the sink finds it when it is woken.
    waker_->wake();
  }

  // The way window and stop events reach the sink. The pointer is read under the lock but called
  // without it, so the sink may call back into the backend. Events are dropped when no loop is
  // active or once exit has been requested.
  void native(NativeEvent event) {
    LoopSink* sink = nullptr;
    {
      std::lock_guard lock(core_->mutex);
      sink = core_->sink;
    }
    if (sink && !exit_requested_) sink->on_native(std::move(event));
  }

  base_error::Result<std::shared_ptr<Window>, Error> create_window(
      const WindowAttributes& attributes) override {
    NativeWindowId id = next_id_++;
    auto window = std::make_shared<GtkWindowImpl>(*this, id, attributes);
    // The caller owns the window; the map holds a weak pointer so as not to keep it alive. Entries
    // of destroyed windows stay and lock() gives null for them, so users of the map must test it.
    // Ids count up, so a new window does not take an old one's.
    windows_[id] = window;
    // Popups and undecorated windows get neither the menu's key bindings nor the taskbar hint.
    // set_menu_bar() and set_activation_policy() apply the same test, and the three must agree.
    if (window->decorated()) {
      if (accel_group_) gtk_window_add_accel_group(window->gtk_window(), accel_group_);
      gtk_window_set_skip_taskbar_hint(window->gtk_window(),
                                       policy_ == ActivationPolicy::Accessory);
    }
    return window;
  }

  base_error::Result<std::shared_ptr<Webview>, Error> create_webview(
      Window& window, WebviewAttributes attributes) override {
    auto* gtk_window = dynamic_cast<GtkWindowImpl*>(&window);
    if (!gtk_window) return std::unexpected(Error{"not a window of this backend"});
    bool visible = gtk_window->is_visible();
    auto webview = std::make_shared<GtkWebviewImpl>(*gtk_window, std::move(attributes));
    // A window shown before its webview was added needs this to show the new child too. A hidden
    // window stays hidden, since showing it is left to the caller.
    if (visible) gtk_widget_show_all(gtk_window->widget());
    return webview;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) out.push_back(monitor_from(gdk_display_get_monitor(display, i), i));
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    int index = 0;
    if (!m) m = gdk_display_get_monitor(display, 0);  // a display without RandR names none
    if (!m) return std::nullopt;
    return monitor_from(m, index);
  }

  base_error::Result<std::unique_ptr<Tray>, Error> create_tray(TrayAttributes attributes) override {
    return std::make_unique<GtkTrayImpl>(*this, std::move(attributes));
  }

  void set_menu_bar(const Menu& menu) override {
    // The old group must leave the windows first, or its shortcuts would go on firing beside the
    // new ones. The new group then goes to the windows that exist, and create_window() adds it to
    // later ones.
    if (accel_group_) {
      for (auto& [id, w] : windows_) {
        if (auto window = w.lock(); window && window->decorated()) {
          gtk_window_remove_accel_group(window->gtk_window(), accel_group_);
        }
      }
      g_object_unref(accel_group_);
    }
    accel_group_ = gtk_accel_group_new();
    add_accelerators(menu.items);
    for (auto& [id, w] : windows_) {
      if (auto window = w.lock(); window && window->decorated()) {
        gtk_window_add_accel_group(window->gtk_window(), accel_group_);
      }
    }
  }

  DialogAnswer show_modal_dialog(const MessageDialog& dialog) override {
    GtkWidget* widget = make_dialog(dialog);
    // This runs a nested main loop until the user answers, so timers, posted tasks and window
    // events go on reaching the sink while the caller waits.
    gint response = gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
    return answer_of(response);
  }

  void show_dialog(const MessageDialog& dialog,
                   std::function<void(DialogAnswer)> on_answer) override {
    GtkWidget* widget = make_dialog(dialog);
    // on_answer must outlive this call, so it goes to the heap. The closure's notify deletes it
    // when the handler is released, which follows from destroying the dialog after the answer.
    auto* callback = new std::function<void(DialogAnswer)>(std::move(on_answer));
    g_signal_connect_data(
        widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          (*static_cast<std::function<void(DialogAnswer)>*>(data))(answer_of(response));
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        callback,
        [](gpointer data, GClosure*) {
          delete static_cast<std::function<void(DialogAnswer)>*>(data);
        },
        GConnectFlags(0));
    gtk_widget_show_all(widget);
  }

  void set_activation_policy(ActivationPolicy policy) override {
    policy_ = policy;
    for (auto& [id, w] : windows_) {
      if (auto window = w.lock(); window && window->decorated()) {
        gtk_window_set_skip_taskbar_hint(window->gtk_window(),
                                         policy == ActivationPolicy::Accessory);
      }
    }
  }

  GtkMenu* build_menu(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* widget = nullptr;
      if (const auto* p = std::get_if<MenuItem::Plain>(&item.value)) {
        widget = menu_item_with_icon(p->text, p->icon);
        gtk_widget_set_sensitive(widget, p->enabled);
        // Each item gets its own heap pair of backend and id, since the MenuItem may be gone when
        // the user clicks. It is freed together with the item's signal handler.
        g_signal_connect_data(
            widget, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer data) {
              using Item = std::pair<GtkBackend*, std::string>;
              auto* self = static_cast<Item*>(data);
              self->first->menu_chosen(self->second);
            })),
            new std::pair<GtkBackend*, std::string>(this, p->id),
            [](gpointer data, GClosure*) {
              delete static_cast<std::pair<GtkBackend*, std::string>*>(data);
            },
            GConnectFlags(0));
      } else if (std::holds_alternative<MenuItem::Separator>(item.value)) {
        widget = gtk_separator_menu_item_new();
      } else if (const auto* s = std::get_if<Submenu>(&item.value)) {
        widget = gtk_menu_item_new_with_label(s->text.c_str());
        // Recursion builds nested menus to any depth; the item takes over the submenu it returns.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), GTK_WIDGET(build_menu(s->items)));
        gtk_widget_set_sensitive(widget, s->enabled);
      } else {
        continue;  // predefined items are the focused view's own key bindings
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      gtk_widget_show(widget);
    }
    return GTK_MENU(menu);
  }

 private:
  static gboolean on_signal_term(gpointer self) {
    static_cast<GtkBackend*>(self)->stop_signal(SIGTERM);
    // Keeps the source installed, so a second signal is reported too.
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_signal_int(gpointer self) {
    static_cast<GtkBackend*>(self)->stop_signal(SIGINT);
    return G_SOURCE_CONTINUE;
  }
  void stop_signal(int signal) {
    bool running = false;
    {
      std::lock_guard lock(core_->mutex);
      // The lock must be released before native(), which takes it again. Between loops only the
      // first signal is remembered, for the next run() to pass on.
      running = core_->sink != nullptr;
    }
    if (running) {
      native(StopSignal{signal});
    } else if (!pending_stop_) {
      pending_stop_ = signal;
    }
  }

  void set_sink(LoopSink* sink) {
    std::lock_guard lock(core_->mutex);
    core_->sink = sink;
  }

  // Walks the menu depth first and binds the plain items that are enabled and have an accelerator
  // that parses; others are passed over without an error.
  void add_accelerators(const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      if (const auto* s = std::get_if<Submenu>(&item.value)) {
        add_accelerators(s->items);
        continue;
      }
      const auto* p = std::get_if<MenuItem::Plain>(&item.value);
      if (!p || !p->accelerator || !p->enabled) continue;
      guint key = 0;
      GdkModifierType mods{};
      if (!parse_accelerator(*p->accelerator, key, mods)) continue;
      auto* data = new std::pair<GtkBackend*, std::string>(this, p->id);
      GClosure* closure = g_cclosure_new(
          G_CALLBACK(
              (+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer d) -> gboolean {
                using Item = std::pair<GtkBackend*, std::string>;
                auto* self = static_cast<Item*>(d);
                self->first->menu_chosen(self->second);
                // TRUE marks the key press as handled, so GTK does not pass it on to the focused
                // view.
                return TRUE;
              })),
          data, [](gpointer d, GClosure*) {
            delete static_cast<std::pair<GtkBackend*, std::string>*>(d);
          });
      // The group takes over the floating closure. When the group is finally released, the closure
      // and the pair behind it go too.
      gtk_accel_group_connect(accel_group_, key, mods, GTK_ACCEL_VISIBLE, closure);
    }
  }

  GtkWidget* make_dialog(const MessageDialog& dialog) {
    GtkWindow* parent = nullptr;
    if (dialog.parent) {
      // An unknown id, or one whose window is gone, leaves parent null, and the dialog opens
      // without a parent.
      if (auto it = windows_.find(*dialog.parent); it != windows_.end()) {
        if (auto window = it->second.lock()) parent = window->gtk_window();
      }
    }
    GtkMessageType type = dialog.level == DialogLevel::Error     ? GTK_MESSAGE_ERROR
                          : dialog.level == DialogLevel::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // YesNoCancel also lands on the yes/no set, because GTK has no ready-made set of three; the
    // Cancel button is added below.
    GtkButtonsType buttons = dialog.buttons == DialogButtons::Ok         ? GTK_BUTTONS_OK
                             : dialog.buttons == DialogButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                         : GTK_BUTTONS_YES_NO;
    // The title is passed through "%s" because GTK reads this argument as a format: a title such
    // as "50% done" would otherwise be taken for one.
    GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               buttons, "%s", dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             dialog.description.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    if (dialog.buttons == DialogButtons::YesNoCancel) {
      gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
    }
    return widget;
  }

  static DialogAnswer answer_of(gint response) {
    switch (response) {
      case GTK_RESPONSE_OK:
        return DialogAnswer::Ok;
      case GTK_RESPONSE_CANCEL:
        return DialogAnswer::Cancel;
      case GTK_RESPONSE_YES:
        return DialogAnswer::Yes;
      case GTK_RESPONSE_NO:
        return DialogAnswer::No;
      // Covers the dialog being closed from its title bar or with Escape, where no button was
      // pressed.
      default:
        return DialogAnswer::Closed;
    }
  }

  // Must stay declared before waker_: members are initialised in this order, and the waker is
  // built from the core.
  std::shared_ptr<LoopCore> core_;
  std::shared_ptr<GtkWaker> waker_;
  GMainLoop* loop_ = nullptr;
  void cancel_resume() {
    // Zero stands for no source. GLib complains when asked to remove an id that no longer exists,
    // so whoever ends the source must also clear the field.
    if (resume_source_) g_source_remove(resume_source_);
    resume_source_ = 0;
  }

  guint term_source_ = 0;
  guint resume_source_ = 0;
  StartCause resume_cause_ = StartCause::Poll;
  guint int_source_ = 0;
  // A signal caught while no loop was active, waiting for run().
  std::optional<int> pending_stop_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  NativeWindowId next_id_ = 1;
  std::map<NativeWindowId, std::weak_ptr<GtkWindowImpl>> windows_;
  GtkAccelGroup* accel_group_ = nullptr;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
};

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, NativeWindowId id, const WindowAttributes& a)
    : backend_(backend), id_(id), popup_(a.popup), movable_by_background_(a.movable_by_background) {
  window_ = GTK_WINDOW(gtk_window_new(a.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, a.title.c_str());
  gtk_window_set_default_size(window_,
                              std::max(1, static_cast<int>(std::lround(a.inner_size.width))),
                              std::max(1, static_cast<int>(std::lround(a.inner_size.height))));
  if (a.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(a.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(a.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_resizable(a.resizable);
  gtk_window_set_decorated(window_, a.decorations);
  if (a.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window_, a.always_on_top);
  gtk_window_set_focus_on_map(window_, a.focused);
  if (a.popup) {
    // Keeps keyboard focus with the window the user is working in while the popup is open.
    gtk_window_set_accept_focus(window_, FALSE);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  }
  if (a.transparent) {
    // An RGBA visual gives the window an alpha channel and must be set before the window is
    // realized below. If the screen has none, the default visual stays. App-paintable keeps the
    // theme from painting a background over it.
    GdkScreen* screen = gtk_widget_get_screen(widget());
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(widget(), visual);
    gtk_widget_set_app_paintable(widget(), TRUE);
  }
  if (a.icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from(*a.icon)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (a.theme) apply_theme(a.theme);

  g_signal_connect(
      window_, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        self->backend_.native(WindowEvent{self->id_, WindowEvent::Kind::CloseRequested});
        // Returning FALSE would let GTK destroy the window while the Window object still points to
        // it.
        return TRUE;  // closing hides; the owner decides
      }),
      this);
  g_signal_connect(
      window_, "focus-in-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        self->backend_.native(WindowEvent{self->id_, WindowEvent::Kind::Focused, true});
        // FALSE lets GTK go on with its own focus handling after the sink has been told.
        return FALSE;
      }),
      this);
  g_signal_connect(
      window_, "focus-out-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        self->backend_.native(WindowEvent{self->id_, WindowEvent::Kind::Focused, false});
        return FALSE;
      }),
      this);
  // Creates the X window now, even for a hidden one, so that state, monitor and focus calls have a
  // GDK window to work with. Settings that must come before it, such as the visual, belong above
  // this line.
  gtk_widget_realize(widget());
  if (a.visible) show();
}

// GTK itself holds a reference to a top-level window, so it must be destroyed explicitly. This
// also destroys the web view inside it.
GtkWindowImpl::~GtkWindowImpl() { gtk_widget_destroy(widget()); }

GtkTrayImpl::GtkTrayImpl(GtkBackend& backend, TrayAttributes attributes) : backend_(backend) {
  // mkdtemp writes the chosen name over the Xs, so this must be a writable array. The folder it
  // makes is open to the current user alone.
  char pattern[] = "/tmp/yelm-tray-XXXXXX";
  if (const char* dir = ::mkdtemp(pattern)) icon_dir_ = dir;
  indicator_ = app_indicator_new("yelm-desktop", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
  (void)set_icon(attributes.icon);
  if (attributes.title) app_indicator_set_title(indicator_, attributes.title->c_str());
  set_menu(attributes.menu);
  // Made active last, so the panel first shows the indicator with its icon and menu in place.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

base_error::Result<void, Error> GtkTrayImpl::set_icon(const Icon& icon) {
  GdkPixbuf* pixbuf = pixbuf_from(icon);
  if (!pixbuf) return std::unexpected(Error{"the icon's pixels do not match its size"});
  // The indicator takes icons by name from a folder; a new name makes it reload.
  std::string name = "yelm-tray-" + std::to_string(++icon_serial_);
  auto file = icon_dir_ / (name + ".png");
  GError* error = nullptr;
  // If writing fails, the function returns before the indicator is touched, and the panel keeps
  // the icon it had.
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    Error e{error ? error->message : "cannot write the icon"};
    if (error) g_error_free(error);
    return std::unexpected(std::move(e));
  }
  std::error_code ec;
  // Drops the file of the serial before this one. On the first call the serial is 1, so it looks
  // for number 0, which does not exist; the error code absorbs that.
  std::filesystem::remove(icon_dir_ / ("yelm-tray-" + std::to_string(icon_serial_ - 1) + ".png"),
                          ec);
  app_indicator_set_icon_full(indicator_, name.c_str(), "Orvane Yelm");
  return {};
}

void GtkTrayImpl::set_menu(const Menu& menu) {
  // The indicator opens the same menu on either button.
  app_indicator_set_menu(indicator_, backend_.build_menu(menu.items));
}

}  // namespace

base_error::Result<std::shared_ptr<Backend>, Error> make_backend() {
  // Must come before GTK is initialised, when the display is chosen. The backend needs X11, for
  // one because focus() asks the X server for its time; in a Wayland session it runs through
  // XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(Error{"cannot open the X11 display"});
  return std::make_shared<GtkBackend>();
}

}  // namespace platform_windowing::gtk
