// The GTK backend: the main loop and its FIFO, windows, their geometry and events.
#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>

#include "app/log.h"
#include "platform/gtk/gtk_internal.h"

namespace platform::gtk {

namespace {

sv::Error missing(const std::string& label) { return sv::err("window not found: " + label); }

WindowEvent make_event(WindowEventKind kind) {
  WindowEvent e{};
  e.kind = kind;
  return e;
}

std::string random_key() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) continue;  // EINTR; the kernel's pool is always ready after boot
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent event = make_event(WindowEventKind::CloseRequested);
  w->backend->window_event(*w, event);
  return event.prevent_close ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->backend->window_destroyed(*w);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->backend->window_configured(*w, *event);
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent e = make_event(WindowEventKind::Focused);
  e.focused = event->in != 0;
  w->backend->window_event(*w, e);
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  if (scale == w->scale) return;
  w->scale = scale;
  WindowEvent e = make_event(WindowEventKind::ScaleChanged);
  e.scale = scale;
  w->backend->window_event(*w, e);
}

// Without a compositing manager the X server asks a window to redraw what another window
// uncovered, and all of it when mapped (Expose). GTK then draws the web view from the last frame
// WebKit handed over, which after a while no longer covers those parts: an uncovered area keeps
// the window's grey background until the page happens to change. So each expose also asks WebKit
// for a new frame of the whole page: setting the view's background colour, to one that looks the
// same, makes it repaint everything.
constexpr int kXExpose = 12;  // the event codes of the X11 protocol
constexpr int kXMapNotify = 19;
constexpr guint kRepaintGatherMs = 30;  // one frame for the exposes of one change

void request_repaint(Window& w) {
  if (w.destroyed || w.repaint_source) return;
  w.repaint_source = g_timeout_add(kRepaintGatherMs, [](gpointer p) -> gboolean {
    auto* w = static_cast<Window*>(p);
    w->repaint_source = 0;
    if (w->destroyed || !w->view) return G_SOURCE_REMOVE;
    w->repaint_toggle = !w->repaint_toggle;
    set_view_background(*w);
    return G_SOURCE_REMOVE;
  }, &w);
}

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const int type = *static_cast<const int*>(static_cast<const void*>(xevent));  // XEvent's first member
  if (type == kXExpose || type == kXMapNotify) request_repaint(*static_cast<Window*>(data));
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->backend->apply_functions(*w);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_add_filter(gdk, on_x_event, w);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    w->press.button = event->button;
    w->press.x_root = static_cast<gint>(event->x_root);
    w->press.y_root = static_cast<gint>(event->y_root);
    w->press.time = event->time;
    w->press.held = true;
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event->button == w->press.button) w->press.held = false;
  return FALSE;
}

}  // namespace

GtkBackend::GtkBackend(Options options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  app_ = nullptr;  // the application is being torn down: no more calls into it
  if (load_wait_timer_) g_source_remove(load_wait_timer_);
  load_wait_timer_ = 0;
  if (release_timer_) g_source_remove(release_timer_);
  release_timer_ = 0;
  for (auto& w : windows_)
    if (w->window && !w->destroyed) gtk_widget_destroy(GTK_WIDGET(w->window));
  for (auto& w : windows_) {
    w->drop_replies();
    if (w->content) g_object_unref(w->content);
  }
  windows_.clear();
  {
    std::lock_guard lock(post_mutex_);
    if (wake_source_) g_source_remove(wake_source_);
    posted_.clear();
  }
  if (message_context_timer_) g_source_remove(message_context_timer_);
  if (message_context_) g_object_unref(message_context_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

// The view's background, in one of two colours that look the same (see request_repaint). A
// see-through window is see-through only where a compositing manager blends it with what lies
// below; without one the X server shows its pixels over black. WebKit's direct drawing (machines
// without a GPU) then lays each repainted part of a see-through page over the part it painted
// before, so translucent areas grow lighter in patches with every repaint; over an opaque black
// background each repaint replaces what was there, and the window looks as it would have.
void set_view_background(Window& w) {
  if (!w.view) return;
  const double step = w.repaint_toggle ? 1.0 / 255.0 : 0.0;
  GdkRGBA colour{1 - step, 1 - step, 1 - step, 1};
  if (w.options.transparent)
    colour = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(w.window))) ? GdkRGBA{0, 0, 0, step}
                                                                                  : GdkRGBA{step, step, step, 1};
  webkit_web_view_set_background_color(w.view, &colour);
}

Status GtkBackend::init(App& app) {
  app_ = &app;
  main_thread_ = std::this_thread::get_id();
  // Windows are X11 windows (XWayland on a Wayland desktop): input pass-through, keep-above
  // and the screen capture all rely on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return sv::err(display && *display ? std::string("cannot open the X11 display ") + display
                                       : std::string("cannot open a display: DISPLAY is not set"));
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  key_ = random_key();
  init_web_context();
  if (options_.after_init) options_.after_init(app);
  return {};
}

int GtkBackend::run_loop() {
  g_main_loop_run(loop_);
  return exit_code_;
}

void GtkBackend::quit_loop(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::drain_once() { g_main_context_iteration(nullptr, TRUE); }

void GtkBackend::on_quit_signal(std::function<void()> quit) {
  bool first = !quit_;
  quit_ = std::move(quit);
  if (!first) return;
  // GLib turns the signal into a main-loop source: the handler runs as ordinary loop work.
  for (int signum : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signum,
        [](gpointer self) -> gboolean {
          auto* b = static_cast<GtkBackend*>(self);
          if (b->quit_) run_guarded(b->quit_);
          return G_SOURCE_CONTINUE;
        },
        this);
}

void GtkBackend::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  posted_.push_back(std::move(fn));
  if (wake_source_) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GtkBackend::drain_posted, this, nullptr);
  wake_source_ = g_source_attach(source, nullptr);
  g_source_unref(source);
}

gboolean GtkBackend::drain_posted(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(b->post_mutex_);
    batch.swap(b->posted_);
    b->wake_source_ = 0;
    b->draining_ += batch.size();
  }
  // Until the last of the batch has run, it still waits: a page message handled meanwhile
  // (a loop run inside one of them) must not overtake the rest.
  for (auto& fn : batch) {
    run_guarded(fn);
    std::lock_guard lock(b->post_mutex_);
    --b->draining_;
  }
  return G_SOURCE_REMOVE;
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Window* GtkBackend::find(const std::string& label) {
  for (auto& w : windows_)
    if (w->label == label && !w->destroyed) return w.get();
  return nullptr;
}

// ---- windows ---------------------------------------------------------------------------

Status GtkBackend::create_window(const WindowOptions& o) {
  if (find(o.label)) return sv::err("a window with label `" + o.label + "` already exists");
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.backend = this;
  w.label = o.label;
  w.options = o;
  w.content_protected = o.content_protected;
  w.minimizable = o.minimizable;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w.window = GTK_WINDOW(widget);
  gtk_window_set_title(w.window, o.title.c_str());
  // The role carries the label, so tools and tests can tell the windows apart.
  gtk_window_set_role(w.window, o.label.c_str());
  w.fixed_width = static_cast<int>(o.width + 0.5);
  w.fixed_height = static_cast<int>(o.height + 0.5);
  gtk_window_set_default_size(w.window, w.fixed_width, w.fixed_height);
  gtk_window_set_decorated(w.window, o.decorations);
  gtk_window_set_deletable(w.window, o.closable);
  gtk_window_set_skip_taskbar_hint(w.window, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(w.window, o.skip_taskbar);
  gtk_window_set_keep_above(w.window, o.always_on_top);
  gtk_window_set_accept_focus(w.window, o.focusable);
  gtk_window_set_focus_on_map(w.window, o.focus && o.focusable);
  if (o.visible_on_all_workspaces) gtk_window_stick(w.window);
  if (o.x && o.y) gtk_window_move(w.window, static_cast<gint>(*o.x), static_cast<gint>(*o.y));
  else if (o.center) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  if (o.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  w.scale = gtk_widget_get_scale_factor(widget);
  if (o.min_width && o.min_height)
    w.min_size = PhysicalSize{static_cast<uint32_t>(to_physical(*o.min_width, w.scale)),
                              static_cast<uint32_t>(to_physical(*o.min_height, w.scale))};
  apply_size_hints(w);

  w.view = create_web_view(w);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_changed), &w);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), &w);
  if (o.transparent)  // a compositing manager started or ended
    g_signal_connect(widget, "composited-changed", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<Window*>(data);
                       if (!w->destroyed) set_view_background(*w);
                     }), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_button_release), &w);

  if (o.content_protected && !protection_logged_) {
    protection_logged_ = true;
    sv::log_line("[window] content protection is not available on X11");
  }
  windows_.push_back(std::move(owned));
  w.load_waiting = o.load_later && !o.visible;
  if (w.load_waiting) load_waiting_pages();
  else load_page(w);
  if (o.visible) gtk_widget_show(widget);
  return {};
}

Status GtkBackend::destroy_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_widget_destroy(GTK_WIDGET(w->window));  // "destroy" runs window_destroyed
  return {};
}

void GtkBackend::window_destroyed(Window& w) {
  if (w.destroyed) return;
  w.destroyed = true;
  if (w.repaint_source) g_source_remove(w.repaint_source);
  w.repaint_source = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_remove_filter(gdk, on_x_event, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  if (w.content) {
    g_signal_handlers_disconnect_by_data(w.content, &w);
    webkit_user_content_manager_unregister_script_message_handler(w.content, kMessageHandler);
  }
  w.drop_replies();
  w.report_refusals();
  if (!app_) return;
  WindowEvent event = make_event(WindowEventKind::Destroyed);
  std::string label = w.label;
  window_event(w, event);
  run_guarded([&] { app_->handle_window_destroyed(label); });
  // A page waiting for this one's load would otherwise wait for the time limit.
  load_waiting_pages();
  // The record goes once GTK is done with this signal.
  Window* gone = &w;
  post([this, gone] {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == gone; });
    if (it == windows_.end()) return;
    if ((*it)->content) g_object_unref((*it)->content);
    windows_.erase(it);
  });
}

void GtkBackend::window_event(Window& w, WindowEvent& event) {
  if (app_) run_guarded([&] { app_->handle_window_event(w.label, event); });
}

void GtkBackend::window_configured(Window& w, const GdkEventConfigure& e) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  w.pending_position.reset();
  w.pending_size.reset();
  // Outer position: the frame's origin when a window manager decorates the window.
  int x = e.x, y = e.y;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  }
  PhysicalPosition position{to_physical(x, scale), to_physical(y, scale)};
  PhysicalSize size{static_cast<uint32_t>(to_physical(e.width, scale)),
                    static_cast<uint32_t>(to_physical(e.height, scale))};
  if (w.placing) {
    if ((position.x != w.placing->x || position.y != w.placing->y) && w.placing_tries > 0) {
      // The window manager placed the shown window itself: back to its own place.
      --w.placing_tries;
      gtk_window_move(w.window, to_logical(w.placing->x, scale), to_logical(w.placing->y, scale));
      w.pending_position = w.placing;
      return;
    }
    w.placing.reset();
  }
  bool moved = !w.position || w.position->x != position.x || w.position->y != position.y;
  bool resized = !w.size || w.size->width != size.width || w.size->height != size.height;
  w.position = position;
  w.size = size;
  if (moved) {
    WindowEvent event = make_event(WindowEventKind::Moved);
    event.position = position;
    window_event(w, event);
  }
  if (resized) {
    WindowEvent event = make_event(WindowEventKind::Resized);
    event.size = size;
    window_event(w, event);
  }
}

void GtkBackend::apply_size_hints(Window& w) {
  GdkGeometry geometry{};
  int mask = 0;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  if (!w.options.resizable) {
    geometry.min_width = geometry.max_width = w.fixed_width;
    geometry.min_height = geometry.max_height = w.fixed_height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (w.min_size) {
    geometry.min_width = to_logical(w.min_size->width, scale);
    geometry.min_height = to_logical(w.min_size->height, scale);
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

void GtkBackend::apply_functions(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gdk) return;
  // GDK_FUNC_ALL plus a flag means "everything except that".
  int excluded = 0;
  if (!w.minimizable) excluded |= GDK_FUNC_MINIMIZE;
  if (!w.options.maximizable) excluded |= GDK_FUNC_MAXIMIZE;
  if (!w.options.closable) excluded |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(excluded ? (GDK_FUNC_ALL | excluded) : GDK_FUNC_ALL));
}

#define SV_WINDOW(label)            \
  Window* w = find(label);          \
  if (!w) return missing(label);

Status GtkBackend::show(const std::string& label) {
  SV_WINDOW(label);
  if (!gtk_widget_get_visible(GTK_WIDGET(w->window)) && w->hidden_at) {
    // Asked for before the map, so the window manager gets it as the window's own place.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    gtk_window_move(w->window, to_logical(w->hidden_at->x, scale), to_logical(w->hidden_at->y, scale));
    w->pending_position = w->hidden_at;
    w->placing = w->hidden_at;
    w->placing_tries = 3;
  }
  if (w->load_waiting) load_page(*w);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_deiconify(w->window);
  return {};
}

Status GtkBackend::hide(const std::string& label) {
  SV_WINDOW(label);
  if (gtk_widget_get_visible(GTK_WIDGET(w->window))) {
    if (auto at = outer_position(label)) w->hidden_at = *at;
  }
  gtk_widget_hide(GTK_WIDGET(w->window));
  // The unmap must have reached the X server when the caller returns: a screen capture
  // taken right after a hide (the selection windows before a freeze) opens its own
  // connection and would otherwise still see the window.
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(w->window)));
  return {};
}

Status GtkBackend::set_focus(const std::string& label) {
  SV_WINDOW(label);
  gtk_window_present_with_time(w->window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

Status GtkBackend::minimize(const std::string& label) {
  SV_WINDOW(label);
  gtk_window_iconify(w->window);
  return {};
}

Status GtkBackend::unminimize(const std::string& label) {
  SV_WINDOW(label);
  gtk_window_deiconify(w->window);
  return {};
}

Result<bool> GtkBackend::is_visible(const std::string& label) {
  SV_WINDOW(label);
  return gtk_widget_get_visible(GTK_WIDGET(w->window)) != 0;
}

Result<bool> GtkBackend::is_minimized(const std::string& label) {
  SV_WINDOW(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkBackend::is_focused(const std::string& label) {
  SV_WINDOW(label);
  return gtk_window_is_active(w->window) != 0;
}

Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) {
  SV_WINDOW(label);
  if (w->pending_position) return *w->pending_position;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w->window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{to_physical(frame.x, scale), to_physical(frame.y, scale)};
  }
  gint x = 0, y = 0;
  gtk_window_get_position(w->window, &x, &y);
  return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
}

Result<PhysicalSize> GtkBackend::inner_size(const std::string& label) {
  SV_WINDOW(label);
  if (w->pending_size) return *w->pending_size;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  gint width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  return PhysicalSize{static_cast<uint32_t>(to_physical(width, scale)),
                      static_cast<uint32_t>(to_physical(height, scale))};
}

Result<PhysicalSize> GtkBackend::outer_size(const std::string& label) {
  SV_WINDOW(label);
  auto inner = inner_size(label);
  if (!inner) return inner;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(w->window))) return inner;
  // The frame adds what the window manager draws around the client area.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int extra_w = std::max(0, frame.width - gdk_window_get_width(gdk));
  int extra_h = std::max(0, frame.height - gdk_window_get_height(gdk));
  return PhysicalSize{inner->width + static_cast<uint32_t>(to_physical(extra_w, scale)),
                      inner->height + static_cast<uint32_t>(to_physical(extra_h, scale))};
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
  SV_WINDOW(label);
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

Status GtkBackend::set_position(const std::string& label, PhysicalPosition p) {
  SV_WINDOW(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  gtk_window_move(w->window, to_logical(p.x, scale), to_logical(p.y, scale));
  w->pending_position = p;
  w->placing.reset();  // a place asked for now is the window's own
  if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) w->hidden_at = p;
  return {};
}

Status GtkBackend::set_size(const std::string& label, PhysicalSize s) {
  SV_WINDOW(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  int width = std::max(1, to_logical(s.width, scale));
  int height = std::max(1, to_logical(s.height, scale));
  w->fixed_width = width;
  w->fixed_height = height;
  if (!w->options.resizable) apply_size_hints(*w);
  gtk_window_resize(w->window, width, height);
  w->pending_size = s;
  return {};
}

Status GtkBackend::set_min_size(const std::string& label, std::optional<PhysicalSize> size) {
  SV_WINDOW(label);
  w->min_size = size;
  apply_size_hints(*w);
  return {};
}

Status GtkBackend::set_title(const std::string& label, const std::string& title) {
  SV_WINDOW(label);
  gtk_window_set_title(w->window, title.c_str());
  return {};
}

Status GtkBackend::set_always_on_top(const std::string& label, bool on) {
  SV_WINDOW(label);
  gtk_window_set_keep_above(w->window, on);
  return {};
}

Status GtkBackend::set_skip_taskbar(const std::string& label, bool skip) {
  SV_WINDOW(label);
  gtk_window_set_skip_taskbar_hint(w->window, skip);
  gtk_window_set_skip_pager_hint(w->window, skip);
  return {};
}

Status GtkBackend::set_minimizable(const std::string& label, bool on) {
  SV_WINDOW(label);
  w->minimizable = on;
  apply_functions(*w);
  return {};
}

Status GtkBackend::set_ignore_cursor_events(const std::string& label, bool ignore) {
  SV_WINDOW(label);
  w->ignore_cursor = ignore;
  // GTK keeps the widget's input shape across re-realisation (a shape set on the GDK
  // window directly is dropped again).
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(w->window), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(w->window), nullptr);
  }
  return {};
}

Status GtkBackend::set_content_protected(const std::string& label, bool on) {
  SV_WINDOW(label);
  w->content_protected = on;
  if (!protection_logged_) {
    protection_logged_ = true;
    sv::log_line("[window] content protection is not available on X11");
  }
  return sv::err("content protection is not available on X11");
}

Status GtkBackend::start_dragging(const std::string& label) {
  SV_WINDOW(label);
  if (!w->press.held) return sv::err("no mouse button is pressed in window " + label);
  gtk_window_begin_move_drag(w->window, static_cast<gint>(w->press.button), w->press.x_root, w->press.y_root,
                             w->press.time);
  w->press.held = false;  // the window manager owns the pointer until the release
  return {};
}
#undef SV_WINDOW

std::optional<PhysicalPosition> GtkBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return PhysicalPosition{to_physical(x, s), to_physical(y, s)};
}

std::string GtkBackend::window_url(const std::string& label) {
  Window* w = find(label);
  if (!w) return {};
  const char* uri = webkit_web_view_get_uri(w->view);
  return uri ? uri : "";
}

Status GtkBackend::set_zoom(const std::string& label, double factor) {
  Window* w = find(label);
  if (!w || !w->view) return sv::err("webview not found");
  webkit_web_view_set_zoom_level(w->view, factor);
  return {};
}

std::string GtkBackend::theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  gchar* name = nullptr;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  bool dark_name = name && std::string(name).find("dark") != std::string::npos;
  g_free(name);
  return dark || dark_name ? "dark" : "light";
}

std::vector<std::string> GtkBackend::window_labels() {
  std::vector<std::string> out;
  for (auto& w : windows_)
    if (!w->destroyed) out.push_back(w->label);
  return out;
}

std::unique_ptr<Backend> make_backend(Options options) { return std::make_unique<GtkBackend>(std::move(options)); }

WebKitWebView* web_view(Backend& backend, const std::string& label) {
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  if (!gtk) return nullptr;
  Window* w = gtk->find(label);
  return w ? w->view : nullptr;
}

std::string bridge_key(Backend& backend) {
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  return gtk ? gtk->bridge_key() : std::string();
}

}  // namespace platform::gtk
