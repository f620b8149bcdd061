#pragma once
// The Listen host on the headless backend with scripted capture functions, shared by the
// Listen tests and the Listen benchmark: a Host with its own data folder and an in-memory
// credential store, the events it emitted, and a helper that lets the local WebSocket peer
// play Deepgram with a stored key.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_args.h"
#include "audio/mod.h"
#include "audio/pipeline.h"
#include "platform/headless/headless.h"
#include "secrets/mod.h"
#include "secrets/helpers.h"
#include "secrets/keyring.h"
#include "support/ws_peer.h"

namespace listen_support {

using namespace std::chrono_literals;
using platform::headless::Harness;
using sv::Json;
using SteadyClock = std::chrono::steady_clock;

// ---- scripted capture ------------------------------------------------------------------------

struct Script {
  std::function<void()> before_open;      // called on the capture thread as the open begins
  std::string open_error;                 // fail the open with this text
  std::chrono::milliseconds open_delay{0};
  uint32_t rate = 48000;
  std::vector<float> audio;  // played first, then silence every 10 ms until stopped
  bool fast = false;         // the audio without pacing
  bool deliver = true;       // false: opens, then delivers nothing
  std::string run_error;     // fails right after opening with this text
  // Called on the capture thread right before and right after each block (numbered from 0)
  // is delivered.
  std::function<void(size_t block)> before_block, after_block;
};

struct SourceLog {
  std::mutex mutex;
  std::vector<SteadyClock::time_point> opened, ended;
  std::vector<audio::ErrorCallback> callbacks;
  std::vector<std::optional<std::string>> devices;
  uint64_t first_block_ms = 0;  // wall clock of the first block of the latest open
  size_t ends() {
    std::lock_guard lock(mutex);
    return ended.size();
  }
  size_t opens() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
};

inline audio::CaptureRun scripted(std::shared_ptr<Script> s, std::shared_ptr<SourceLog> log) {
  return [s, log](audio::StopFlag stop, audio::ReadySender ready, std::optional<std::string> device,
                  std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback on_error) {
    {
      std::lock_guard lock(log->mutex);
      log->opened.push_back(SteadyClock::now());
      log->callbacks.push_back(on_error);
      log->devices.push_back(device);
    }
    if (s->before_open) s->before_open();
    std::this_thread::sleep_for(s->open_delay);
    if (!s->open_error.empty()) {
      ready.fail(s->open_error);
      return;
    }
    ready.ok();
    if (!s->run_error.empty()) {
      sink->on_end();
      {
        std::lock_guard lock(log->mutex);
        log->ended.push_back(SteadyClock::now());
      }
      (*on_error)(s->run_error);
      return;
    }
    const size_t block = s->rate / 100;
    size_t pos = 0, index = 0;
    auto next = SteadyClock::now();  // paced on a fixed 10 ms grid, so blocks keep real time
    while (!stop->load() && !sink->is_finished()) {
      std::vector<float> b(block, 0.0f);
      bool playing = s->deliver && pos < s->audio.size();
      if (playing) std::copy(s->audio.begin() + pos, s->audio.begin() + std::min(pos + block, s->audio.size()), b.begin());
      pos += block;
      if (pos == block) {
        std::lock_guard lock(log->mutex);
        log->first_block_ms = audio::wall_clock_ms();
      }
      if (s->before_block) s->before_block(index);
      if (s->deliver) sink->on_samples(b, s->rate);
      if (s->after_block) s->after_block(index);
      ++index;
      if (playing && s->fast) {
        next = SteadyClock::now();
      } else {
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    }
    sink->on_end();
    std::lock_guard lock(log->mutex);
    log->ended.push_back(SteadyClock::now());
  };
}

// ---- the host --------------------------------------------------------------------------------

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
  explicit Events(platform::App& app) {
    for (const char* name : {"audio://state", "audio://error", "audio://level", "audio://dictation-limit",
                             "audio://transcript", "audio://speech-start", "audio://speech-end", "audio://segment"})
      app.listen(name, [this, name](const Json& payload, const std::string&) {
        std::lock_guard lock(mutex);
        seen.emplace_back(name, payload);
      });
  }
  // The control events: state, errors, the dictation limit.
  std::vector<std::pair<std::string, Json>> control() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : seen)
      if (e.first == "audio://state" || e.first == "audio://error" || e.first == "audio://dictation-limit")
        out.push_back(e);
    return out;
  }
  std::vector<Json> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& e : seen)
      if (e.first == name) out.push_back(e.second);
    return out;
  }
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  void clear() {
    std::lock_guard lock(mutex);
    seen.clear();
  }
};

using Seen = std::vector<std::pair<std::string, Json>>;
inline Json state(bool mic, bool system) { return Json{{"mic", mic}, {"system", system}}; }
inline Json error(const char* source, const std::string& message) { return Json{{"source", source}, {"message", message}}; }
inline Json stream_error(const char* source, const std::string& message) {
  return Json{{"source", source}, {"message", message}, {"kind", "deepgram"}, {"fallback", true}};
}

inline app::SourceArgs on(std::optional<std::string> device = std::nullopt) { return {true, std::move(device)}; }
inline app::SourceArgs off() { return {false, std::nullopt}; }

struct Host {
  secrets_test::TempHome home;
  Harness h;
  std::shared_ptr<audio::AudioState> st = std::make_shared<audio::AudioState>();
  std::shared_ptr<Script> mic = std::make_shared<Script>(), system = std::make_shared<Script>();
  std::shared_ptr<SourceLog> mic_log = std::make_shared<SourceLog>(), system_log = std::make_shared<SourceLog>();
  Events ev{h.app()};
  app::Commands commands;

  Host() {
    h.app().manage(st);
    h.app().manage(std::make_shared<secrets::SecretsState>());
    h.app().state<secrets::SecretsState>().credentials = std::make_shared<secrets::MemoryCredentialStore>();
    st->capture = audio::CaptureFunctions{scripted(mic, mic_log), scripted(system, system_log)};
    audio::install_commands(commands);
    secrets::install_commands(commands);
  }
  ~Host() { audio::shutdown_audio(h.app()); }

  sv::Result<Json> start(app::SourceArgs m, app::SourceArgs s, std::optional<app::DeepgramArgs> dg = std::nullopt) {
    app::ListenStartArgs args;
    args.mic = std::move(m);
    args.system = std::move(s);
    args.deepgram = std::move(dg);
    return commands.listen_start(h.app(), args);
  }
  sv::Result<Json> stop() { return commands.listen_stop(h.app(), {}); }
  Json status() { return commands.listen_status(h.app(), {}).value(); }
  void set_key(const std::string& value) {
    auto r = commands.secrets_set(h.app(), {"deepgram:API_KEY", value});
    if (!r.ok()) throw std::runtime_error("storing the Deepgram key: " + r.error());
  }
};

// The peer plays Deepgram for the host's streams, with a stored key.
inline void serve_deepgram(Host& host, testsupport::WsPeer& peer, testsupport::DeepgramPlay play = {}) {
  testsupport::ConnectionScript script;
  script.deepgram = play;
  peer.default_script(script);
  host.st->deepgram_base = peer.url();
  host.set_key("dg-key");
}

}  // namespace listen_support
