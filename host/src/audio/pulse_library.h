#pragma once
// libpulse, opened when the audio driver is first used rather than at process start (see
// util/shared_library.h).
#include <pulse/pulseaudio.h>

#include "util/result.h"

// The functions the driver calls, without their "pa_" prefix.
#define SV_PULSE_FUNCTIONS(X)                                                                                \
  X(strerror) X(usec_to_bytes) X(sample_spec_valid) X(channel_map_valid)                                      \
  X(mainloop_new) X(mainloop_free) X(mainloop_get_api) X(mainloop_prepare) X(mainloop_poll)                   \
  X(mainloop_dispatch) X(threaded_mainloop_new) X(threaded_mainloop_free) X(threaded_mainloop_start)          \
  X(threaded_mainloop_stop) X(threaded_mainloop_lock) X(threaded_mainloop_unlock)                             \
  X(threaded_mainloop_get_api) X(context_new) X(context_unref) X(context_connect) X(context_disconnect)      \
  X(context_get_state) X(context_errno) X(context_set_state_callback) X(context_get_server_info)             \
  X(context_get_source_info_list) X(context_get_source_info_by_name) X(context_get_sink_info_list)           \
  X(context_get_sink_info_by_name) X(operation_get_state) X(operation_cancel) X(operation_unref)             \
  X(stream_new) X(stream_unref) X(stream_connect_record) X(stream_disconnect) X(stream_get_state)            \
  X(stream_set_state_callback) X(stream_set_read_callback) X(stream_cork) X(stream_readable_size)           \
  X(stream_peek) X(stream_drop)

namespace audio {

inline constexpr const char* kPulseLibrary = "libpulse.so.0";

struct Pulse {
#define SV_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
  SV_PULSE_FUNCTIONS(SV_PULSE_POINTER)
#undef SV_PULSE_POINTER
};

// libpulse's functions, loaded on the first call from any thread and kept for the process.
// The error names the library ("libpulse.so.0 could not be loaded (...)").
const sv::Result<const Pulse*>& pulse_library();

}  // namespace audio
