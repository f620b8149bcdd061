// Dictation: the microphone recorded on its own, up to a fixed length, returned as a 16 kHz
// WAV clip in base64.
#include <algorithm>

#include "audio/dsp.h"
#include "audio/mod.h"
#include "audio/vad.h"
#include "audio/wav.h"
#include "app/events.h"
#include "platform/blocking.h"

namespace audio {

using sv::Json;

namespace {

void emit_level(platform::App& app, float level) {
  Json payload = Json::object();
  payload["source"] = "dictation";
  payload["level"] = level;
  events::emit_or_log(app, "audio://level", payload);
}

// Appends the microphone's blocks to the recording at the first block's rate, up to the
// limit; then answers finished so that the capture ends.
class DictationSink : public CaptureSink {
 public:
  // The sink shares ownership of the recording with the session but holds app only by reference,
  // so app has to outlive the capture.
  DictationSink(platform::App& app, std::shared_ptr<Recording> recording, uint32_t max_secs)
      : app_(app), recording_(std::move(recording)), max_secs_(max_secs) {}

  void on_samples(std::span<const float> samples, uint32_t rate) override {
    // Blocks that still arrive after the limit are dropped here, which also keeps the limit event
    // from being sent twice.
    if (limit_reached_) return;
    // Declared outside the locked scope because block may point into it until the meter has read
    // it.
    std::vector<float> converted;
    std::span<const float> block = samples;
    size_t appended = 0;
    bool full = false;
    {
      std::lock_guard lock(recording_->mutex);
      auto& r = *recording_;
      // Rate 0 marks a recording without a block yet. The first block fixes both the rate and the
      // limit: 48000 Hz with 60 seconds gives 2880000 samples. Widening before the multiplication
      // keeps the product from wrapping at 32 bits.
      if (r.rate == 0) {
        r.rate = rate;
        r.max_samples = uint64_t(rate) * max_secs_;
        meter_.start(rate);
      } else if (rate != r.rate) {
        converted = resample(samples, rate, r.rate);
        block = converted;
      }
      // The comparison keeps the unsigned subtraction from wrapping. With a limit of 48000, 47900
      // samples held and a block of 480, room is 100: only 100 samples are appended and full
      // becomes true.
      uint64_t room = r.max_samples > r.samples.size() ? r.max_samples - r.samples.size() : 0;
      appended = size_t(std::min<uint64_t>(block.size(), room));
      r.samples.insert(r.samples.end(), block.begin(), block.begin() + appended);
      full = r.samples.size() >= r.max_samples;
    }
    // Runs after the lock is released, so sending events does not hold up whoever takes the
    // recording. Only samples that were really stored are metered.
    if (meter_.active() && appended > 0) {
      if (auto level = meter_.add(block.first(appended))) emit_level(app_, *level);
    }
    if (full) {
      limit_reached_ = true;
      Json payload = Json::object();
      payload["maxSecs"] = max_secs_;
      events::emit_or_log(app_, "audio://dictation-limit", payload);
    }
  }
  // A closing zero, so that a listener is not left with the last level.
  void on_end() override { emit_level(app_, 0.0f); }
  bool is_finished() override { return limit_reached_; }

 private:
  platform::App& app_;
  std::shared_ptr<Recording> recording_;
  uint32_t max_secs_;
  LevelMeter meter_;
  bool limit_reached_ = false;
};

std::shared_ptr<AudioState> audio_state(platform::App& app) {
  auto st = app.try_state<AudioState>();
  if (!st) throw std::logic_error("audio state not managed");
  return st;
}

// Emptying the slot under the lock hands the session to one caller only; a stop and a cancel at
// the same time cannot both get it. The slow stopping then happens outside this lock.
std::optional<DictationSession> take_dictation(AudioState& st) {
  std::lock_guard lock(st.dictation_mutex);
  return std::exchange(st.dictation, std::nullopt);
}

// Stops the session's capture (bounded) and takes its audio out of the recording.
std::pair<std::vector<float>, uint32_t> finish_dictation_capture(platform::App& app, AudioState& st,
                                                                 DictationSession session) {
  // Fixed before the work is handed over, so any wait for a blocking thread counts towards the
  // limit.
  auto deadline = std::chrono::steady_clock::now() + st.timings.capture_stop;
  auto stopped = platform::run_blocking(
      app, [capture = std::move(session.capture), deadline]() mutable { stop_capture_thread(std::move(capture), deadline); },
      blocking_failure_text);
  (void)stopped;
  // Uses the same lock as on_samples, since the sink shares this recording and the stop above is
  // bounded in time.
  std::lock_guard lock(session.recording->mutex);
  auto samples = std::exchange(session.recording->samples, {});
  auto rate = std::exchange(session.recording->rate, 0);
  return {std::move(samples), rate};
}

sv::Result<Json> dictation_start(platform::App& app, const app::DictationStartArgs& args) {
  auto st = audio_state(app);
  // The earlier session's audio is discarded, even if the new capture then fails to start.
  if (auto previous = take_dictation(*st)) finish_dictation_capture(app, *st, std::move(*previous));

  auto recording = std::make_shared<Recording>();
  auto sink = std::make_unique<DictationSink>(app, recording, st->timings.dictation_max_secs);
  platform::App* app_ptr = &app;
  auto callback = make_error_callback(
      [app_ptr](const std::string& message) { report_audio_error(*app_ptr, AudioSource::Dictation, message); });
  // The sink can only be moved, hence the mutable lambda, which hands it on and so is good for a
  // single run.
  auto started = platform::run_blocking(
      app,
      [run = capture_functions(*st).mic, device = args.device_id, sink = std::move(sink), callback,
       timings = st->capture_timings]() mutable {
        return spawn_capture_thread(AudioSource::Mic, run, device, std::move(sink), callback, timings);
      },
      blocking_failure_text);
  // Two layers of failure: the outer result tells whether the blocking call ran, the inner one
  // whether the capture started. In both cases no session is stored.
  if (!started.ok()) return sv::err(started.error());
  if (!started.value().ok()) return sv::err(started.value().error());
  {
    std::lock_guard lock(st->dictation_mutex);
    st->dictation = DictationSession{std::move(started.value().value()), recording};
  }
  return Json(nullptr);
}

sv::Result<Json> dictation_stop(platform::App& app, const app::NoArgs&) {
  auto st = audio_state(app);
  // Reaching the limit leaves the session in its slot, so a later stop still returns the clip.
  auto session = take_dictation(*st);
  if (!session) return sv::err("Dictation is not running");
  auto [samples, rate] = finish_dictation_capture(app, *st, std::move(*session));
  if (samples.empty() || rate == 0) return sv::err("No audio was captured from the microphone");
  // The samples are moved into the task rather than copied.
  auto clip = platform::run_blocking(
      app, [samples = std::move(samples), rate = rate] { return encode_wav_base64(samples, rate); },
      blocking_failure_text);
  if (!clip.ok()) return sv::err(clip.error());
  Json out = Json::object();
  out["wavBase64"] = std::move(clip.value().wav_base64);
  out["durationMs"] = clip.value().duration_ms;
  return out;
}

// Unlike stop, succeeds with null when nothing is running, and drops whatever was recorded.
sv::Result<Json> dictation_cancel(platform::App& app, const app::NoArgs&) {
  auto st = audio_state(app);
  if (auto session = take_dictation(*st)) finish_dictation_capture(app, *st, std::move(*session));
  return Json(nullptr);
}

}  // namespace

void install_dictation_commands(app::Commands& commands) {
  commands.dictation_start = dictation_start;
  commands.dictation_stop = dictation_stop;
  commands.dictation_cancel = dictation_cancel;
}

}  // namespace audio
