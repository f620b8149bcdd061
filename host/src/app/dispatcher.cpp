/*
 * Maps a command name to a typed body and runs it where its mode says. dispatch_command finds the
 * name in an index over one static table, whose rows pair a catalogue entry with a runner that
 * reads the arguments and calls the body held in the shared Commands table. Main commands run and
 * reply before dispatch_command returns; the others carry their invocation and responder into a
 * task on a pool or lane. Both routes end in run_and_reply, which gives the body a per-thread list
 * for work that must wait until the reply is out.
 */
#include "app/dispatcher.h"

#include <functional>
#include <unordered_map>

#include "app/args.h"
#include "app/log.h"

namespace app {

namespace {

using Runner = std::function<Result<Json>(platform::App&, const platform::Invocation&)>;

// Rows sit in a constant static vector, so the name index and queued tasks can hold plain pointers
// to them.
struct Row {
  CatalogueEntry entry;
  Runner run;
};

// Both the reader and the Commands slot name A, so a row that pairs a reader with a slot of
// another argument type does not compile.
template <class A>
using Reader = Result<A> (*)(ArgReader&);

Result<NoArgs> no_args(ArgReader&) { return NoArgs{}; }

// On success var is still the Result, which is why readers dereference it. The first failing read
// returns from the reader, so the order of the lines decides which error is answered. It expands
// to two statements and cannot be the unbraced body of an if.
#define SV_TRY_ARG(var, expr) \
  auto var = (expr);          \
  if (!var) return sv::err(var.error())

Result<OverlayResizeArgs> overlay_resize_args(ArgReader& r) {
  SV_TRY_ARG(size, r.required<std::string>("size"));
  SV_TRY_ARG(height, r.required<double>("height"));
  return OverlayResizeArgs{*size, *height};
}
Result<MoveWindowArgs> move_window_args(ArgReader& r) {
  SV_TRY_ARG(direction, r.required<std::string>("direction"));
  SV_TRY_ARG(step, r.required<double>("step"));
  return MoveWindowArgs{*direction, *step};
}
// Shared by four commands: set_always_on_top, set_click_through, set_content_protection and
// meeting_detection_set.
Result<EnabledArgs> enabled_args(ArgReader& r) {
  SV_TRY_ARG(enabled, r.required<bool>("enabled"));
  return EnabledArgs{*enabled};
}
Result<VisibleArgs> visible_args(ArgReader& r) {
  SV_TRY_ARG(visible, r.required<bool>("visible"));
  return VisibleArgs{*visible};
}
Result<OpenDashboardArgs> open_dashboard_args(ArgReader& r) {
  // The star below unwraps only the Result; whatever optional() answers for a missing route goes
  // to the body as it is.
  SV_TRY_ARG(route, r.optional<std::string>("route"));
  return OpenDashboardArgs{*route};
}
Result<UpdateShortcutsArgs> update_shortcuts_args(ArgReader& r) {
  SV_TRY_ARG(config, r.required<ShortcutsConfig>("config"));
  return UpdateShortcutsArgs{*config};
}
// Shared by validate_shortcut_key, secrets_get and secrets_delete, so a change here alters all
// three.
Result<KeyArgs> key_args(ArgReader& r) {
  SV_TRY_ARG(key, r.required<std::string>("key"));
  return KeyArgs{*key};
}
Result<PermissionArgs> permission_args(ArgReader& r) {
  SV_TRY_ARG(kind, r.required<PermissionKind>("kind"));
  return PermissionArgs{*kind};
}
Result<CaptureScreenArgs> capture_screen_args(ArgReader& r) {
  SV_TRY_ARG(area, r.optional<CaptureRect>("area"));
  return CaptureScreenArgs{*area};
}
Result<PurposeArgs> purpose_args(ArgReader& r) {
  SV_TRY_ARG(purpose, r.required<std::string>("purpose"));
  return PurposeArgs{*purpose};
}
Result<RegionSelectFinishArgs> region_select_finish_args(ArgReader& r) {
  SV_TRY_ARG(monitor, r.required<uint64_t>("monitor"));
  SV_TRY_ARG(rect, r.required<CssRect>("rect"));
  SV_TRY_ARG(viewport, r.optional<CssRect>("viewport"));
  return RegionSelectFinishArgs{*monitor, *rect, *viewport};
}
// The braces fill the struct by position. mic and system have the same type, so swapping them
// would compile and exchange the two sources.
Result<ListenStartArgs> listen_start_args(ArgReader& r) {
  SV_TRY_ARG(mic, r.required<SourceArgs>("mic"));
  SV_TRY_ARG(system, r.required<SourceArgs>("system"));
  SV_TRY_ARG(vad, r.optional<VadConfigPatch>("vad"));
  SV_TRY_ARG(deepgram, r.optional<DeepgramArgs>("deepgram"));
  SV_TRY_ARG(elevenlabs, r.optional<ElevenLabsArgs>("elevenlabs"));
  return ListenStartArgs{*mic, *system, *vad, *deepgram, *elevenlabs};
}
Result<DictationStartArgs> dictation_start_args(ArgReader& r) {
  SV_TRY_ARG(device, r.optional<std::string>("deviceId"));
  return DictationStartArgs{*device};
}
Result<CliRunArgs> cli_run_args(ArgReader& r) {
  // Filled by field name rather than position, since many of the ten values share a type and a
  // swap would go unnoticed. Only requestId, tool and prompt are required.
  CliRunArgs a;
  SV_TRY_ARG(request_id, r.required<std::string>("requestId"));
  SV_TRY_ARG(tool, r.required<CliTool>("tool"));
  SV_TRY_ARG(prompt, r.required<std::string>("prompt"));
  SV_TRY_ARG(system_prompt, r.optional<std::string>("systemPrompt"));
  SV_TRY_ARG(images, r.optional<std::vector<std::string>>("images"));
  SV_TRY_ARG(model, r.optional<std::string>("model"));
  SV_TRY_ARG(command, r.optional<std::string>("command"));
  SV_TRY_ARG(args, r.optional<std::vector<std::string>>("args"));
  SV_TRY_ARG(timeout, r.optional<uint64_t>("timeoutSecs"));
  SV_TRY_ARG(session, r.optional<std::string>("sessionId"));
  a.request_id = *request_id;
  a.tool = *tool;
  a.prompt = *prompt;
  a.system_prompt = *system_prompt;
  a.images = *images;
  a.model = *model;
  a.command = *command;
  a.args = *args;
  a.timeout_secs = *timeout;
  a.session_id = *session;
  return a;
}
Result<RequestIdArgs> request_id_args(ArgReader& r) {
  SV_TRY_ARG(id, r.required<std::string>("requestId"));
  return RequestIdArgs{*id};
}
Result<SecretsSetArgs> secrets_set_args(ArgReader& r) {
  SV_TRY_ARG(key, r.required<std::string>("key"));
  SV_TRY_ARG(value, r.required<std::string>("value"));
  return SecretsSetArgs{*key, *value};
}

// Wraps a typed body in the uniform Runner signature. The slot is a pointer to member followed at
// call time, so the table can be built before the subsystems install their bodies. A failed
// argument read returns before the body starts.
template <class A>
Runner runner(const char* name, Body<A> Commands::*slot, Reader<A> read) {
  return [name, slot, read](platform::App& app, const platform::Invocation& inv) -> Result<Json> {
    ArgReader reader(name, inv);
    auto args = read(reader);
    if (!args) return sv::err(args.error());
    return (commands().*slot)(app, *args);
  };
}

// For answers fixed at start-up: it uses no Commands slot and ignores whatever arguments were
// sent.
Runner constant(Json value) {
  return [value](platform::App&, const platform::Invocation&) -> Result<Json> { return value; };
}


// One token gives both the public name and the member: ROW(exit_app, Main, no_args) yields
// "exit_app" and &Commands::exit_app, so the two cannot drift apart.
#define ROW(name, mode, read) Row{{#name, Mode::mode}, runner(#name, &Commands::name, read)}
// The nullptr fills the lane that comes before the where_called flag in CatalogueEntry. Use this
// only for bodies that can run away from the main thread.
#define READ_ROW(name, read) Row{{#name, Mode::Main, nullptr, true}, runner(#name, &Commands::name, read)}
#define LANE_ROW(name, lane, read) Row{{#name, Mode::Serial, lane}, runner(#name, &Commands::name, read)}

// A Listen start or stop runs whole (device opens, capture stops, stream waits) before the
// next one begins; so do the dictation commands, on a lane of their own.
constexpr const char* kListenLane = "listen";
constexpr const char* kDictationLane = "dictation";

// The table is built on first use. A new name must have 7 to 25 characters or dispatch_command
// turns it away before the lookup. dictation_cancel shares its lane with dictation_start, so it
// waits for a start queued ahead of it rather than interrupting it.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      ROW(overlay_show, Main, no_args),
      ROW(overlay_hide, Main, no_args),
      ROW(overlay_toggle, Main, no_args),
      ROW(overlay_resize, Main, overlay_resize_args),
      ROW(overlay_reset_position, Main, no_args),
      ROW(move_window, Main, move_window_args),
      ROW(set_always_on_top, Main, enabled_args),
      ROW(set_click_through, Main, enabled_args),
      ROW(set_content_protection, Main, enabled_args),
      ROW(set_app_icon_visibility, Main, visible_args),
      ROW(meeting_detection_set, Main, enabled_args),
      ROW(exit_app, Main, no_args),
      ROW(open_dashboard, Blocking, open_dashboard_args),
      ROW(toggle_dashboard, Blocking, no_args),
      ROW(compact_open, Blocking, no_args),
      ROW(compact_close, Blocking, no_args),
      ROW(compact_toggle, Blocking, no_args),
      ROW(update_shortcuts, Main, update_shortcuts_args),
      READ_ROW(get_registered_shortcuts, no_args),
      READ_ROW(validate_shortcut_key, key_args),
      ROW(permissions_status, Task, no_args),
      ROW(permissions_request, Task, permission_args),
      ROW(permissions_open_settings, Main, permission_args),
      ROW(capture_screen, Blocking, capture_screen_args),
      ROW(start_region_select, Blocking, purpose_args),
      ROW(cancel_region_select, Main, no_args),
      ROW(region_select_info, Main, no_args),
      ROW(region_select_finish, Blocking, region_select_finish_args),
      ROW(get_input_devices, Blocking, no_args),
      ROW(get_output_devices, Blocking, no_args),
      LANE_ROW(listen_start, kListenLane, listen_start_args),
      LANE_ROW(listen_stop, kListenLane, no_args),
      READ_ROW(listen_status, no_args),
      LANE_ROW(dictation_start, kDictationLane, dictation_start_args),
      LANE_ROW(dictation_stop, kDictationLane, no_args),
      LANE_ROW(dictation_cancel, kDictationLane, no_args),
      ROW(cli_run, Task, cli_run_args),
      ROW(cli_cancel, Main, request_id_args),
      ROW(cli_detect, Blocking, no_args),
      ROW(secrets_get, Blocking, key_args),
      ROW(secrets_set, Blocking, secrets_set_args),
      ROW(secrets_delete, Blocking, key_args),
      ROW(secrets_list_keys, Blocking, no_args),
      ROW(secrets_backend, Blocking, no_args),
      Row{{"get_app_version", Mode::Main, nullptr, true}, constant(kAppVersion)},
      Row{{"mobile_platform", Mode::Main, nullptr, true}, constant("windows")},
  };
  return table;
}

const std::unordered_map<std::string, const Row*>& by_name() {
  static const auto map = [] {
    std::unordered_map<std::string, const Row*> m;
    // emplace keeps the first row for a name, so a later row with the same name would never be
    // reached.
    for (const auto& r : rows()) m.emplace(r.entry.name, &r);
    return m;
  }();
  return map;
}

// The deferred list of the command body running on this thread, or null outside one. Being per
// thread, it keeps concurrent commands apart, but a body's work on another thread does not see
// that body's list.
thread_local std::vector<std::function<void()>>* t_after_reply = nullptr;

// Runs a body with an after-reply list, answers, then runs what the body deferred.
void run_and_reply(platform::App& app, const Row* row, const platform::Invocation& inv,
                   platform::Responder& responder) {
  std::vector<std::function<void()>> deferred;
  // The outer pointer is saved because a body may run another command on the same thread; each
  // then defers to its own list.
  auto* outer = std::exchange(t_after_reply, &deferred);
  Result<Json> result = Json(nullptr);
  // A body that throws answers its call with the failure instead of ending the host.
  if (auto failed = platform::run_caught(row->entry.name, [&] { result = row->run(app, inv); }))
    result = sv::err(std::string(row->entry.name) + " failed: " + *failed);
  // Put back before the deferred functions run, so an after_reply call made by one of them cannot
  // grow the vector being looped over; with no outer command it runs at once.
  t_after_reply = outer;
  responder.reply(result);
  for (auto& fn : deferred) fn();
}

}  // namespace

// Deferred functions run in the order they were added: a body that defers A and then B gives the
// reply, A, B.
void after_reply(std::function<void()> fn) {
  if (t_after_reply) t_after_reply->push_back(std::move(fn));
  else fn();
}

const std::vector<CatalogueEntry>& catalogue() {
  static const std::vector<CatalogueEntry> entries = [] {
    std::vector<CatalogueEntry> out;
    for (const auto& r : rows()) out.push_back(r.entry);
    return out;
  }();
  return entries;
}

// The reference is mutable and no lock guards it here, so bodies need to be installed before calls
// are dispatched.
Commands& commands() {
  static Commands table;
  return table;
}

// Calls the body directly, without a runner or responder, so no reply is sent. Exit code 0 is used
// here when no body is installed or the body reports an error; on success, ending the application
// is left to the body.
void quit_app(platform::App& app) {
  if (!commands().exit_app) return app.exit(0);
  auto answer = commands().exit_app(app, NoArgs{});
  if (!answer) {
    sv::log_line("[app] exit_app failed, quitting anyway: " + answer.error());
    app.exit(0);
  }
}

bool runs_where_called(const std::string& name) {
  auto it = by_name().find(name);
  // The end() test comes first and guards the dereferences after it. For example, overlay_show
  // gives false (Main, not marked), while listen_status (marked) and cli_detect (Blocking) give
  // true.
  return it == by_name().end() || it->second->entry.mode != Mode::Main || it->second->entry.where_called;
}

// When this answers false, neither inv nor responder has been touched, so the caller can still
// answer the call. After true the reply has been given or both objects have been moved from.
bool dispatch_command(platform::App& app, platform::Invocation& inv, platform::Responder& responder) {
  const auto& name = inv.command;
  // The bounds are the lengths of the shortest and longest names in the table, cli_run (7) and
  // permissions_open_settings (25). They must be widened if a new command falls outside them.
  if (name.size() < 7 || name.size() > 25) return false;
  auto it = by_name().find(name);
  if (it == by_name().end()) return false;
  const Row* row = it->second;
  if (row->entry.mode == Mode::Main) {
    run_and_reply(app, row, inv, responder);
    return true;
  }
  // Shared ownership keeps both objects alive until the task ends and lets the lambda be copied
  // without copying them. After this move, name refers to a moved-from string, so the code below
  // uses row->entry.name. app is captured by reference and must outlive queued tasks.
  auto shared = std::make_shared<std::pair<platform::Invocation, platform::Responder>>(
      std::move(inv), std::move(responder));
  auto task = [&app, row, shared] { run_and_reply(app, row, shared->first, shared->second); };
  switch (row->entry.mode) {
    case Mode::Serial: app.spawn_serial(row->entry.lane, std::move(task), row->entry.name); break;
    case Mode::Blocking: app.spawn_blocking(std::move(task), row->entry.name); break;
    // Only Mode::Task arrives here, since Main returned above.
    default: app.spawn(std::move(task), row->entry.name); break;
  }
  return true;
}

}  // namespace app
