// The real backend: GTK 3 with the X11 backend, WebKitGTK 4.1 webviews and an
// ayatana-appindicator tray icon. The GLib main loop runs on the thread that calls `run`;
// every other call must come from that thread too, except the waker's and the scheme
// responders'.
//
// Linux forms of the interface: a popup window is an override-redirect window (placed
// exactly, never focused); the menu bar has no widget of its own: its items' accelerators
// work in every decorated window ("super" is the Control key), and the predefined edit
// items are the web view's own key bindings; the activation policy shows or hides the
// decorated windows' taskbar entries; SIGTERM and SIGINT arrive as `StopSignal`.
#pragma once

#include <base_error/result.hpp>
#include <memory>

#include "platform_windowing/backend.hpp"

namespace platform_windowing::gtk {

// Initialises GTK on the calling thread (forcing the X11 backend); fails when no display
// can be opened.
[[nodiscard]] base_error::Result<std::shared_ptr<Backend>, Error> make_backend();

}  // namespace platform_windowing::gtk
