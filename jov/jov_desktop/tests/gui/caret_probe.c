/* A small GTK program standing in for a terminal in the platform layer's display tests: one
 * window with a focused text view. It reads commands on standard input and answers on
 * standard output, one line each:
 *   where            -> "caret X Y W H" (the text cursor's rectangle in screen coordinates)
 *   type TEXT        -> inserts TEXT at the cursor, then answers like "where"
 *   move X Y         -> moves the window; answers "moved" once its position has changed
 *   quit
 * At start it prints "ready XID PID" once the window is mapped and the view has the focus. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static GtkApplication* application;
static GtkWidget* window;
static GtkWidget* view;
static gboolean announced;
static int pending_x = -1, pending_y = -1;

static void print_caret(void) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter iter;
  gtk_text_buffer_get_iter_at_mark(buffer, &iter, gtk_text_buffer_get_insert(buffer));
  GdkRectangle r;
  gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &iter, &r);
  int wx = 0, wy = 0;
  gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_TEXT, r.x, r.y, &wx,
                                        &wy);
  GdkWindow* text_window = gtk_text_view_get_window(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_TEXT);
  int ox = 0, oy = 0;
  gdk_window_get_origin(text_window, &ox, &oy);
  printf("caret %d %d %d %d\n", ox + wx, oy + wy, r.width, r.height);
  fflush(stdout);
}

static gboolean on_configure(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
  (void)w;
  (void)data;
  if (pending_x >= 0) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    (void)e;
    if (x == pending_x && y == pending_y) {
      pending_x = pending_y = -1;
      printf("moved\n");
      fflush(stdout);
    }
  }
  return FALSE;
}

static gboolean announce(gpointer data) {
  (void)data;
  if (announced) return G_SOURCE_REMOVE;
  if (!gtk_widget_has_focus(view) || !gtk_window_is_active(GTK_WINDOW(window)))
    return G_SOURCE_CONTINUE;
  announced = TRUE;
  printf("ready %lu %d\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)),
         (int)getpid());
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL || !line) {
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  if (strcmp(line, "where") == 0) {
    print_caret();
  } else if (strncmp(line, "type ", 5) == 0) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), line + 5, -1);
    while (gtk_events_pending()) gtk_main_iteration();
    print_caret();
  } else if (sscanf(line, "move %d %d", &pending_x, &pending_y) == 2) {
    gtk_window_move(GTK_WINDOW(window), pending_x, pending_y);
  } else if (strcmp(line, "quit") == 0) {
    g_application_quit(G_APPLICATION(application));
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void activate(GtkApplication* app, gpointer data) {
  (void)data;
  window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "caret probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
  gtk_window_move(GTK_WINDOW(window), 200, 150);
  view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "$ ls", -1);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add(20, announce, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_input, NULL);
}

int main(int argc, char** argv) {
  /* The id a stand-in terminal carries: the terminal the platform layer recognises. */
  const char* id = argc > 1 ? argv[1] : "org.gnome.Terminal";
  GtkApplication* app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  application = app;
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
