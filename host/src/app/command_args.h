#pragma once
// Argument records of the host's own commands and the table of command bodies.
// The dispatcher reads and checks every argument before a body runs; a subsystem installs
// its bodies into `Commands` at start-up.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace app {

using sv::Json;
using sv::Result;

struct SourceArgs {
  bool enabled = false;
  std::optional<std::string> device_id;
};

struct DeepgramArgs {
  std::string model;
  std::string language;
};

struct Credential {
  std::string token;
  uint64_t expires_at = 0;  // ms since the epoch
  std::string url;
  std::string model;
};

struct ElevenLabsArgs {
  std::string model;
  std::string language;
  std::optional<bool> managed;
  // "mic" and/or "system" → credential
  std::optional<std::map<std::string, Credential>> tokens;
};

struct VadConfigPatch {
  std::optional<bool> enabled;
  std::optional<uint64_t> hop_size;
  std::optional<double> sensitivity_rms;
  std::optional<double> peak_threshold;
  std::optional<uint64_t> silence_chunks;
  std::optional<uint64_t> min_speech_chunks;
  std::optional<uint64_t> pre_speech_chunks;
  std::optional<double> noise_gate_threshold;
  std::optional<uint64_t> max_recording_duration_secs;
};

struct CssRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct CaptureRect {
  uint64_t monitor = 0;  // first: the array form is [monitor, x, y, width, height]
  double x = 0, y = 0, width = 0, height = 0;
};

struct ShortcutBinding {
  std::string action;
  std::string key;
  bool enabled = false;
};

struct ShortcutsConfig {
  // Kept in the order the UI sent the actions.
  std::vector<std::pair<std::string, ShortcutBinding>> bindings;
};

enum class PermissionKind { Microphone, Screen, SystemAudio, Accessibility };
enum class CliTool { ClaudeCode, GeminiCli, Codex, QwenCode, Ollama, Custom };
const char* to_string(PermissionKind kind);
const char* to_string(CliTool tool);

// Per-command argument records.
struct NoArgs {};
struct OverlayResizeArgs {
  std::string size;
  double height = 0;
};
struct MoveWindowArgs {
  std::string direction;
  double step = 0;
};
struct EnabledArgs {
  bool enabled = false;
};
struct VisibleArgs {
  bool visible = false;
};
struct OpenDashboardArgs {
  std::optional<std::string> route;
};
struct UpdateShortcutsArgs {
  ShortcutsConfig config;
};
struct KeyArgs {
  std::string key;
};
struct PermissionArgs {
  PermissionKind kind = PermissionKind::Microphone;
};
struct CaptureScreenArgs {
  std::optional<CaptureRect> area;
};
struct PurposeArgs {
  std::string purpose;
};
struct RegionSelectFinishArgs {
  uint64_t monitor = 0;
  CssRect rect;
  std::optional<CssRect> viewport;
};
struct ListenStartArgs {
  SourceArgs mic;
  SourceArgs system;
  std::optional<VadConfigPatch> vad;
  std::optional<DeepgramArgs> deepgram;
  std::optional<ElevenLabsArgs> elevenlabs;
};
struct DictationStartArgs {
  std::optional<std::string> device_id;
};
struct CliRunArgs {
  std::string request_id;
  CliTool tool = CliTool::Custom;
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> images;
  std::optional<std::string> model;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<uint64_t> timeout_secs;
  std::optional<std::string> session_id;
};
struct RequestIdArgs {
  std::string request_id;
};
struct SecretsSetArgs {
  std::string key;
  std::string value;
};

// A body answers a JSON value (null for none) or an error text.
template <class A>
using Body = std::function<Result<Json>(platform::App&, const A&)>;

struct Commands {
  Body<NoArgs> overlay_show, overlay_hide, overlay_toggle;
  Body<OverlayResizeArgs> overlay_resize;
  Body<NoArgs> overlay_reset_position;
  Body<MoveWindowArgs> move_window;
  Body<EnabledArgs> set_always_on_top, set_click_through, set_content_protection;
  Body<VisibleArgs> set_app_icon_visibility;
  Body<EnabledArgs> meeting_detection_set;
  Body<NoArgs> exit_app;
  Body<OpenDashboardArgs> open_dashboard;
  Body<NoArgs> toggle_dashboard, compact_open, compact_close, compact_toggle;
  Body<UpdateShortcutsArgs> update_shortcuts;
  Body<NoArgs> get_registered_shortcuts;
  Body<KeyArgs> validate_shortcut_key;
  Body<NoArgs> permissions_status;
  Body<PermissionArgs> permissions_request, permissions_open_settings;
  Body<CaptureScreenArgs> capture_screen;
  Body<PurposeArgs> start_region_select;
  Body<NoArgs> cancel_region_select, region_select_info;
  Body<RegionSelectFinishArgs> region_select_finish;
  Body<NoArgs> get_input_devices, get_output_devices;
  Body<ListenStartArgs> listen_start;
  Body<NoArgs> listen_stop, listen_status;
  Body<DictationStartArgs> dictation_start;
  Body<NoArgs> dictation_stop, dictation_cancel;
  Body<CliRunArgs> cli_run;
  Body<RequestIdArgs> cli_cancel;
  Body<NoArgs> cli_detect;
  Body<KeyArgs> secrets_get;
  Body<SecretsSetArgs> secrets_set;
  Body<KeyArgs> secrets_delete;
  Body<NoArgs> secrets_list_keys, secrets_backend;
};

// Readers of the records above from JSON (also used for the host's own files and the token
// response). An error is the JSON reader's message, e.g. "missing field `token`".
Result<Credential> read_credential(const Json& value);

}  // namespace app
