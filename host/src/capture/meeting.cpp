/*
 * Serves the meeting-detection command, which answers null whether or not the switch changed.
 */
#include "capture/meeting.h"

namespace meeting {

void set_detection(MeetingState& state, bool enabled) {
  // The exchange returns the old value atomically, so of several calls setting the same value at
  // most one continues.
  if (state.enabled.exchange(enabled) == enabled) return;
  state.generation.fetch_add(1);
  std::lock_guard lock(state.detected_mutex);
  state.detected = false;
}

void install_commands(app::Commands& c) {
  c.meeting_detection_set = [](platform::App& app, const app::EnabledArgs& a) -> sv::Result<sv::Json> {
    set_detection(app.state<MeetingState>(), a.enabled);
    return sv::Json(nullptr);
  };
}

}  // namespace meeting
