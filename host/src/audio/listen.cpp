// Listen control: listen_start, listen_stop, listen_status, the live-transcription set-up of
// a session and the stop of all audio at exit.
#include <variant>

#include "audio/mod.h"
#include "audio/pipeline.h"
#include "audio/vad.h"
#include "audio/wav.h"
#include "deepgram/session.h"
#include "elevenlabs/client.h"
#include "app/events.h"
#include "platform/blocking.h"
#include "app/log.h"
#include "realtime/machinery.h"
#include "realtime/sink.h"
#include "realtime/task.h"
#include "secrets/mod.h"

namespace audio {

using deepgram::DeepgramSettings;
using elevenlabs::ElevenLabsSettings;
using sv::Json;

namespace {

// Runs Listen sessions: captures of microphone and system audio, each optionally feeding a
// live-transcription stream. A start first stops the running session, takes a new generation
// number and splits each stream's configuration in two: the feed goes into the capture, the other
// half into a task spawned once that capture is up. The session and the status sit behind separate
// mutexes that are not held together here, and slow work runs outside both. Capture errors arrive
// on other threads and are matched to the status by generation. A stop ends the captures before it
// waits for the streams they feed.
std::shared_ptr<AudioState> audio_state(platform::App& app) {
  auto st = app.try_state<AudioState>();
  if (!st) throw std::logic_error("audio state not managed");
  return st;
}

// ---- live-transcription set-up ------------------------------------------------------------

using SessionHalf = std::variant<std::monostate, realtime::StreamSession<DeepgramSettings>,
                                 realtime::StreamSession<ElevenLabsSettings>>;

// One source's stream before anything runs. The feed and the half are two ends of the same stream
// and part ways in listen_start, so neither may be paired with the other source's counterpart.
struct PreparedStream {
  AudioSource source = AudioSource::Mic;
  realtime::StreamFeed feed;
  SessionHalf half;
};

// Erases the provider type: whatever the settings, the result fits one vector, and the variant in
// `half` remembers which provider to run. The source is read first because split() consumes the
// configuration.
template <class Settings>
PreparedStream split_config(realtime::StreamConfig<Settings> config) {
  PreparedStream out;
  out.source = config.source;
  auto [feed, half] = std::move(config).split();
  out.feed = std::move(feed);
  out.half = std::move(half);
  return out;
}

// The order of this vector, microphone first, is also the order in which stream configurations are
// built and key errors are reported.
std::vector<AudioSource> enabled_sources(const app::SourceArgs& mic, const app::SourceArgs& system) {
  std::vector<AudioSource> out;
  if (mic.enabled) out.push_back(AudioSource::Mic);
  if (system.enabled) out.push_back(AudioSource::System);
  return out;
}

// One stream per source, or none; a missing, blank or unreadable key is reported once per
// source (with the fallback flag) and leaves the session without streams.
std::vector<PreparedStream> prepare_realtime_streams(platform::App& app, AudioState& st,
                                                     const realtime::ProviderChoice& choice,
                                                     const std::vector<AudioSource>& sources) {
  std::vector<PreparedStream> out;
  // No provider chosen means plain capture: the empty result leaves both feeds unset, and
  // listen_start carries on without streams.
  if (std::holds_alternative<std::monostate>(choice)) return out;
  const auto* eleven = std::get_if<app::ElevenLabsArgs>(&choice);
  // Managed mode returns before the key lookup below, so a missing or unreadable saved key cannot
  // block it. An absent `managed` field counts as false.
  if (eleven && eleven->managed.value_or(false)) {
    for (auto source : sources) {
      auto config = elevenlabs::elevenlabs_managed_config(source, *eleven, app, st.elevenlabs_base);
      if (st.tune_elevenlabs) st.tune_elevenlabs(config.settings);
      out.push_back(split_config(std::move(config)));
    }
    return out;
  }
  const char* secret_key = eleven ? "elevenlabs:API_KEY" : "deepgram:API_KEY";
  const char* display = eleven ? "ElevenLabs" : "Deepgram";
  const char* provider = eleven ? "elevenlabs" : "deepgram";

  // The lookup has three outcomes: an error, a success without a value, and a success with a value
  // that may still be blank. The first two and the blank value each end in `message`; the value
  // may be dereferenced only once `message` is known to be empty.
  auto answer = secrets::get_secret(app, secret_key);
  std::optional<std::string> message;
  if (!answer.ok()) {
    message = std::string("Couldn't read the ") + display + " API key (" + answer.error() +
              ") \u2014 using standard transcription.";
  } else if (!answer.value() || secrets::is_blank_key(*answer.value())) {
    message = std::string("No ") + display + " API key is saved \u2014 using standard transcription.";
  }
  if (message) {
    // A blank key still holds a string, so it is wiped on this path too. The check on ok() must
    // come first, since an error result has no value to look at.
    if (answer.ok() && answer.value()) realtime::wipe_string(*answer.value());
    for (auto source : sources) realtime::emit_stream_error(app, provider, source, *message);
    return out;
  }
  // A reference into `answer`, not a copy, so the wipe after the loop reaches the string that the
  // lookup returned. `answer` has to stay alive and unmoved until then.
  std::string& key = *answer.value();
  for (auto source : sources) {
    if (eleven) {
      auto config = elevenlabs::elevenlabs_stream_config(source, *eleven, key, st.elevenlabs_base);
      if (st.tune_elevenlabs) st.tune_elevenlabs(config.settings);
      out.push_back(split_config(std::move(config)));
    } else {
      auto config = deepgram::deepgram_stream_config(source, std::get<app::DeepgramArgs>(choice), key,
                                                     st.deepgram_base);
      // The tune hooks are optional and run before the split, the last point at which the settings
      // and the feed are still one object.
      if (st.tune_deepgram) st.tune_deepgram(config.settings);
      out.push_back(split_config(std::move(config)));
    }
  }
  // Must stay after the loop: with two sources the same string is read twice, and wiping it
  // earlier would leave the second configuration without its key.
  realtime::wipe_string(key);
  return out;
}

// Expects a half that holds a session. For an empty one the final std::get would throw;
// spawn_realtime_streams filters those out. The name is built first, while the half is still
// intact, and the monostate branch of the visitor exists so that it compiles for every
// alternative.
std::unique_ptr<realtime::StreamTask> spawn_stream(std::shared_ptr<realtime::TranscriptSink> sink,
                                                   SessionHalf half) {
  std::string name = std::string("stream-") + events::to_string(std::visit(
                         [](auto& h) -> AudioSource {
                           if constexpr (std::is_same_v<std::decay_t<decltype(h)>, std::monostate>)
                             return AudioSource::Mic;
                           else
                             return h.source;
                         },
                         half));
  if (auto* dg = std::get_if<realtime::StreamSession<DeepgramSettings>>(&half)) {
    // The settings sit behind a shared_ptr so that the lambda stays copyable and, though not
    // mutable, can still move them out. That makes the task body good for one run: a second would
    // find moved-from settings.
    auto settings = std::make_shared<DeepgramSettings>(std::move(dg->settings));
    return realtime::StreamTask::start(name, [settings, sink](std::shared_ptr<realtime::AbortSignal> abort) {
      deepgram::run_deepgram_stream(std::move(*settings), sink, std::move(abort));
    });
  }
  auto& el = std::get<realtime::StreamSession<ElevenLabsSettings>>(half);
  auto settings = std::make_shared<ElevenLabsSettings>(std::move(el.settings));
  return realtime::StreamTask::start(name, [settings, sink](std::shared_ptr<realtime::AbortSignal> abort) {
    elevenlabs::run_elevenlabs_stream(std::move(*settings), sink, std::move(abort));
  });
}

// Spawns a task per source whose capture started and that has a session half, microphone
// first. A half that is not spawned is dropped here, which closes its channel.
std::vector<std::unique_ptr<realtime::StreamTask>> spawn_realtime_streams(
    std::shared_ptr<realtime::TranscriptSink> sink, std::vector<std::pair<bool, SessionHalf>> items) {
  std::vector<std::unique_ptr<realtime::StreamTask>> tasks;
  for (auto& [started, half] : items) {
    // An empty half means that the source is off or has no stream, so a session without a provider
    // yields an empty task list.
    if (std::holds_alternative<std::monostate>(half)) continue;
    if (!started) {
      half = std::monostate{};
      continue;
    }
    tasks.push_back(spawn_stream(sink, std::move(half)));
  }
  return tasks;
}

// ---- capture starts and stops -------------------------------------------------------------

// A runtime capture failure of a Listen source: always reported; the flag is cleared only
// while the status still belongs to the capture's session (compared and cleared under the
// status lock, so a late error of an earlier session cannot touch a later one).
void on_capture_error(platform::App& app, AudioState& st, uint64_t generation, AudioSource source,
                      const std::string& message) {
  // Reported before the generation check, so a failure from a session that is already over still
  // reaches the user. With generation 3 failing while the status is at 4, the message goes out but
  // the flags stay as they are.
  report_audio_error(app, source, message);
  std::optional<std::pair<bool, bool>> flags;
  {
    std::lock_guard lock(st.status_mutex);
    if (st.status.generation == generation) {
      (source == AudioSource::Mic ? st.status.mic : st.status.system) = false;
      (source == AudioSource::Mic ? st.status.mic_failed : st.status.system_failed) = true;
      // Copies both flags under the lock so that the event can be sent after it is released. The
      // failed mark set just above outlives this call: listen_start reads it when a capture breaks
      // before the start has finished.
      flags.emplace(st.status.mic, st.status.system);
    }
  }
  if (flags) emit_audio_state(app, flags->first, flags->second);
}

using StartResult = sv::Result<std::optional<CaptureHandle>>;

// Runs on the blocking pool and has three results: an error, an empty optional for a source that
// is switched off, and a handle for a running capture. Callers must tell the first two apart,
// since a disabled source is not a failure.
StartResult start_listen_source(platform::App& app, std::shared_ptr<AudioState> st, AudioSource source,
                                bool enabled, std::optional<std::string> device_id, VadConfig vad,
                                std::optional<realtime::StreamFeed> feed, uint64_t generation, CaptureRun run) {
  if (!enabled) return std::optional<CaptureHandle>();
  auto sink = std::make_unique<SourceSink>(app, source, std::move(vad), std::move(feed));
  platform::App* app_ptr = &app;
  // The callback holds the state weakly so that it does not keep it alive. Once the state is gone
  // the error is dropped and the raw app pointer is not touched; otherwise the app has to outlive
  // the capture.
  std::weak_ptr<AudioState> weak = st;
  auto callback = make_error_callback([app_ptr, weak, generation, source](const std::string& message) {
    if (auto s = weak.lock()) on_capture_error(*app_ptr, *s, generation, source, message);
  });
  auto handle = spawn_capture_thread(source, std::move(run), std::move(device_id), std::move(sink),
                                     std::move(callback), st->capture_timings);
  if (!handle.ok()) return sv::err(handle.error());
  return std::optional<CaptureHandle>(std::move(handle.value()));
}

// Moves the session out and leaves nullopt in one locked step, so of two concurrent stops one gets
// the handles and the other finds nothing. The caller can then wait on threads without holding the
// session lock.
std::optional<ListenSession> take_session(AudioState& st) {
  std::lock_guard lock(st.session_mutex);
  return std::exchange(st.session, std::nullopt);
}

// Stops whatever runs: the captures against one deadline, then the streams for a bounded
// time, after which they are aborted.
void stop_listen_session(platform::App& app, AudioState& st) {
  auto session = take_session(st);
  bool was_set = false;
  {
    std::lock_guard lock(st.status_mutex);
    // Read before the reset below. Without a session, the event is sent only if a flag was up, so
    // a stop in the idle state, such as the one at the head of listen_start, stays silent.
    was_set = st.status.mic || st.status.system;
    st.status = ListenStatus{};
  }
  if (!session) {
    if (was_set) emit_audio_state(app, false, false);
    return;
  }
  // A point in time rather than a duration: whatever the microphone uses up is no longer available
  // to the system capture, so the total wait does not double.
  auto deadline = std::chrono::steady_clock::now() + st.timings.capture_stop;
  auto stopped = platform::run_blocking(
      app,
      [mic = std::move(session->mic), system = std::move(session->system), deadline]() mutable {
        // Both flags are raised before either thread is waited for, so the two wind down side by
        // side. Raising the second after the first wait would leave it only the rest of the shared
        // deadline.
        if (mic) mic->stop->store(true);
        if (system) system->stop->store(true);
        if (mic) stop_capture_thread(std::move(*mic), deadline);
        if (system) stop_capture_thread(std::move(*system), deadline);
      },
      blocking_failure_text);
  (void)stopped;  // a failed stop job leaves the threads to end on their own
  if (!session->streams.empty()) {
    auto end = std::chrono::steady_clock::now() + st.timings.stream_close;
    bool in_time = true;
    for (auto& task : session->streams) {
      // All streams share one limit. If it were 2 s and the first task took 1.5 s, the second
      // would get 0.5 s. A negative remainder is raised to zero, so a task that has already
      // finished can still count as closed.
      auto left = end - std::chrono::steady_clock::now();
      if (left < std::chrono::steady_clock::duration::zero()) left = std::chrono::steady_clock::duration::zero();
      if (!task->wait_for(left)) {
        in_time = false;
        break;
      }
    }
    if (!in_time) {
      sv::log_line("[realtime] streams did not close in time; aborting them");
      // Aborts the whole list, including tasks that were not waited for because an earlier one ran
      // out the clock.
      for (auto& task : session->streams) task->abort();
    }
  }
  emit_audio_state(app, false, false);
  session.reset();
}

// ---- commands -----------------------------------------------------------------------------

sv::Result<Json> listen_start(platform::App& app, const app::ListenStartArgs& args) {
  // Stopping comes before the check of the arguments, so a request with both sources off still
  // ends the running session and then returns the error.
  auto st = audio_state(app);
  stop_listen_session(app, *st);
  if (!args.mic.enabled && !args.system.enabled)
    return sv::err("Nothing to capture: both microphone and system audio are off");
  VadConfig vad = vad_config_from_patch(args.vad);
  uint64_t generation = ++st->generation;
  {
    std::lock_guard lock(st->session_mutex);
    // A placeholder without handles or streams, visible while the devices open. It is replaced at
    // the end of a successful start and taken out again if no source starts.
    st->session.emplace();
    st->session->generation = generation;
  }
  {
    std::lock_guard lock(st->status_mutex);
    // The generation must be in the status before any capture is launched. A capture may fail
    // while the start is still going on, and on_capture_error would otherwise take that failure
    // for one of another session.
    st->status = ListenStatus{false, false, generation};
  }

  auto choice = realtime::choose_provider(args.deepgram, args.elevenlabs);
  const bool eleven = std::holds_alternative<app::ElevenLabsArgs>(choice);
  // Streams are prepared ahead of the captures because each capture's sink takes its feed when it
  // is constructed.
  auto prepared = prepare_realtime_streams(app, *st, choice, enabled_sources(args.mic, args.system));
  std::optional<realtime::StreamFeed> mic_feed, system_feed;
  SessionHalf mic_half, system_half;
  for (auto& p : prepared) {
    if (p.source == AudioSource::Mic) {
      mic_feed = std::move(p.feed);
      mic_half = std::move(p.half);
    } else if (p.source == AudioSource::System) {
      system_feed = std::move(p.feed);
      system_half = std::move(p.half);
    }
  }
  prepared.clear();

  // The transcript sink marks how far each source's stream has delivered final text.
  std::array<realtime::TranscribedUntil, 2> finals{mic_feed ? mic_feed->transcribed_until : nullptr,
                                                   system_feed ? system_feed->transcribed_until : nullptr};

  // Both starts go to the blocking pool before either is awaited.
  auto functions = capture_functions(*st);
  auto submit = [&](AudioSource source, const app::SourceArgs& a, std::optional<realtime::StreamFeed> feed,
                    CaptureRun run) {
    return platform::submit_blocking(app, [&app, st, source, enabled = a.enabled, device = a.device_id, vad, generation,
                                 run = std::move(run), feed = std::move(feed)]() mutable {
      return start_listen_source(app, st, source, enabled, device, vad, std::move(feed), generation,
                                 std::move(run));
    });
  };
  // These calls move the feeds away, which is why `finals` had to copy their transcribed_until
  // pointers first. `functions` is read here, on the calling thread.
  auto mic_future = submit(AudioSource::Mic, args.mic, std::move(mic_feed), functions.mic);
  auto system_future = submit(AudioSource::System, args.system, std::move(system_feed), functions.system);
  // Flattens two layers of failure into one: the pool job itself can fail, and so can the start
  // that ran inside it.
  auto await = [](std::future<StartResult>& f) -> StartResult {
    auto r = platform::await_blocking(f, blocking_failure_text);
    if (!r.ok()) return sv::err(r.error());
    return std::move(r.value());
  };
  StartResult mic = await(mic_future);
  // Awaited even when the microphone has already failed, because a system capture that did start
  // must end up in the session to be stoppable.
  StartResult system = await(system_future);

  std::vector<std::string> errors;
  if (!mic.ok()) {
    report_audio_error(app, AudioSource::Mic, mic.error());
    errors.push_back("Microphone: " + mic.error());
  }
  if (!system.ok()) {
    report_audio_error(app, AudioSource::System, system.error());
    errors.push_back("System audio: " + system.error());
  }
  bool mic_started = mic.ok() && mic.value().has_value();
  bool system_started = system.ok() && system.value().has_value();
  // One running source is enough for a session; the other's failure has been reported above and
  // does not fail the command. If neither runs, at least one was enabled and failed, so `joined`
  // is not empty, for example "Microphone: a; System audio: b".
  if (!mic_started && !system_started) {
    take_session(*st);
    emit_audio_state(app, false, false);
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    return sv::err(joined);
  }

  // Audio a stream could not transcribe before it ended goes on as the source's segment.
  auto untranscribed = [&app](AudioSource source, std::deque<realtime::AudioChunk> audio) {
    // Besides skipping an empty segment, this guards the audio.front() call below.
    if (audio.empty()) return;
    std::vector<float> samples;
    for (const auto& chunk : audio)
      for (int16_t v : chunk.samples) samples.push_back(static_cast<float>(v) / 32768.0f);
    // The chunks are taken as 16-bit mono at 16000 Hz and scaled to floats first: -32768 becomes
    // -1.0 and 16384 becomes 0.5.
    WavClip clip = encode_wav_base64(samples, 16000);
    // The segment starts at the first chunk's time and ends one clip length later, so gaps between
    // chunks are not counted. For instance, 8000 samples last 500 ms: a start of 10000 gives an
    // end of 10500.
    const uint64_t started = audio.front().started_at_ms;
    events::AudioSegmentEvent segment{source, std::move(clip.wav_base64), started, started + clip.duration_ms,
                                      clip.duration_ms};
    events::emit_or_log(app, "audio://segment", events::to_json(segment));
  };
  // One sink serves both streams. Index 0 of `finals` belongs to the microphone and index 1 to
  // system audio; a source without a stream has a null entry.
  auto sink = std::make_shared<realtime::AppTranscriptSink>(app, eleven ? "elevenlabs" : "deepgram", finals,
                                                            std::move(untranscribed));
  std::vector<std::pair<bool, SessionHalf>> items;
  items.emplace_back(mic_started, std::move(mic_half));
  items.emplace_back(system_started, std::move(system_half));
  ListenSession session;
  session.streams = spawn_realtime_streams(sink, std::move(items));
  if (mic_started) session.mic = std::move(*mic.value());
  if (system_started) session.system = std::move(*system.value());
  session.generation = generation;
  {
    std::lock_guard lock(st->session_mutex);
    // Replaces the placeholder. From here on a stop finds the real handles and tasks.
    st->session = std::move(session);
  }
  // A capture that already failed during the start keeps its flag down.
  bool mic_flag = false, system_flag = false;
  {
    std::lock_guard lock(st->status_mutex);
    // Taking the status lock settles the race with a failing capture: an earlier failure has left
    // its failed mark, and a later one clears the flag itself in on_capture_error. The status ends
    // up false either way.
    mic_flag = mic_started && !st->status.mic_failed;
    system_flag = system_started && !st->status.system_failed;
    st->status.mic = mic_flag;
    st->status.system = system_flag;
  }
  emit_audio_state(app, mic_flag, system_flag);
  return Json(nullptr);
}

// Succeeds when nothing is running, so callers need not ask for the status first.
sv::Result<Json> listen_stop(platform::App& app, const app::NoArgs&) {
  auto st = audio_state(app);
  stop_listen_session(app, *st);
  return Json(nullptr);
}

// Copies the status under the lock and builds the JSON afterwards. The failed marks and the
// generation stay internal.
sv::Result<Json> listen_status(platform::App& app, const app::NoArgs&) {
  auto st = audio_state(app);
  ListenStatus status;
  {
    std::lock_guard lock(st->status_mutex);
    status = st->status;
  }
  Json out = Json::object();
  out["mic"] = status.mic;
  out["system"] = status.system;
  return out;
}

}  // namespace

void install_commands(app::Commands& commands) {
  commands.listen_start = listen_start;
  commands.listen_stop = listen_stop;
  commands.listen_status = listen_status;
  install_dictation_commands(commands);
}

// Unlike a normal stop, this sends no events, does not use the blocking pool and does not give the
// streams time to finish. It may run before the audio state exists and then simply returns, where
// audio_state would throw.
void shutdown_audio(platform::App& app) {
  auto st = app.try_state<AudioState>();
  if (!st) return;
  // One deadline covers the Listen captures and dictation together, so exit is not held up once
  // per thread.
  auto deadline = std::chrono::steady_clock::now() + st->timings.shutdown;
  if (auto session = take_session(*st)) {
    // Aborted before the captures are waited for, so the streams can end while those waits run.
    for (auto& task : session->streams) task->abort();
    if (session->mic) stop_capture_thread(std::move(*session->mic), deadline);
    if (session->system) stop_capture_thread(std::move(*session->system), deadline);
    session.reset();
  }
  std::optional<DictationSession> dictation;
  {
    std::lock_guard lock(st->dictation_mutex);
    // Taken out under the lock but stopped after it is released, so that nothing else needing the
    // dictation lock has to wait for the thread.
    dictation = std::exchange(st->dictation, std::nullopt);
  }
  if (dictation) stop_capture_thread(std::move(dictation->capture), deadline);
}

}  // namespace audio
