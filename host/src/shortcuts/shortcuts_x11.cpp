// The X11 key grab behind the global-shortcut plugin. It keeps its own display connection
// and one event thread: grabs and releases are handed to that thread and waited for, key
// events are handed to the plugin, which runs the shortcut handler on the main thread.
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <map>
#include <thread>

#include "shortcuts/shortcuts.h"
// X11 last: its macros (Status, None, Bool, ...) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "capture/x11_errors.h"
#undef Status

namespace shortcuts {

namespace {

// Gives the keysym for a canonical key name, or NoSymbol for a name it does not know, which
// do_grab turns into an error. Letters, digits, function keys and keypad digits are computed by
// offset because their keysyms are consecutive: "d" is XK_a + 3, "f5" is XK_F1 + 4, "num3" is
// XK_KP_0 + 3. The one-character tests come first, so plain "f" is a letter and not a function
// key.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return XK_a + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9') return XK_F1 + (std::stoi(key.substr(1)) - 1);
  if (key.size() == 4 && key.rfind("num", 0) == 0) return XK_KP_0 + (key[3] - '0');
  static const std::map<std::string, KeySym> named = {
      {"space", XK_space}, {"return", XK_Return}, {"tab", XK_Tab}, {"escape", XK_Escape},
      {"backspace", XK_BackSpace}, {"delete", XK_Delete}, {"insert", XK_Insert}, {"up", XK_Up},
      {"down", XK_Down}, {"left", XK_Left}, {"right", XK_Right}, {"backslash", XK_backslash},
      {"slash", XK_slash}, {"comma", XK_comma}, {"period", XK_period}, {"semicolon", XK_semicolon},
      {"quote", XK_apostrophe}, {"grave", XK_grave}, {"minus", XK_minus}, {"equal", XK_equal},
      {"plus", XK_plus}, {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright},
      {"home", XK_Home}, {"end", XK_End}, {"pageup", XK_Prior}, {"pagedown", XK_Next}};
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// Alt and Super are taken as Mod1 and Mod4, the usual X layout, without asking the server; only
// Num Lock is looked up. Ctrl+Alt gives 4 | 8 = 12.
unsigned x11_mask(uint8_t modifiers) {
  unsigned m = 0;
  if (modifiers & kControl) m |= ControlMask;
  if (modifiers & kAlt) m |= Mod1Mask;
  if (modifiers & kShift) m |= ShiftMask;
  if (modifiers & kSuper) m |= Mod4Mask;
  return m;
}

// Callers' threads only queue jobs and wait in run(); the event thread runs them between X events.
// So grabs_, down_ and, once the thread has started, the display connection are used by one thread
// and need no lock.
class X11Hotkeys : public plugins::HotkeyBackend {
 public:
  X11Hotkeys(Display* dpy, int wake_read, int wake_write, std::weak_ptr<plugins::GlobalShortcuts> shortcuts)
      : dpy_(dpy), wake_read_(wake_read), wake_write_(wake_write), shortcuts_(std::move(shortcuts)) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);  // a held key gives no releases between repeats
    numlock_ = find_numlock();
    // Started last, since the loop reads numlock_ and uses the connection that the lines above are
    // still setting up.
    thread_ = std::thread([this] { loop(); });
  }
  // The stop flag is set by a job, so the event thread itself writes it and wakes from poll to see
  // it. The join must precede the closing calls, as the loop uses the connection and the pipe
  // until it ends.
  ~X11Hotkeys() override {
    (void)run([this] {
      stop_ = true;
      return sv::Status{};
    });
    thread_.join();
    XCloseDisplay(dpy_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  sv::Status grab(const std::string& accelerator) override {
    return run([this, accelerator] { return do_grab(accelerator); });
  }
  sv::Status release(const std::string& accelerator) override {
    return run([this, accelerator] { return do_release(accelerator); });
  }

 private:
  struct Grab {
    KeyCode keycode;
    unsigned mask;
  };

  // Blocks until the event thread has run the job, then returns its status or rethrows its
  // exception. It must not be called on the event thread, which would wait for itself.
  sv::Status run(std::function<sv::Status()> job) {
    auto task = std::make_shared<std::packaged_task<sv::Status()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(task);
    }
    // Written after the push, so the thread that this byte wakes finds the job in the queue.
    char b = 1;
    (void)!::write(wake_write_, &b, 1);
    return result.get();
  }

  unsigned find_numlock() {
    unsigned mask = Mod2Mask;
    KeyCode nl = XKeysymToKeycode(dpy_, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy_);
    if (!map) return mask;
    // The map has eight rows of max_keypermod key codes, and the row number is the modifier's bit:
    // Num Lock in row 4 gives 1 << 4 = 16, Mod2Mask. Unused slots hold 0, so a missing Num Lock
    // key (nl == 0) must not be compared.
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (nl && map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
  }

  // X matches a grab's modifiers exactly, so a grab without the lock bits would fail while Caps
  // Lock or Num Lock is on. For Ctrl+Alt (12) with Num Lock on Mod2 the four masks are 12, 14, 28
  // and 30.
  std::vector<unsigned> variants(unsigned mask) const {
    return {mask, mask | LockMask, mask | numlock_, mask | LockMask | numlock_};
  }

  sv::Status do_grab(const std::string& accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return sv::err(parsed.error());
    KeySym sym = keysym_of(parsed->key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (!code) return sv::err("no key code for \"" + parsed->key + "\" in the current keymap");
    Grab g{code, x11_mask(parsed->modifiers)};
    Window root = DefaultRootWindow(dpy_);
    int error;
    {
      x11::ErrorTrap trap;
      for (unsigned m : variants(g.mask)) XGrabKey(dpy_, code, m, root, True, GrabModeAsync, GrabModeAsync);
      error = trap.sync(dpy_);
    }
    // Some of the four grabs may have succeeded before one failed, so all are undone and the
    // shortcut is either wholly grabbed or not at all.
    if (error) {
      x11::ErrorTrap trap;
      for (unsigned m : variants(g.mask)) XUngrabKey(dpy_, code, m, root);
      trap.sync(dpy_);
      return sv::err(error == BadAccess ? "the key combination is grabbed by another X client (BadAccess)"
                                        : "XGrabKey failed (X error " + std::to_string(error) + ")");
    }
    // Stored under the caller's text, so release must be given the same spelling.
    grabs_[accelerator] = g;
    return {};
  }

  sv::Status do_release(const std::string& accelerator) {
    auto it = grabs_.find(accelerator);
    // Releasing something that was not grabbed counts as success.
    if (it == grabs_.end()) return {};
    Grab g = it->second;
    grabs_.erase(it);
    int error;
    {
      x11::ErrorTrap trap;
      for (unsigned m : variants(g.mask)) XUngrabKey(dpy_, g.keycode, m, DefaultRootWindow(dpy_));
      error = trap.sync(dpy_);
    }
    // Forgets a press still held under this accelerator, so the key's later release is not
    // reported.
    for (auto d = down_.begin(); d != down_.end();)
      d = d->second == accelerator ? down_.erase(d) : std::next(d);
    if (error) return sv::err("XUngrabKey failed (X error " + std::to_string(error) + ")");
    return {};
  }

  void fire(const std::string& accelerator, bool pressed) {
    // Events are dropped once the plugin object is gone; the weak pointer does not keep it alive.
    if (auto s = shortcuts_.lock()) s->fire(accelerator, pressed);
  }

  void handle(const XEvent& e) {
    if (e.type == KeyPress) {
      const unsigned relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
      // Drops the lock and mouse button bits, so a press through any of the four variants equals
      // the stored mask.
      const unsigned state = e.xkey.state & relevant;
      for (const auto& [accelerator, g] : grabs_) {
        if (g.keycode != e.xkey.keycode || g.mask != state) continue;
        if (down_.count(g.keycode)) return;  // auto-repeat of a held key
        down_[g.keycode] = accelerator;
        fire(accelerator, true);
        return;
      }
    } else if (e.type == KeyRelease) {
      // Matched by key code: the modifiers may already be up.
      auto it = down_.find(static_cast<KeyCode>(e.xkey.keycode));
      if (it == down_.end()) return;
      std::string accelerator = it->second;
      down_.erase(it);
      fire(accelerator, false);
    }
  }

  void loop() {
    while (!stop_) {
      // Drained before poll because Xlib may already have read events into its own queue, for
      // instance during a job's sync, and the socket would then show nothing to read.
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        handle(e);
      }
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        // One read may take the bytes of several wake-ups; none is lost, as the swap below takes
        // the whole queue.
        char buf[64];
        (void)!::read(wake_read_, buf, sizeof buf);
      }
      std::deque<std::shared_ptr<std::packaged_task<sv::Status()>>> jobs;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(queue_);
      }
      // Run without the lock, so other threads can queue more work meanwhile.
      for (auto& j : jobs) (*j)();
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    // Answers what is still queued so no caller waits forever.
    std::lock_guard lock(mutex_);
    for (auto& j : queue_) (*j)();
    queue_.clear();
  }

  Display* dpy_;
  int wake_read_, wake_write_;
  std::weak_ptr<plugins::GlobalShortcuts> shortcuts_;
  unsigned numlock_ = Mod2Mask;
  std::thread thread_;
  // Guards queue_ only.
  std::mutex mutex_;
  std::deque<std::shared_ptr<std::packaged_task<sv::Status()>>> queue_;
  bool stop_ = false;  // event thread only
  std::map<std::string, Grab> grabs_;     // event thread only
  std::map<KeyCode, std::string> down_;   // keys pressed and not yet released
};

}  // namespace

sv::Result<std::shared_ptr<plugins::HotkeyBackend>> make_x11_hotkeys(std::weak_ptr<plugins::GlobalShortcuts> shortcuts) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return sv::err(std::string("cannot open the X display"));
  int fds[2];
  if (::pipe(fds) != 0) {
    XCloseDisplay(dpy);
    return sv::err(std::string("cannot create a pipe"));
  }
  // The object now owns the connection and both pipe ends, and closes them in its destructor.
  return std::shared_ptr<plugins::HotkeyBackend>(std::make_shared<X11Hotkeys>(dpy, fds[0], fds[1], std::move(shortcuts)));
}

}  // namespace shortcuts
