// The libwnck backend of the workspace interface. Only this file includes libwnck and Xlib.
#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libwnck/libwnck.h>

#include <map>

#include "platform_workspace/wnck.hpp"

namespace platform_workspace::wnck {

namespace {

// `_GTK_APPLICATION_ID`: the desktop-file id a GApplication's windows carry.
std::string application_id(gulong xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* x = gdk_x11_display_get_xdisplay(display);
  // True looks up an existing atom only: if nobody has interned the name, no window can carry the
  // property.
  Atom property = XInternAtom(x, "_GTK_APPLICATION_ID", True);
  if (property == None) return {};
  Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The window may be destroyed before the server handles this request; without the trap, the X
  // error would by default end the process.
  gdk_x11_display_error_trap_push(display);
  // The length counts 32-bit units, so at most 4096 bytes are read.
  int status = XGetWindowProperty(x, xid, property, 0, 1024, False, utf8, &type, &format, &count,
                                  &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::string out;
  // Format 8 means `count` is in bytes. A missing property reports format 0, which leaves `out`
  // empty and sends `key_of` to the class name.
  if (status == Success && data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::string key_of(WnckWindow* window) {
  std::string id = application_id(wnck_window_get_xid(window));
  if (!id.empty()) return id;
  const char* cls = wnck_window_get_class_group_name(window);
  return cls ? cls : "";
}

// The window's own pid wins; the application's is used only when the window reports 0, so the
// result can still be 0.
Application application_of(WnckWindow* window) {
  Application app;
  app.key = key_of(window);
  app.pid = wnck_window_get_pid(window);
  if (WnckApplication* a = wnck_window_get_application(window)) {
    const char* name = wnck_application_get_name(a);
    app.name = name ? name : "";
    if (app.pid == 0) app.pid = wnck_application_get_pid(a);
  }
  return app;
}

// Describes an application through its first window, because the key is read from window
// properties; with no window there is no result. The list belongs to libwnck and must not be
// freed.
std::optional<Application> application_of(WnckApplication* a) {
  GList* windows = wnck_application_get_windows(a);
  if (!windows) return std::nullopt;
  return application_of(WNCK_WINDOW(windows->data));
}

WindowRecord record_of(WnckScreen* screen, WnckWindow* window) {
  WindowRecord r;
  r.xid = static_cast<std::uint32_t>(wnck_window_get_xid(window));
  r.pid = wnck_window_get_pid(window);
  const char* name = wnck_window_get_name(window);
  r.title = name ? name : "";
  int x = 0, y = 0, w = 0, h = 0;
  wnck_window_get_geometry(window, &x, &y, &w, &h);
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  // The type outranks the "above" state: a dock that is kept above gets layer 20, not 3.
  switch (wnck_window_get_window_type(window)) {
    case WNCK_WINDOW_DESKTOP:
      r.layer = layer::kDesktop;
      break;
    case WNCK_WINDOW_DOCK:
      r.layer = layer::kDock;
      break;
    default:
      r.layer = wnck_window_is_above(window) ? layer::kFloating : layer::kNormal;
  }
  r.fullscreen = wnck_window_is_fullscreen(window);
  WnckWorkspace* active = wnck_screen_get_active_workspace(screen);
  // A minimized window is off screen whatever its workspace. If no active workspace is known, only
  // minimization counts.
  r.on_screen =
      !wnck_window_is_minimized(window) && (!active || wnck_window_is_on_workspace(window, active));
  return r;
}

// Translates libwnck signals into workspace events. Queries read libwnck's current state, while
// the maps keep what a signal does not supply: the previous geometry, and the description of an
// application that is closing. There is no lock, so everything relies on running on the main
// thread.
class WnckWorkspaceImpl final : public Workspace {
 public:
  explicit WnckWorkspaceImpl(WnckScreen* screen) : screen_(screen) {
    // Loads the window list at once; otherwise it would stay empty until the main context ran.
    // Doing this before connecting means that windows already open raise no signals here, so the
    // loop below watches them itself.
    wnck_screen_force_update(screen_);
    if (WnckWindow* active = wnck_screen_get_active_window(screen_))
      active_pid_ = wnck_window_get_pid(active);
    for (GList* l = wnck_screen_get_windows(screen_); l; l = l->next) watch(WNCK_WINDOW(l->data));
    // The raw `this` goes along as user data, so the destructor has to disconnect each of these
    // handlers.
    connect("active-window-changed", G_CALLBACK(+[](WnckScreen*, WnckWindow*, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->active_window_changed();
            }));
    connect("application-opened", G_CALLBACK(+[](WnckScreen*, WnckApplication* app, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->application_opened(app);
            }));
    connect("application-closed", G_CALLBACK(+[](WnckScreen*, WnckApplication* app, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->application_closed(app);
            }));
    connect("active-workspace-changed", G_CALLBACK(+[](WnckScreen*, WnckWorkspace*, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->workspace_changed();
            }));
    connect("window-opened", G_CALLBACK(+[](WnckScreen*, WnckWindow* window, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->watch(window);
            }));
    connect("window-closed", G_CALLBACK(+[](WnckScreen*, WnckWindow* window, gpointer self) {
              static_cast<WnckWorkspaceImpl*>(self)->window_closed(window);
            }));
  }

  // The screen and its windows outlive this object, so handlers left connected would be called
  // with a dangling pointer. Closed windows have already left `window_signals_`. Removing a source
  // also frees its `Later`, and pending tasks are dropped without running.
  ~WnckWorkspaceImpl() override {
    for (gulong id : screen_signals_) g_signal_handler_disconnect(screen_, id);
    for (auto& [window, ids] : window_signals_) {
      for (gulong id : ids) g_signal_handler_disconnect(window, id);
    }
    for (auto& [source, task] : later_) g_source_remove(source);
  }

  std::optional<Application> frontmost_application() override {
    WnckWindow* active = wnck_screen_get_active_window(screen_);
    if (!active) return std::nullopt;
    return application_of(active);
  }

  // Lists one entry per pid, described by the first window found with it. Windows with pid 0
  // cannot be matched to each other and each get an entry: pids 10, 10, 0, 0 give three.
  std::vector<Application> running_applications() override {
    std::vector<Application> out;
    std::map<std::int32_t, bool> seen;
    for (GList* l = wnck_screen_get_windows(screen_); l; l = l->next) {
      auto app = application_of(WNCK_WINDOW(l->data));
      if (app.pid != 0 && seen[app.pid]) continue;
      seen[app.pid] = true;
      out.push_back(std::move(app));
    }
    return out;
  }

  std::vector<WindowRecord> windows() override {
    std::vector<WindowRecord> out;
    for (GList* l = wnck_screen_get_windows_stacked(screen_); l; l = l->next) {
      out.push_back(record_of(screen_, WNCK_WINDOW(l->data)));
    }
    return out;
  }

  std::optional<WindowRecord> active_window() override {
    WnckWindow* active = wnck_screen_get_active_window(screen_);
    if (!active) return std::nullopt;
    return record_of(screen_, active);
  }

  std::shared_ptr<void> subscribe(std::function<void(const WorkspaceEvent&)> handler) override {
    auto h = std::make_shared<std::function<void(const WorkspaceEvent&)>>(std::move(handler));
    // Holds a weak reference only; the returned handle keeps the handler alive.
    handlers_.push_back(h);
    return h;
  }

  void call_later(std::chrono::milliseconds delay, std::function<void()> task) override {
    struct Later {
      WnckWorkspaceImpl* self;
      guint source = 0;
    };
    auto* later = new Later{this};
    // GLib owns `later` from here and frees it through the destroy callback, whether the timer
    // fires or is removed. The id is filled in after the call, which works because the callback
    // can only run once control returns to the main context.
    later->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          auto* l = static_cast<Later*>(data);
          // Taking the task out before running it keeps the function alive during the call and
          // lets it call `call_later`. It also means the destructor will not try to remove a
          // source that is already firing.
          auto node = l->self->later_.extract(l->source);
          if (!node.empty()) node.mapped()();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<Later*>(data); });
    later_[later->source] = std::move(task);
  }

 private:
  void connect(const char* signal, GCallback callback) {
    screen_signals_.push_back(g_signal_connect(screen_, signal, callback, this));
  }

  // Calls a snapshot of strong references, so a handler may subscribe or drop a handle meanwhile.
  // One dropped during delivery still gets this event. Expired entries are pruned here.
  void emit(const WorkspaceEvent& event) {
    std::vector<std::shared_ptr<std::function<void(const WorkspaceEvent&)>>> live;
    std::erase_if(handlers_, [](const auto& w) { return w.expired(); });
    for (auto& w : handlers_) {
      if (auto h = w.lock()) live.push_back(std::move(h));
    }
    for (auto& h : live) (*h)(event);
  }

  void watch(WnckWindow* window) {
    // A second call for the same window would otherwise connect its handlers twice and double each
    // event.
    if (window_signals_.contains(window)) return;
    auto record = record_of(screen_, window);
    // The starting point for `geometry_changed`, as the signal carries no old values.
    geometry_[window] = record;
    auto& ids = window_signals_[window];
    ids.push_back(g_signal_connect(window, "geometry-changed",
                                   G_CALLBACK(+[](WnckWindow* w, gpointer self) {
                                     static_cast<WnckWorkspaceImpl*>(self)->geometry_changed(w);
                                   }),
                                   this));
    ids.push_back(g_signal_connect(
        window, "state-changed",
        G_CALLBACK(+[](WnckWindow* w, WnckWindowState changed, WnckWindowState, gpointer self) {
          if (changed & WNCK_WINDOW_STATE_FULLSCREEN) {
            static_cast<WnckWorkspaceImpl*>(self)->fullscreen_changed(w);
          }
        }),
        this));
  }

  // Compares with the stored record and replaces it before emitting. Dragging the left edge from x
  // 100, width 800 to x 50, width 850 emits a resize and then a move, both with the new frame; an
  // unchanged frame emits nothing.
  void geometry_changed(WnckWindow* window) {
    auto now = record_of(screen_, window);
    auto& before = geometry_[window];
    bool resized = now.width != before.width || now.height != before.height;
    bool moved = now.x != before.x || now.y != before.y;
    before = now;
    if (resized) emit(workspace_event::WindowResized{now});
    if (moved) emit(workspace_event::WindowMoved{now});
  }

  void fullscreen_changed(WnckWindow* window) {
    // The event describes the active window, so changes to others are ignored. It is sent although
    // the workspace itself stays the same.
    if (window != wnck_screen_get_active_window(screen_)) return;
    emit(workspace_event::ActiveWorkspaceChanged{
        static_cast<bool>(wnck_window_is_fullscreen(window))});
  }

  void window_closed(WnckWindow* window) {
    WindowRecord record;
    // Uses the record stored by `watch` or the last geometry change instead of querying the
    // closing window. An unknown window gives a default record with xid 0.
    if (auto it = geometry_.find(window); it != geometry_.end()) record = it->second;
    geometry_.erase(window);
    window_signals_.erase(window);  // the window object goes away with its handlers
    emit(workspace_event::WindowClosed{record});
  }

  // Activation is emitted before the window change, and only when the pid differs. Losing the
  // active window leaves `active_pid_` alone, so going from pid 100 to none and back to 100 emits
  // no activation.
  void active_window_changed() {
    WnckWindow* active = wnck_screen_get_active_window(screen_);
    if (active) {
      auto app = application_of(active);
      if (app.pid != active_pid_) {
        active_pid_ = app.pid;
        emit(workspace_event::ApplicationActivated{app});
      }
      emit(workspace_event::ActiveWindowChanged{record_of(screen_, active)});
    } else {
      emit(workspace_event::ActiveWindowChanged{std::nullopt});
    }
  }

  void application_opened(WnckApplication* a) {
    auto app = application_of(a);
    if (!app) return;
    // Kept for `application_closed`, since a description can only be built while the application
    // has a window.
    apps_[a] = *app;
    emit(workspace_event::ApplicationLaunched{*app});
  }

  void application_closed(WnckApplication* a) {
    auto it = apps_.find(a);
    if (it == apps_.end()) return;
    auto app = it->second;
    // The entry is copied and erased before handlers run.
    apps_.erase(it);
    emit(workspace_event::ApplicationTerminated{app});
  }

  void workspace_changed() {
    WnckWindow* active = wnck_screen_get_active_window(screen_);
    emit(workspace_event::ActiveWorkspaceChanged{active && wnck_window_is_fullscreen(active)});
  }

  WnckScreen* screen_;
  // Pid of the application last seen active.
  std::int32_t active_pid_ = 0;
  std::vector<gulong> screen_signals_;
  std::map<WnckWindow*, std::vector<gulong>> window_signals_;
  std::map<WnckWindow*, WindowRecord> geometry_;
  std::map<WnckApplication*, Application> apps_;
  std::vector<std::weak_ptr<std::function<void(const WorkspaceEvent&)>>> handlers_;
  // Pending tasks by GLib source id; an entry leaves when its timer fires.
  std::map<guint, std::function<void()>> later_;
};

}  // namespace

std::shared_ptr<Workspace> make_workspace() {
  // A display that is already open is reused. Otherwise the backend must be restricted before GTK
  // opens one, and `gtk_init_check` reports failure where `gtk_init` would exit.
  if (!gdk_display_get_default()) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  }
  // The display opened earlier may be a Wayland one, which libwnck cannot use.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  // One handle for the process: the screen and its windows belong to it.
  static WnckHandle* handle = wnck_handle_new(WNCK_CLIENT_TYPE_PAGER);
  WnckScreen* screen = wnck_handle_get_default_screen(handle);
  if (!screen) return nullptr;
  return std::make_shared<WnckWorkspaceImpl>(screen);
}

}  // namespace platform_workspace::wnck
