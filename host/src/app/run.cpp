#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/hooks.h"
#include "audio/devices.h"
#include "app/events.h"
#include "app/log.h"
#include "plugins/plugins.h"
#include "sql/plugin.h"

namespace app {

bool is_hidden(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == "--hidden") return true;
  return false;
}

namespace {

void install_all_commands(Commands& c) {
  window::install_commands(c);
  shortcuts::install_commands(c);
  capture::install_commands(c);
  permissions::install_commands(c);
  meeting::install_commands(c);
  cli::install_commands(c);
  audio::install_commands(c);
  audio::install_device_commands(c);
  secrets::install_commands(c);
}

// Runs `fn` on a thread with an 8 MiB stack and waits for it.
bool run_with_big_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto* heap_fn = new std::function<void()>(fn);
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
      },
      heap_fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_fn;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

// Quit signals that come before the main loop can take them: the first is noted, and the
// start-up goes on (everything it creates is then cleaned up by the usual quit). Only a flag is
// set here, which is safe in a signal handler.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t early_signal = 0;

void note_early_signal(int signum) {
  if (!early_signal) early_signal = signum;
}

void hold_quit_signals() {
  struct sigaction action {};
  action.sa_handler = note_early_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signum : kQuitSignals) {
    struct sigaction before {};
    // A signal the starting program chose to ignore (nohup) stays ignored.
    if (::sigaction(signum, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signum, &action, nullptr);
  }
}

// Once the backend has installed its own handling (or chosen not to), a signal noted before is
// sent again, to be handled the way a later one would be. A backend that handles no signals gets
// the default action back.
void release_quit_signals() {
  for (int signum : kQuitSignals) {
    struct sigaction now {};
    if (::sigaction(signum, nullptr, &now) == 0 && now.sa_handler == note_early_signal) ::signal(signum, SIG_DFL);
  }
  if (int signum = early_signal) {
    early_signal = 0;
    ::kill(::getpid(), signum);
  }
}

}  // namespace

void build(platform::App& app, bool hidden, std::shared_ptr<void> instance_lock) {
  // Plugins 1-8.
  app.add_plugin(plugins::single_instance(std::static_pointer_cast<plugins::InstanceLock>(instance_lock),
                                          on_second_instance));
  app.add_plugin(sqlbridge::plugin(sqlbridge::lumeray_migrations()));
  app.add_plugin(plugins::opener());
  app.add_plugin(plugins::http());
  app.add_plugin(plugins::keychain());
  app.add_plugin(plugins::shell());
  app.add_plugin(plugins::dialog());
  app.add_plugin(plugins::fs());
  // The seven managed states.
  register_states(app);
  // Plugins 9-10.
  app.add_plugin(shortcuts::global_shortcut_plugin());
  app.add_plugin(plugins::autostart({"--hidden"}));
  plugins::add_builtin_groups(app);
  // Dispatcher and setup step.
  install_all_commands(commands());
  app.set_command_handler(dispatch_command, runs_where_called);
  app.set_setup([hidden](platform::App& a) { return setup_app(a, hidden); });
}

sv::Status setup_app(platform::App& app, bool hidden) {
  realtime::register_token_listener(app);
  window::apply_app_flags(app);
  if (auto s = window::setup_overlay_window(app, hidden); !s) sv::log_line("[setup] overlay: " + s.error());
  if (!app.has_window("dashboard")) {
    if (auto s = window::create_dashboard_window(app); !s) sv::log_line("[setup] dashboard: " + s.error());
  }
  // Nothing waits for this thread; failing to start it is fatal (std::thread throws).
  std::thread(cli::prewarm_cli_path).detach();
  return {};
}

void on_second_instance(platform::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  if (!is_hidden(argv)) {
    window::show_overlay(app, true);
    events::emit_or_log(app, "lumeray://focus-input", sv::Json::object());
  }
  sv::Json payload = sv::Json::object();
  payload["argv"] = argv;
  events::emit_or_log(app, "lumeray://second-instance", payload);
}

void on_run_event(platform::App& app, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  // The windows still answer here; a save waiting after a move is written now.
  window::flush_window_state(app);
  cli::cancel_all_cli_runs(app);
  audio::shutdown_audio(app);
}

int run(const std::vector<std::string>& argv,
        const std::function<std::unique_ptr<platform::Backend>()>& make_backend) {
  bool hidden = is_hidden(argv);
  // Before the instance files exist: a signal from here on ends the run through its clean-up.
  hold_quit_signals();

  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  auto acquired = plugins::acquire_single_instance(argv, cwd);
  if (!acquired) {
    sv::log_line("[single-instance] " + acquired.error());
  } else if (!acquired->primary) {
    return 0;  // the running instance took over
  }
  std::shared_ptr<plugins::InstanceLock> lock;
  if (acquired) lock = std::move(acquired->lock);

  platform::App app(make_backend());
  build(app, hidden, lock);

  std::optional<sv::Result<AppConfig>> config;
  if (!run_with_big_stack([&] { config.emplace(make_config()); })) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!config->ok()) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", config->error().c_str());
    return 101;
  }
  app.set_plugin_guard(plugins::capability_guard((*config)->capability));
  for (const auto& w : (*config)->windows) app.add_startup_window(w);

  if (auto s = app.init(); !s) {
    std::fprintf(stderr, "error while building the Sorvanta application: %s\n", s.error().c_str());
    return 1;
  }
  // Being asked to end by a signal is quitting as exit_app does: tools ended, audio shut down,
  // state saved, single-instance files removed, exit status 0.
  app.backend().on_quit_signal([&app] {
    sv::log_line("[app] quitting on a signal");
    quit_app(app);
  });
  release_quit_signals();
  auto code = app.run(on_run_event);
  if (!code) {
    std::fprintf(stderr, "error while running the Sorvanta application: %s\n", code.error().c_str());
    return 1;
  }
  if (app.pools_abandoned()) {
    // Work stuck in a pool would keep the App from being destroyed: end here, after the
    // clean-up that does not depend on it.
    if (lock) plugins::remove_instance_files(*lock);
    std::fflush(nullptr);
    ::_exit(*code);
  }
  return *code;
}

}  // namespace app
