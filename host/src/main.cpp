/*
 * Copies the arguments into strings and runs the app with the GTK backend.
 */
#include <vector>

#include "app/run.h"
#include "platform/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return app::run(args, [] { return platform::gtk::make_backend(); });
}
