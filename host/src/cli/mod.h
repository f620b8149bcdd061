#pragma once
// AI command-line tools run as child processes: detection, the run registry and the
// commands cli_detect, cli_run and cli_cancel.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "cli/cancel.h"
#include "cli/inputs.h"
#include "cli/process.h"
#include "cli/runner.h"

namespace cli {

// Managed state; created empty at start-up.
struct CliState {
  // Running requests: requestId as sent → the cancel sender of the run holding it.
  std::mutex runs_mutex;
  std::map<std::string, CancelSender> runs;
  // Help texts of the tools (probe_cli_help).
  HelpCache help_cache;
  // Per-run folder names in use, so runs whose requestIds give the same name never share one.
  std::mutex dirs_mutex;
  std::set<std::string> live_dirs;
  // Waits of every run (tests shorten them).
  RunLimits limits;
  // Run threads still going; the exit clean-up keeps the runtime until they are done.
  std::mutex live_mutex;
  std::condition_variable live_cv;
  size_t live_runs = 0;
};

// ---- detection -----------------------------------------------------------------------------

struct CliToolInfo {
  CliTool id;
  std::string name;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
};
sv::Json to_json(const CliToolInfo& info);

CliToolInfo detect_cli_tool(CliTool tool, const std::string& search_path,
                            std::chrono::milliseconds probe_timeout = std::chrono::seconds(5));
// The five entries in catalogue order, probed in parallel threads. Throws std::system_error
// when a thread cannot be started.
std::vector<CliToolInfo> detect_cli_tools(const std::string& search_path,
                                          std::chrono::milliseconds probe_timeout = std::chrono::seconds(5));

// ---- runs ----------------------------------------------------------------------------------

// The per-run folder name: ASCII letters, digits, '-' and '_' of the requestId, at most 64;
// 32 random hex digits when none is left.
std::string safe_request_dir(const std::string& request_id);

// The bodies of the three commands.
sv::Result<sv::Json> cli_run(platform::App& app, const CliRunRequest& request);
sv::Result<sv::Json> cli_cancel(platform::App& app, const std::string& request_id);
sv::Result<sv::Json> cli_detect(platform::App& app);

// Blocks until no run is going (tests and the exit clean-up's runtime task).
void wait_for_runs(CliState& state);

}  // namespace cli
