/*
 * Turns capture errors and flags into JSON events, and picks the functions that a session starts
 * its captures with. Errors are logged as well as emitted. The choice of capture functions is kept
 * in AudioState and guarded by its config mutex.
 */
#include "audio/mod.h"

#include <stdexcept>

#include "app/events.h"
#include "app/log.h"
#include "realtime/task.h"

namespace audio {

// Defined here because the header only forward-declares realtime::StreamTask, and destroying a
// unique_ptr to it needs the full type.
ListenSession::ListenSession() = default;
ListenSession::~ListenSession() = default;
ListenSession::ListenSession(ListenSession&&) noexcept = default;
ListenSession& ListenSession::operator=(ListenSession&&) noexcept = default;

void report_audio_error(platform::App& app, AudioSource source, const std::string& message) {
  sv::log_line(std::string("[audio] ") + events::to_string(source) + " error: " + message);
  sv::Json payload = sv::Json::object();
  payload["source"] = events::to_string(source);
  payload["message"] = message;
  events::emit_or_log(app, "audio://error", payload);
}

void emit_audio_state(platform::App& app, bool mic, bool system) {
  sv::Json payload = sv::Json::object();
  payload["mic"] = mic;
  payload["system"] = system;
  events::emit_or_log(app, "audio://state", payload);
}

CaptureFunctions capture_functions(AudioState& st) {
  std::lock_guard lock(st.config_mutex);
  // The defaults are stored on first use; callers get a copy, so they use it without the lock.
  if (!st.capture) st.capture = default_capture_functions();
  return *st.capture;
}

std::string blocking_failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::future_error&) {
    return "The audio task did not run";
  } catch (const std::exception& e) {
    return std::string("The audio task failed: ") + e.what();
  } catch (...) {
    return "The audio task failed";
  }
}

}  // namespace audio
