// The GTK backend on its own (run under xvfb-run by ctest, no window manager): physical
// geometry and the events that follow it, monitors, the preventable close, input
// pass-through as the X server sees it, and the refused content protection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/platform.h"

// Last: Xlib's macros would clash with the headers above.
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/shape.h>

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

// Runs the main context until `done` holds (at most 60 s: long enough for a loaded machine).
bool pump_until(const std::function<bool()>& done) {
  // The steady clock is used so that a change of the wall clock neither shortens nor stretches the
  // wait.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  // The condition is asked before each turn, so one that already holds costs no iteration. FALSE
  // keeps the iteration from blocking in the loop past the deadline; with nothing pending the
  // thread sleeps 2 ms instead of spinning.
  while (!done() && Clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Asked once more, since the last iteration before the deadline may have made it true; a
  // predicate must therefore bear an extra call.
  return done();
}

// Turns the loop for the whole span with no condition to end it early. It serves to show that
// something does not happen, which waiting for a condition cannot.
void pump_for(std::chrono::milliseconds span) {
  auto deadline = Clock::now() + span;
  while (Clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// One App over the real backend serves the whole suite, so each test uses window labels of its own
// and destroys its windows at the end; a window left over would still be there for the next test.
class GtkBackendTest : public ::testing::Test {
 protected:
  static inline App* app = nullptr;
  static inline std::filesystem::path data;

  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/sorvanta-gtk-XXXXXX";
    data = mkdtemp(tmpl);
    // Both variables are set before the App exists, so whatever reads them during init finds the
    // private values.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser keeps its settings here
    app = new App(gtk::make_backend());
    auto s = app->init();
    ASSERT_TRUE(s) << s.error();
  }
  static void TearDownTestSuite() {
    // The App goes before its folder does. The error_code overload below keeps a file that cannot
    // be removed from throwing out of the teardown.
    delete app;
    app = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }

  // Every event of one window, in order.
  struct Recorder {
    std::vector<WindowEvent> events;
    // Read at each close request, so a test can change its answer between two closes of the same
    // window.
    bool prevent_close = false;
  };
  // The handler keeps a reference to the Recorder, which must outlive the window. Tests call this
  // before create_window, so that the events of the creation are recorded too.
  static void record(const std::string& label, Recorder& r) {
    app->on_window_event(label, [&r](App&, const std::string&, WindowEvent& e) {
      // The answer travels back in the event itself, which is passed by reference; the copy stored
      // next shows the answer given.
      if (e.kind == WindowEventKind::CloseRequested) e.prevent_close = r.prevent_close;
      r.events.push_back(e);
    });
  }
  // Searches the whole history, so an event that arrived before the wait began still counts.
  static bool saw(const Recorder& r, const std::function<bool(const WindowEvent&)>& match) {
    for (const auto& e : r.events)
      if (match(e)) return true;
    return false;
  }
  // Climbs from the web view to the top of its widget tree, giving the tests the real GtkWindow
  // behind a label; nullptr if the label has no web view.
  static GtkWindow* toplevel(const std::string& label) {
    WebKitWebView* view = gtk::web_view(app->backend(), label);
    return view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
  }
};

// The numbers are those of the virtual screen the test runs on, 1280 by 800 at scale 1; another
// screen would fail it.
TEST_F(GtkBackendTest, MonitorsComeFromTheDisplay) {
  auto monitors = app->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  const auto& m = monitors[0];
  EXPECT_TRUE(m.primary);
  EXPECT_EQ(m.scale, 1.0);
  EXPECT_EQ(m.rect.x, 0);
  EXPECT_EQ(m.rect.y, 0);
  EXPECT_EQ(m.rect.width, 1280u);
  EXPECT_EQ(m.rect.height, 800u);
  EXPECT_LE(m.work_area.width, m.rect.width);
  EXPECT_LE(m.work_area.height, m.rect.height);
  EXPECT_FALSE(m.name.empty());
}

TEST_F(GtkBackendTest, GeometryIsPhysicalAndEventsFollowIt) {
  Recorder r;
  record("geo", r);
  WindowOptions o;
  o.label = "geo";
  o.x = 100;
  o.y = 60;
  o.width = 300;
  o.height = 120;  // below the web view's natural height
  o.resizable = false;  // must still honour its size, not grow to the page's natural one
  o.decorations = false;
  ASSERT_TRUE(app->create_window(o));
  // Width and height must match in the same event. A size passed through on the way, such as the
  // page's natural height, does not end the wait.
  EXPECT_TRUE(pump_until([&] {
    return saw(r, [](const WindowEvent& e) {
      return e.kind == WindowEventKind::Resized && e.size.width == 300 && e.size.height == 120;
    });
  }));
  auto pos = app->outer_position("geo");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->x, 100);
  EXPECT_EQ(pos->y, 60);
  EXPECT_EQ(app->scale_factor("geo").value(), 1.0);

  // Not being resizable limits the user only; the program can still set a size.
  ASSERT_TRUE(app->set_size("geo", {420, 150}));
  auto asked = app->inner_size("geo");  // the new size right away, before the server's answer
  EXPECT_EQ(asked->width, 420u);
  EXPECT_EQ(asked->height, 150u);
  EXPECT_TRUE(pump_until([&] {
    return saw(r, [](const WindowEvent& e) {
      return e.kind == WindowEventKind::Resized && e.size.width == 420 && e.size.height == 150;
    });
  }));
  // Differs from the first position on both axes, so a Moved event from the creation cannot pass
  // for this one.
  ASSERT_TRUE(app->set_position("geo", {200, 100}));
  EXPECT_TRUE(pump_until([&] {
    return saw(r, [](const WindowEvent& e) {
      return e.kind == WindowEventKind::Moved && e.position.x == 200 && e.position.y == 100;
    });
  }));
  auto outer = app->outer_size("geo");
  EXPECT_EQ(outer->width, 420u);  // no window manager: no frame
  EXPECT_EQ(outer->height, 150u);

  // Visibility is asked with no turn of the loop in between, so the answer has to follow the call
  // at once.
  ASSERT_TRUE(app->hide("geo"));
  EXPECT_FALSE(app->is_visible("geo").value());
  ASSERT_TRUE(app->show("geo"));
  EXPECT_TRUE(app->is_visible("geo").value());
  ASSERT_TRUE(app->destroy_window("geo"));
  EXPECT_FALSE(app->has_window("geo"));
  EXPECT_FALSE(app->outer_position("geo"));
}

TEST_F(GtkBackendTest, CloseCanBePreventedAndOtherwiseDestroys) {
  Recorder r;
  r.prevent_close = true;
  record("closing", r);
  WindowOptions o;
  o.label = "closing";
  o.width = 200;
  o.height = 100;
  ASSERT_TRUE(app->create_window(o));
  // Asks for a close as the title bar's button would, so the handler gets its say. The request is
  // handled in a later turn of the loop.
  gtk_window_close(toplevel("closing"));
  ASSERT_TRUE(pump_until([&] { return saw(r, [](const WindowEvent& e) { return e.kind == WindowEventKind::CloseRequested; }); }));
  // Leaves time for a destruction that must not come; asked at once, has_window could be true
  // merely because the window had not gone yet.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(app->has_window("closing"));

  // The history still holds the first CloseRequested, so the next wait looks for Destroyed
  // instead.
  r.prevent_close = false;
  gtk_window_close(toplevel("closing"));
  EXPECT_TRUE(pump_until([&] { return saw(r, [](const WindowEvent& e) { return e.kind == WindowEventKind::Destroyed; }); }));
  EXPECT_FALSE(app->has_window("closing"));
  EXPECT_TRUE(app->create_window(o)) << "the label is free again";
  ASSERT_TRUE(app->destroy_window("closing"));
}

TEST_F(GtkBackendTest, IgnoringTheCursorEmptiesTheInputShape) {
  WindowOptions o;
  o.label = "through";
  o.width = 200;
  o.height = 100;
  ASSERT_TRUE(app->create_window(o));
  GtkWindow* window = toplevel("through");
  // gtk_widget_get_window gives null until the widget is realized, so the X window is fetched only
  // after mapping.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != 0; }));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  ::Window xid = gdk_x11_window_get_xid(gdk);
  auto input_rects = [&] {
    // Sends the requests still buffered and waits for the server to handle them, so the count
    // reflects them.
    gdk_display_sync(gdk_window_get_display(gdk));
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, xid, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  };
  EXPECT_GT(input_rects(), 0);
  ASSERT_TRUE(app->set_ignore_cursor_events("through", true));
  // A wait that runs out is not reported here; the check below asks again and shows the count.
  pump_until([&] { return input_rects() == 0; });
  EXPECT_EQ(input_rects(), 0);
  ASSERT_TRUE(app->set_ignore_cursor_events("through", false));
  pump_until([&] { return input_rects() > 0; });
  EXPECT_GT(input_rects(), 0);
  ASSERT_TRUE(app->destroy_window("through"));
}

// The shown dialog of a type (GtkMessageDialog, GtkFileChooserDialog), or nullptr.
GtkDialog* shown_dialog(GType type) {
  GtkDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_DIALOG(it->data);
  // Frees the list's cells only. The windows belong to GTK, so the pointer found stays valid.
  g_list_free(all);
  return found;
}

TEST_F(GtkBackendTest, DialogsAnswerLaterWithoutBlockingTheLoop) {
  // Empty means not answered yet, which a plain bool could not tell from a refusal.
  std::optional<bool> confirmed;
  Backend::MessageDialog d;
  d.message = "Delete it?";
  d.confirm = true;
  app->message_dialog("none", d, [&](bool ok) { confirmed = ok; });
  bool posted_ran = false;
  app->post_main([&] { posted_ran = true; });
  GtkDialog* box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = shown_dialog(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  EXPECT_TRUE(pump_until([&] { return posted_ran; })) << "the loop is blocked while the dialog is open";
  EXPECT_FALSE(confirmed);
  gtk_dialog_response(box, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return confirmed.has_value(); }));
  EXPECT_FALSE(*confirmed);

  // The outer optional is empty until the callback runs; the inner one is what it was given, empty
  // for a cancelled pick.
  std::optional<std::optional<std::vector<std::string>>> picked;
  Backend::FileDialog f;
  f.filters = {{"Text", {"txt", "md"}}};
  app->file_dialog("none", f, [&](std::optional<std::vector<std::string>> files) { picked = std::move(files); });
  GtkDialog* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] { return (chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  gtk_dialog_response(chooser, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return picked.has_value(); }));
  EXPECT_FALSE(picked->has_value()) << "a cancelled pick answers nothing";
}

TEST_F(GtkBackendTest, ContentProtectionIsRefusedAndLoggedOnce) {
  WindowOptions o;
  o.label = "protected";
  o.visible = false;
  ASSERT_TRUE(app->create_window(o));
  std::vector<std::string> lines;
  auto previous = sv::set_log_sink([&](const std::string& line) { lines.push_back(line); });
  auto first = app->set_content_protected("protected", true);
  auto second = app->set_content_protected("protected", false);
  // Put back before the first check that can leave the test, because the sink refers to the local
  // list.
  sv::set_log_sink(previous);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "content protection is not available on X11");
  EXPECT_FALSE(second);
  // Compared as a whole: the second refusal must add no line, and nothing else may be logged
  // between.
  EXPECT_EQ(lines, std::vector<std::string>{"[window] content protection is not available on X11"});
  ASSERT_TRUE(app->destroy_window("protected"));
}

}  // namespace
