#pragma once
// Traps X errors of one request batch: Xlib's error handler is process-wide, so the
// connections of this program that trap errors take turns through one lock.
#include <X11/Xlib.h>

#include <mutex>

namespace x11 {

class ErrorTrap {
 public:
  ErrorTrap() : lock_(mutex()) {
    code() = 0;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  // Waits for the server's answers, then reports the last error code (0: none).
  int sync(Display* display) {
    XSync(display, False);
    return code();
  }

 private:
  static int handle(Display*, XErrorEvent* e) {
    code() = e->error_code;
    return 0;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& code() {
    static int c = 0;
    return c;
  }
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_;
};

}  // namespace x11
