#pragma once
// The Deepgram stream of one audio source: settings, connect and the task body.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/command_args.h"
#include "realtime/machinery.h"
#include "realtime/mod.h"
#include "realtime/sink.h"
#include "realtime/websocket.h"

namespace deepgram {

using namespace std::chrono_literals;
using realtime::Clock;

// Every duration is a field so that tests can shorten it.
struct DeepgramSettings {
  std::optional<uint64_t> silence_gate_ms = 2000;  // suppress_after_ms of each connection's gate
  Clock::duration connect_timeout = 8s;
  Clock::duration keep_alive_interval = 8s;  // KeepAlive once nothing was sent this long
  Clock::duration close_wait = 2s;           // how long the end is awaited after a stop
  Clock::duration first_retry_delay = 500ms;
  Clock::duration retry_delay_cap = 8s;
  Clock::duration healthy_age = 5s;
  uint64_t backlog_limit_ms = 5000;
  // Audio sent without a final result yet, kept to be sent again after a lost connection.
  uint64_t sent_audio_limit_ms = 20000;
  // No message from Deepgram for this long while audio is being sent: the connection is lost.
  Clock::duration answer_timeout = 10s;
  uint32_t max_attempts = 5;
  std::string url;             // the listen URL, query included
  realtime::SecretText api_key;  // as stored; trimmed when the header is made
  bool diarize = false;        // true for "system"
  events::AudioSource source = events::AudioSource::Mic;
  Clock::duration tick = 250ms;              // period of the connection's ticker
  Clock::duration close_frame_wait = 200ms;  // limit of the last close frame's send
  realtime::StreamEnds stream;  // the channel's receiving end and the task's stream_active
};

using DeepgramStreamConfig = realtime::StreamConfig<DeepgramSettings>;

// Provider name "deepgram", chunk size 800, the settings above; the URL is built from
// `base` (the configured endpoint by default), the arguments and the diarize flag.
DeepgramStreamConfig deepgram_stream_config(events::AudioSource source, const app::DeepgramArgs& args,
                                            std::string api_key, std::string_view base = {});

// A connect in progress, or the error that stopped it before any network traffic.
struct DeepgramConnect {
  std::unique_ptr<realtime::PendingConnect> pending;
  std::optional<realtime::StreamError> error;
};
DeepgramConnect start_deepgram_connect(realtime::EventLoop& loop, const DeepgramSettings& settings);
realtime::StreamError deepgram_connect_error(const realtime::ConnectError& error);
// Connects and waits; never retries.
std::variant<std::unique_ptr<realtime::WebSocket>, realtime::StreamError> connect_deepgram(
    realtime::EventLoop& loop, const DeepgramSettings& settings);

// The task body of one source. Blocks its thread until the stream has ended: the channel
// ended and the stream closed, it gave up (one report on the sink, stream_active cleared),
// or `abort` fired (everything dropped, nothing more sent or reported).
void run_deepgram_stream(DeepgramSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
                         std::shared_ptr<realtime::AbortSignal> abort = nullptr);

}  // namespace deepgram
