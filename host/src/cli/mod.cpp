#include "cli/mod.h"

#include <future>
#include <system_error>
#include <thread>

#include "app/dispatcher.h"
#include "cli/paths.h"
#include "cli/text.h"
#include "app/events.h"
#include "app/fsutil.h"
#include "app/log.h"

namespace cli {

namespace {

std::shared_ptr<CliState> cli_state(platform::App& app) {
  auto state = app.try_state<CliState>();
  if (!state) {
    // Start-up creates the state; a bare application (tests) gets it on first use.
    app.manage(std::make_shared<CliState>());
    state = app.try_state<CliState>();
  }
  return state;
}

// Terminal escapes are removed first so that colour codes cannot split the version. The filter
// state starts fresh, as each text is complete in itself.
std::optional<std::string> version_of(const std::string& text) {
  FilterState state = 0;
  return parse_version(strip_terminal_escapes(state, text));
}

// Takes a folder name no live run uses: the name itself, else "{name}-2", "{name}-3", …
std::string claim_dir(CliState& state, const std::string& base) {
  // Search and insert happen under one lock, so two runs cannot take the same name. If "a" and
  // "a-2" are live, the next claim on "a" gives "a-3".
  std::lock_guard lock(state.dirs_mutex);
  std::string name = base;
  for (int k = 2; state.live_dirs.count(name); ++k) name = base + "-" + std::to_string(k);
  state.live_dirs.insert(name);
  return name;
}

void release_dir(CliState& state, const std::string& name) {
  std::lock_guard lock(state.dirs_mutex);
  state.live_dirs.erase(name);
}

void emit_cli_chunk(platform::App& app, const std::string& request_id, std::string text) {
  sv::Json payload = sv::Json::object();
  payload["requestId"] = request_id;
  payload["text"] = std::move(text);
  events::emit_or_log(app, "cli://chunk", payload);
}

events::CliDoneEvent failed_before_start(const std::string& request_id, std::string error) {
  events::CliDoneEvent outcome;
  outcome.request_id = request_id;
  outcome.error = std::move(error);
  return outcome;
}

// The task of one run: folders, the run itself, clean-up, registry, then "cli://done".
void run_cli_request(platform::App& app, CliState& state, const CliRunRequest& request,
                     CancelListener& listener) {
  const std::string& id = request.request_id;
  // A lambda, so that each early return still passes through the listener release, the registry
  // clean-up and the done event below.
  auto prepare_and_run = [&]() -> events::CliDoneEvent {
    auto data = fsutil::resolve_app_data_dir();
    if (!data) return failed_before_start(id, data.error());
    std::error_code ec;
    std::filesystem::path workspace = *data / "cli-workspace";
    std::filesystem::create_directories(workspace, ec);
    if (ec) return failed_before_start(id, "Could not create the CLI workspace: " + ec.message());

    // Different request ids can reduce to the same folder name, so the name has to be claimed
    // before the folder is used.
    std::string dir = claim_dir(state, safe_request_dir(id));
    RunInputs in;
    in.on_chunk = [&app, &id](std::string text) { emit_cli_chunk(app, id, std::move(text)); };
    in.chunks_waiting = [&app] { return app.page_backlog(); };
    in.workspace = workspace;
    in.temp_dir = workspace / ".lumeray-tmp" / dir;
    try {
      in.search_path = cli_search_path();
    } catch (...) {
      // A failed path lookup does not end the run; it goes on with an empty search path.
      in.search_path.clear();
    }
    in.help_cache = &state.help_cache;
    in.request = &request;
    in.cancel = &listener;
    in.limits = state.limits;
    events::CliDoneEvent outcome = run_cli(in);
    // The folder goes before its name is given back. In the other order a new run could claim the
    // name and have its fresh files deleted.
    std::filesystem::remove_all(in.temp_dir, ec);
    release_dir(state, dir);
    return outcome;
  };
  events::CliDoneEvent outcome = prepare_and_run();
  // Must come before the check below: releasing the listener is what makes this run's own sender
  // report closed.
  listener.release();
  {
    std::lock_guard lock(state.runs_mutex);
    auto it = state.runs.find(id);
    // The entry may by now belong to a newer run with the same id. That run's listener is still
    // held, so its sender is not closed and stays registered.
    if (it != state.runs.end() && it->second.closed()) state.runs.erase(it);
  }
  events::emit_or_log(app, "cli://done", events::to_json(outcome));
}

}  // namespace

// ---- detection -----------------------------------------------------------------------------

namespace {
CliToolInfo not_installed(CliTool tool) {
  CliToolInfo info;
  info.id = tool;
  info.name = display_name(tool);
  return info;
}
}  // namespace

sv::Json to_json(const CliToolInfo& info) {
  sv::Json j = sv::Json::object();
  j["id"] = app::to_string(info.id);
  j["name"] = info.name;
  j["installed"] = info.installed;
  if (info.path) j["path"] = *info.path;
  if (info.version) j["version"] = *info.version;
  return j;
}

// Being installed depends only on finding the program. A version probe that fails or times out
// leaves the version unset and the tool still listed.
CliToolInfo detect_cli_tool(CliTool tool, const std::string& search_path,
                            std::chrono::milliseconds probe_timeout) {
  CliToolInfo info = not_installed(tool);
  auto found = find_executable(program_name(tool), search_path);
  if (!found) return info;
  info.installed = true;
  info.path = utf8_lossy(*found);
  ProcessSpec spec;
  spec.program = *found;
  spec.args = {"--version"};
  spec.env = ChildEnvironment{search_path, false, true};
  if (auto out = run_with_timeout(spec, probe_timeout)) {
    info.version = version_of(out->stdout_text);
    // Standard error is read only when standard output held no version.
    if (!info.version) info.version = version_of(out->stderr_text);
  }
  return info;
}

std::vector<CliToolInfo> detect_cli_tools(const std::string& search_path,
                                          std::chrono::milliseconds probe_timeout) {
  // Sized before any thread starts and never resized, so each thread writes its own element
  // without a lock.
  std::vector<std::optional<CliToolInfo>> slots(kDetectedTools.size());
  std::vector<std::thread> threads;
  try {
    for (size_t i = 0; i < kDetectedTools.size(); ++i)
      threads.emplace_back([&slots, i, search_path, probe_timeout] {
        // An exception that left a thread function would end the whole process; here it only
        // empties the slot, which is later shown as not installed.
        try {
          slots[i] = detect_cli_tool(kDetectedTools[i], search_path, probe_timeout);
        } catch (...) {
          slots[i].reset();
        }
      });
  } catch (...) {
    // Threads already started use `slots` by reference, and destroying a joinable std::thread
    // terminates the process, so they are joined before the exception goes on.
    for (auto& t : threads) t.join();
    throw;
  }
  std::vector<CliToolInfo> out;
  for (size_t i = 0; i < threads.size(); ++i) {
    // Joining in index order makes the slot ready to read and keeps the result in catalogue order,
    // whichever probe ends first.
    threads[i].join();
    out.push_back(slots[i] ? *slots[i] : not_installed(kDetectedTools[i]));
  }
  return out;
}

sv::Result<sv::Json> cli_detect(platform::App&) {
  try {
    sv::Json list = sv::Json::array();
    for (const auto& info : detect_cli_tools(cli_search_path())) list.push_back(to_json(info));
    return list;
  } catch (const std::exception& e) {
    return sv::err(std::string("CLI detection failed: ") + e.what());
  }
}

// ---- runs ----------------------------------------------------------------------------------

std::string safe_request_dir(const std::string& request_id) {
  // Dropping dots and slashes keeps the result a single folder name: "../a b:1" becomes "ab1". The
  // limit of 64 counts kept characters, not those read.
  std::string out;
  for (char c : request_id) {
    if (out.size() == 64) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  }
  if (!out.empty()) return out;
  for (char c : fsutil::uuid_v4())
    if (c != '-') out += c;
  return out;
}

sv::Result<sv::Json> cli_run(platform::App& app, const CliRunRequest& request) {
  if (is_blank(request.request_id)) return sv::err("requestId is required");
  auto state = cli_state(app);
  auto [sender, listener] = make_cancel_signal();
  // Holds the sender of a run that already uses this id. It is swapped out under the lock and
  // fired after it, so the new run replaces the old one, which is cancelled.
  CancelSender earlier;
  {
    std::lock_guard lock(state->runs_mutex);
    auto& slot = state->runs[request.request_id];
    earlier = std::move(slot);
    slot = std::move(sender);
  }
  earlier.fire();
  {
    std::lock_guard lock(state->live_mutex);
    // Counted before the thread exists; counting inside the thread would let wait_for_runs see
    // zero while a run was about to start.
    ++state->live_runs;
  }
  // The run starts once the page has its null reply, so every event follows the reply.
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> started = go->get_future().share();
  try {
    // The thread is detached and holds `app` by reference, so the application must outlive it. The
    // state is shared, and the listener moves in, which ties its release to this run.
    std::thread([&app, state, request, started, listener = std::move(listener)]() mutable {
      started.wait();
      run_cli_request(app, *state, request, listener);
      // Decrement and notify share the lock, so a waiter cannot miss the change between its test
      // and its sleep.
      std::lock_guard lock(state->live_mutex);
      --state->live_runs;
      state->live_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(state->runs_mutex);
      // The failed start has already destroyed the lambda and the listener inside it, so the new
      // sender reports closed and its entry can go.
      auto it = state->runs.find(request.request_id);
      if (it != state->runs.end() && it->second.closed()) state->runs.erase(it);
    }
    std::lock_guard lock(state->live_mutex);
    --state->live_runs;
    state->live_cv.notify_all();
    return sv::err(std::string("Could not start the CLI run: ") + e.what());
  }
  // Opens the gate the thread waits on. Were the callback destroyed without being called, the
  // abandoned promise would also end the wait.
  app::after_reply([go] { go->set_value(); });
  return sv::Json(nullptr);
}

sv::Result<sv::Json> cli_cancel(platform::App& app, const std::string& request_id) {
  auto state = cli_state(app);
  CancelSender sender;
  {
    std::lock_guard lock(state->runs_mutex);
    auto it = state->runs.find(request_id);
    // An unknown id is not an error: the run may have finished just before the cancel arrived.
    if (it == state->runs.end()) return sv::Json(nullptr);
    sender = std::move(it->second);
    state->runs.erase(it);
  }
  sender.fire();
  return sv::Json(nullptr);
}

void wait_for_runs(CliState& state) {
  std::unique_lock lock(state.live_mutex);
  // The condition is tested again after each wake-up, so a spurious one, or the end of just one of
  // several runs, does not end the wait.
  state.live_cv.wait(lock, [&] { return state.live_runs == 0; });
}

// ---- hooks ---------------------------------------------------------------------------------

void prewarm_cli_path() { (void)cli_search_path(); }

void cancel_all_cli_runs(platform::App& app) {
  // Asks for existing state only, since at exit there is no point in creating an empty one.
  auto state = app.try_state<CliState>();
  if (!state) return;
  {
    std::lock_guard lock(state->runs_mutex);
    for (auto& [id, sender] : state->runs) {
      sender.fire();
      // The process would end before the runs reach their stop step: end the tools now.
      sender.kill_group();
    }
    state->runs.clear();
  }
  // The runtime is joined before the application goes away; this task holds it until every
  // run has sent its "cli://done".
  app.spawn([state] { wait_for_runs(*state); });
}

void install_commands(app::Commands& c) {
  c.cli_run = [](platform::App& app, const app::CliRunArgs& a) { return cli_run(app, a); };
  c.cli_cancel = [](platform::App& app, const app::RequestIdArgs& a) { return cli_cancel(app, a.request_id); };
  c.cli_detect = [](platform::App& app, const app::NoArgs&) { return cli_detect(app); };
}

}  // namespace cli
