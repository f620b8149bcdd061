#pragma once
// Host start-up, the setup step, the second-instance and run-event callbacks.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace app {

// True when an argument (argv[0] included) equals "--hidden" byte for byte.
bool is_hidden(const std::vector<std::string>& argv);

// Registers plugins, states, the dispatcher and the setup step on `app`, in start-up order.
// `lock` is the single-instance lock this process holds as the primary.
void build(platform::App& app, bool hidden, std::shared_ptr<void> instance_lock = nullptr);

sv::Status setup_app(platform::App& app, bool hidden);
void on_second_instance(platform::App& app, std::vector<std::string> argv, std::string cwd);
void on_run_event(platform::App& app, platform::RunEvent event);

// The whole process: single instance, configuration thread, build, loop. Returns the exit
// status. `make_backend` is called only when this process is the primary instance.
int run(const std::vector<std::string>& argv,
        const std::function<std::unique_ptr<platform::Backend>()>& make_backend);

}  // namespace app
