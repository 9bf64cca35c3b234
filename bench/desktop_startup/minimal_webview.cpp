// The baselines of the start-up benchmark: the least GTK + WebKitGTK program, one window with
// one webview showing an empty page; with --two-contexts, as the desktop is built: a second,
// hidden window whose webview has a web context of its own, each context with its data in
// a folder of its own under $HOME.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

GtkWidget* window_with_webview(const char* title, WebKitWebContext* context) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  GtkWidget* view = context ? webkit_web_view_new_with_context(context) : webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  return window;
}

WebKitWebContext* context_in(const std::string& folder) {
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                      (folder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  const bool two_contexts = argc > 1 && std::strcmp(argv[1], "--two-contexts") == 0;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  const std::string home = g_get_home_dir();
  GtkWidget* window = window_with_webview(
      "Minimal WebView", two_contexts ? context_in(home + "/webcontexts/first") : nullptr);
  if (two_contexts) {
    GtkWidget* hidden =
        window_with_webview("Minimal WebView 2", context_in(home + "/webcontexts/second"));
    gtk_widget_realize(hidden);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
