#pragma once
// What the stream sessions of both providers are made of apart from their protocols: the
// session's own event loop with its abort, the look-ahead at the audio channel and the wait
// that a chunk or network work cuts short, the random choice among ready sources, the stop,
// and the reconnect bookkeeping (attempts, the growing delay and the wait that fills the
// backlog meanwhile). A provider's session derives from it with its settings record, which
// names the fields used here the same way.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "realtime/audio_input.h"
#include "realtime/machinery.h"
#include "realtime/sink.h"
#include "realtime/websocket.h"

namespace realtime {

template <class Settings>
class StreamLoop {
 protected:
  StreamLoop(Settings settings, std::shared_ptr<TranscriptSink> sink, std::shared_ptr<AbortSignal> abort)
      : s_(std::move(settings)), sink_(std::move(sink)), rng_(std::random_device{}()) {
    loop_.attach_abort(std::move(abort));
    name_ = events::to_string(s_.source);
    backlog_.limit_ms = s_.backlog_limit_ms;
    backlog_.resent_limit_ms = s_.sent_audio_limit_ms;
    sent_.limit_ms = s_.sent_audio_limit_ms;
    retry_delay_ = s_.first_retry_delay;
  }
  virtual ~StreamLoop() {
    // The task's end closes the channel.
    s_.stream.audio.disarm_waker();
    s_.stream.audio.reset();
  }

  // ---- audio input shared by every wait ----
  // Looks at the channel without consuming: fills `input_.next` or notes the end.
  bool audio_ready() { return input_.ready(s_.stream.audio); }
  // Waits for network work, a wake-up from the channel (when audio is wanted) or the deadline.
  void wait(bool want_audio, Clock::time_point deadline) {
    AudioInput::wait(loop_, s_.stream.audio, want_audio, deadline);
  }
  // One turn of a session's loop: of the sources that are ready (looked at in the order
  // given), one at random, so that none starves the others. With none ready, waits until
  // `deadline` (or a chunk, when audio is wanted) and gives none.
  template <class Source>
  std::optional<Source> next_source(std::initializer_list<std::pair<bool, Source>> sources, bool want_audio,
                                    Clock::time_point deadline) {
    Source ready[8];
    size_t count = 0;
    for (const auto& [is_ready, source] : sources)
      if (is_ready && count < 8) ready[count++] = source;
    if (count == 0) {
      wait(want_audio, deadline);
      return std::nullopt;
    }
    return ready[std::uniform_int_distribution<size_t>(0, count - 1)(rng_)];
  }
  bool pick_either() { return std::uniform_int_distribution<size_t>(0, 1)(rng_) == 0; }
  bool aborted() const { return loop_.aborted(); }
  bool stopping() const { return stop_requested_at_.has_value(); }
  void note_stop() {
    if (!stop_requested_at_) stop_requested_at_ = Clock::now();
  }
  // The chunk or end found by audio_ready(): the chunk is kept for the next connection, the
  // end notes the stop.
  void take_audio_into_backlog() {
    if (input_.next) {
      AudioChunk chunk = std::move(*input_.next);
      input_.next.reset();
      buffer_audio(std::move(chunk));
    } else {
      note_stop();
    }
  }
  // Audio that arrives while no connection takes it.
  virtual void buffer_audio(AudioChunk chunk) { backlog_.push(std::move(chunk)); }

  // ---- reconnects ----
  // Counts a failed attempt; once they are used up, the text to give up with.
  std::optional<std::string> attempt_failed(const std::string& message) {
    ++attempts_;
    if (attempts_ < s_.max_attempts) return std::nullopt;
    return message + " (gave up after " + std::to_string(attempts_) + " attempts)";
  }
  // "{message} — reconnecting in {delay} ms (attempt {next}/{max})".
  std::string reconnecting(const std::string& message) const {
    auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(retry_delay_).count();
    return message + " \u2014 reconnecting in " + std::to_string(delay_ms) + " ms (attempt " +
           std::to_string(attempts_ + 1) + "/" + std::to_string(s_.max_attempts) + ")";
  }
  // Waits out the retry delay while audio goes to the backlog; the end of the audio ends the
  // wait at once. Then the delay doubles up to its cap. False when aborted meanwhile.
  bool wait_retry_delay(std::string_view provider) {
    const auto until = Clock::now() + retry_delay_;
    while (!stopping()) {
      if (aborted()) return false;
      auto now = Clock::now();
      bool audio = audio_ready();
      bool elapsed = now >= until;
      if (!audio && !elapsed) {
        wait(true, until);
        continue;
      }
      if (audio && (!elapsed || pick_either())) {
        take_audio_into_backlog();
        continue;
      }
      break;
    }
    backlog_.report_dropped(provider, name_);
    retry_delay_ = std::min(retry_delay_ * 2, s_.retry_delay_cap);
    return true;
  }
  // The stream gives up: its flag goes down and the sink hears the message, once.
  void report_failure(std::string message) {
    if (s_.stream.stream_active) s_.stream.stream_active->store(false);
    sink_->report_stream_error(s_.source, std::move(message));
  }
  // A connection that lived long enough or gave results: the next failure starts afresh.
  void connection_was_healthy() {
    attempts_ = 0;
    retry_delay_ = s_.first_retry_delay;
  }

  Settings s_;
  std::shared_ptr<TranscriptSink> sink_;
  EventLoop loop_;
  std::mt19937 rng_;
  std::string name_;
  std::optional<Clock::time_point> stop_requested_at_;
  AudioInput input_;
  ReconnectBacklog backlog_;
  // Sent on the open connection and not yet covered by a final result.
  SentAudioBuffer sent_;
  ShownInterim interim_;
  uint32_t attempts_ = 0;
  Clock::duration retry_delay_;
};

// The task body of one source: a session of type `Session` runs on the calling thread until
// its stream has ended.
template <class Session, class Settings>
void run_stream_to_end(Settings settings, std::shared_ptr<TranscriptSink> sink, std::shared_ptr<AbortSignal> abort) {
  Session session(std::move(settings), std::move(sink), std::move(abort));
  session.run();
}

}  // namespace realtime
