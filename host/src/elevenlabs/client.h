#pragma once
// The ElevenLabs stream of one audio source: settings, connect, one connection's session
// and the supervisor that reconnects. Runs on its own stream task thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/command_args.h"
#include "elevenlabs/tokens.h"
#include "elevenlabs/transcript.h"
#include "realtime/machinery.h"
#include "realtime/mod.h"
#include "realtime/sink.h"
#include "realtime/websocket.h"

namespace elevenlabs {

using namespace std::chrono_literals;

// Every duration is a field so that tests can shorten it.
struct ElevenLabsSettings {
  std::optional<uint64_t> silence_gate_ms = 3000;
  Clock::duration connect_timeout = 8s;
  Clock::duration start_wait = 3s;
  Clock::duration keep_alive_gap = 5s;
  Clock::duration idle_limit = 60s;
  Clock::duration stop_grace = 2s;
  Clock::duration short_final_wait = 800ms;
  Clock::duration first_retry_delay = 500ms;
  Clock::duration retry_delay_cap = 8s;
  Clock::duration healthy_age = 5s;
  Clock::duration ping_interval = 10s;
  Clock::duration pong_timeout = 15s;
  Clock::duration timestamp_wait = 400ms;
  // No message from ElevenLabs for this long while speech is being sent, or no
  // "session_started" this long after the connect: the connection is lost.
  Clock::duration answer_timeout = 10s;
  uint64_t keep_alive_chunk_ms = 100;
  uint64_t backlog_limit_ms = 10000;
  uint64_t sent_audio_limit_ms = 20000;
  uint64_t keep_streaming_limit_ms = 8000;
  uint32_t max_attempts = 5;
  float rms_threshold = 65.0f;
  std::string url;               // keyed mode: the realtime URL, query included
  realtime::SecretText api_key;  // as stored; trimmed when the header is made; empty when managed
  std::string language;
  std::shared_ptr<TokenProvider> token_provider;  // set: managed mode
  bool include_timestamps = true;
  events::AudioSource source = events::AudioSource::Mic;
  Clock::duration token_wait = 8s;         // longest wait for a token in a connect
  Clock::duration tick = 100ms;            // period of the connection's ticker
  Clock::duration min_final_wait = 300ms;  // a stop's final wait lasts at least this after the commit
  Clock::duration close_frame_wait = 200ms;
  realtime::StreamEnds stream;

  bool managed() const { return token_provider != nullptr; }
};

using ElevenLabsStreamConfig = realtime::StreamConfig<ElevenLabsSettings>;

// Provider "elevenlabs", chunk size 1600; the URL from `base` (the configured endpoint by
// default), the model and the language.
ElevenLabsStreamConfig elevenlabs_stream_config(events::AudioSource source, const app::ElevenLabsArgs& args,
                                                std::string api_key, std::string_view base = {});
// Managed mode: no key, a token provider with the language and the source's pre-fetched
// credential. `endpoint` is the URL credentials must name (the configured one by default).
ElevenLabsStreamConfig elevenlabs_managed_config(events::AudioSource source, const app::ElevenLabsArgs& args,
                                                 platform::App& app, std::string_view endpoint = {},
                                                 Clock::duration token_wait = 8s);

realtime::StreamError elevenlabs_connect_error(const realtime::ConnectError& error, bool managed);

// The task body of one source. Blocks its thread until the stream has ended: stopped and
// finished, given up (one report on the sink, stream_active cleared), or aborted.
void run_elevenlabs_stream(ElevenLabsSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
                           std::shared_ptr<realtime::AbortSignal> abort = nullptr);

}  // namespace elevenlabs
