#pragma once
// The meeting-detection switch. Only recorded: no detector runs and no event is sent.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/hooks.h"

namespace meeting {

// Managed state; created empty at start-up.
struct MeetingState {
  std::atomic<bool> enabled{false};
  std::atomic<uint64_t> generation{0};  // changes of `enabled` since start
  std::mutex detected_mutex;
  bool detected = false;  // only ever set to false
};

// Records the switch: a change bumps `generation` and clears `detected`.
void set_detection(MeetingState& state, bool enabled);

}  // namespace meeting
