/*
 * Runs one audio source's transcription stream across as many WebSocket connections as it takes.
 * `Session::run` connects while audio gathers in the backlog, hands the socket to
 * `run_connection`, and then ends, gives up or retries by how that connection ended. Within a
 * connection the backlog is sent before live audio, and sent chunks stay in `sent_` until a final
 * result covers them, so a retryable loss can send them again. After a stop, CloseStream is sent
 * and the final results are awaited for a limited time; text or audio left without a final is
 * passed on instead of being lost.
 */
#include "deepgram/session.h"

#include <cstdio>
#include <deque>

#include "../../config/realtime_endpoints.h"
#include "deepgram/protocol.h"
#include "realtime/refusals.h"
#include "realtime/stream_loop.h"

namespace deepgram {

using realtime::AudioChunk;
using realtime::ConnectError;
using realtime::StreamError;
using realtime::StreamErrorKind;
using realtime::stream_log;
using realtime::WebSocket;
using realtime::WsEvent;

// Splits the stream parts in two: the feed goes to the producer of audio through `config.feed`,
// the other ends to the session through the settings. Speakers are told apart only for system
// audio.
DeepgramStreamConfig deepgram_stream_config(events::AudioSource source, const app::DeepgramArgs& args,
                                            std::string api_key, std::string_view base) {
  auto parts = realtime::make_stream_parts("deepgram", 800);
  DeepgramStreamConfig config;
  config.feed = std::move(parts.feed);
  config.source = source;
  auto& s = config.settings;
  s.diarize = source == events::AudioSource::System;
  // An empty `base` selects the configured endpoint; another value replaces it.
  s.url = deepgram_listen_url(base.empty() ? std::string_view(config::kDeepgramListenUrl) : base, args.model,
                              args.language, s.diarize);
  s.api_key = realtime::SecretText(std::move(api_key));
  s.source = source;
  s.stream = std::move(parts.ends);
  return config;
}

// ---- connect ------------------------------------------------------------------------------

StreamError deepgram_connect_error(const ConnectError& error) {
  return realtime::connect_failure("Deepgram", error, deepgram_status_error);
}

// Starts the connect without waiting for it. Exactly one of the two results is meaningful: with an
// error set, `pending` is null and must not be touched.
DeepgramConnect start_deepgram_connect(realtime::EventLoop& loop, const DeepgramSettings& settings) {
  realtime::SecretText header("Token " + std::string(realtime::trim_unicode(settings.api_key.reveal())));
  // Checked before connecting, so a key that cannot stand in a header fails here without network
  // traffic.
  if (!realtime::fits_a_header(header.reveal())) return {nullptr, realtime::unfit_key("Deepgram")};
  realtime::Headers headers{{"authorization", header.reveal()}};
  auto pending = realtime::connect_websocket(loop, settings.url, headers, settings.connect_timeout);
  // The header list holds a plain copy of the key outside `SecretText`, so it is wiped as soon as
  // the connect call has returned.
  realtime::wipe_string(headers.front().second);
  return {std::move(pending), std::nullopt};
}

// The blocking form: it drives the loop itself until the attempt is done, so the call returns only
// with a socket or an error.
std::variant<std::unique_ptr<WebSocket>, StreamError> connect_deepgram(realtime::EventLoop& loop,
                                                                       const DeepgramSettings& settings) {
  auto c = start_deepgram_connect(loop, settings);
  if (c.error) return *c.error;
  while (!c.pending->done()) loop.wait_until(Clock::now() + 1s);
  auto result = c.pending->take();
  if (!result.socket) return deepgram_connect_error(result.error);
  return std::move(result.socket);
}

// ---- the session --------------------------------------------------------------------------

namespace {

const std::string kEmDash = "\u2014";

class Session final : public realtime::StreamLoop<DeepgramSettings> {
 public:
  Session(DeepgramSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
          std::shared_ptr<realtime::AbortSignal> abort)
      : StreamLoop(std::move(settings), std::move(sink), std::move(abort)) {}

  void run();

 private:
  // Only Failed can lead to another connection; after Clean or Aborted `run` returns.
  enum class End { Clean, Failed, Aborted };
  struct ConnectionEnd {
    End end = End::Clean;
    StreamError error;
    // Filled in by `finish` in `run_connection`, whatever value the ending was built with.
    bool healthy = false;
    bool unfinished = false;  // a clean end that came before Deepgram's final results
  };
  static ConnectionEnd ending(End end) { return {end, {}, false}; }
  static ConnectionEnd ended_early() { return {End::Clean, {}, false, true}; }

  std::string with_server_detail(std::string message, const std::optional<std::string>& server) {
    if (server) message += " (" + *server + ")";
    return message;
  }

  ConnectionEnd run_connection(WebSocket& ws);
  // The result is Retryable, so the caller's `finish` puts the unconfirmed audio back into the
  // backlog.
  ConnectionEnd lost(const std::string& why, const std::optional<std::string>& server) {
    return {End::Failed, {StreamErrorKind::Retryable, with_server_detail("Deepgram connection lost: " + why, server)}};
  }
  // After a failure: false ends the task.
  bool retry(const std::string& message);
  void give_up(const std::string& message);
  // The stream ends before final results covered what was said: the interim text on the page
  // becomes final; without one, and when `with_audio`, the audio sent or waiting since the
  // last final goes on as a segment of its own.
  void keep_untranscribed(bool with_audio);
};

void Session::run() {
  // Set after the first failure. It keeps a stop before the first connect from skipping the
  // connection, while after a retry an empty backlog means there is nothing left to send.
  bool after_retry = false;
  while (true) {
    if (aborted()) return;
    if (after_retry && stopping() && backlog_.empty()) {
      keep_untranscribed(true);
      return;
    }

    // Connecting: audio goes to the backlog meanwhile; after a stop the connect gets
    // until the close wait has passed.
    auto connect = start_deepgram_connect(loop_, s_);
    std::optional<StreamError> failure = connect.error;
    std::unique_ptr<WebSocket> ws;
    if (!failure) {
      while (true) {
        if (aborted()) return;
        auto now = Clock::now();
        std::optional<Clock::time_point> deadline;
        // Counted from the stop request, not from this attempt, so repeated connects after a stop
        // share one wait instead of each starting a new one.
        if (stopping()) deadline = *stop_requested_at_ + s_.close_wait;
        enum Source { Connected, Audio, Deadline };
        // Audio is taken only while no stop was requested. Without a deadline the wait is limited
        // to an hour, after which the loop simply starts over.
        auto next = next_source<Source>({{connect.pending->done(), Connected},
                                         {!stopping() && audio_ready(), Audio},
                                         {deadline && now >= *deadline, Deadline}},
                                        !stopping(), deadline ? *deadline : now + 1h);
        if (!next) continue;
        Source chosen = *next;
        if (chosen == Audio) {
          take_audio_into_backlog();
          continue;
        }
        if (chosen == Deadline) {  // abandons the connect
          keep_untranscribed(true);
          return;
        }
        auto result = connect.pending->take();
        if (result.socket) ws = std::move(result.socket);
        else failure = deepgram_connect_error(result.error);
        break;
      }
    }
    // The finished or failed attempt is released before the socket is used or the retry delay
    // begins.
    connect.pending.reset();

    if (failure) {
      // Fatal and Auth failures would only repeat, so they skip the retry delay.
      if (failure->kind != StreamErrorKind::Retryable) {
        give_up(failure->message);
        return;
      }
      if (!retry(failure->message)) return;
      after_retry = true;
      continue;
    }

    ConnectionEnd end = run_connection(*ws);
    ws.reset();  // drops the socket; held pre-roll is gone with the connection
    if (end.end != End::Failed) return;
    // Reported before `retry`, which registers the failure: a connection that had worked is to be
    // known as such when the attempt is judged.
    if (end.healthy) connection_was_healthy();
    if (end.error.kind != StreamErrorKind::Retryable) {
      give_up(end.error.message);
      return;
    }
    if (!retry(end.error.message)) return;
    after_retry = true;
  }
}

// Sends the backlog, then serves messages, audio and ticks until the connection ends. Its exits go
// through `finish`, which decides what becomes of the audio sent so far; a direct return would
// skip that.
Session::ConnectionEnd Session::run_connection(WebSocket& ws) {
  // New for each connection, because stream seconds restart at zero with every socket. The handler
  // context and its `final_through` begin again for the same reason.
  realtime::StreamTimeline timeline;
  realtime::SilenceGate gate;
  gate.suppress_after_ms = s_.silence_gate_ms;
  const auto started = Clock::now();
  auto last_sent = started;
  std::optional<Clock::time_point> close_deadline;
  // Becomes true with the first text frame of whatever type, not only with Results.
  bool results_seen = false;
  // The first audio sent since Deepgram's last message.
  std::optional<Clock::time_point> unanswered_since;
  std::optional<std::string> last_server_error;
  HandlerContext ctx{s_.source, s_.diarize, *sink_, timeline, last_server_error};
  ctx.interim = &interim_;
  interim_.reconnected();

  // The order matters: the abort test comes first so that an aborted stream requeues nothing, and
  // the unfinished text or audio is kept before `sent_` is cleared, since that audio is read from
  // it.
  auto finish = [&](ConnectionEnd end) {
    end.healthy = results_seen || Clock::now() - started >= s_.healthy_age;
    if (aborted()) end.end = End::Aborted;
    if (end.end == End::Clean && end.unfinished) keep_untranscribed(true);
    // A lost connection's utterance in progress is sent again, whole, on the next one.
    if (end.end == End::Failed && end.error.kind == StreamErrorKind::Retryable) sent_.requeue_into(backlog_);
    else sent_.clear();
    return end;
  };
  auto send_chunk = [&](const AudioChunk& chunk) -> sv::Status {
    auto sent = ws.send_binary(realtime::pcm16_le_bytes(chunk.samples));
    if (sent) {
      // Taken before `record_sent` adds this chunk, so it is the chunk's start. After 32000
      // samples the next chunk gets offset 2.0, on the same scale as the times in Results.
      double offset = static_cast<double>(timeline.total_samples) / 16000.0;
      timeline.record_sent(chunk.samples.size(), chunk.started_at_ms);
      sent_.push(offset, chunk);
      last_sent = Clock::now();
      // Set only when empty, so the answer timeout runs from the oldest unanswered audio and
      // steady sending does not push it back.
      if (!unanswered_since) unanswered_since = last_sent;
    }
    return sent;
  };
  // CloseStream; a failure ends the connection cleanly.
  auto send_close_stream = [&]() -> bool {
    // Success sets `close_deadline`, which is also the sign that the session is closing: no more
    // audio is taken from then on.
    if (!ws.send_text(kCloseStream)) return false;
    close_deadline = Clock::now() + s_.close_wait;
    return true;
  };

  // The offsets in `sent_` belong to one timeline, so entries of an earlier connection must not be
  // confirmed by this one's results.
  sent_.clear();
  backlog_.report_dropped("deepgram", name_);
  // Older audio goes out first to keep the order of speech. It bypasses the silence gate, which
  // sees live chunks only.
  while (!backlog_.empty()) {
    AudioChunk chunk = backlog_.take_front();
    auto sent = send_chunk(chunk);
    if (!sent) {
      // The chunk that failed goes back first; `finish` then requeues those sent before it, so
      // neither is lost.
      backlog_.put_back_taken(std::move(chunk));
      return finish(lost(sent.error(), last_server_error));
    }
  }
  // A stop that came while connecting is answered as soon as the backlog is out; the results for
  // it are then awaited in the loop below.
  if (stopping() && !send_close_stream()) return finish(ended_early());

  auto next_tick = Clock::now() + s_.tick;
  while (true) {
    if (aborted()) return finish(ending(End::Aborted));
    const bool closing = close_deadline.has_value();
    auto now = Clock::now();
    enum Source { Message, Audio, Tick };
    auto next = next_source<Source>(
        {{ws.has_event(), Message}, {!closing && audio_ready(), Audio}, {now >= next_tick, Tick}}, !closing, next_tick);
    if (!next) continue;
    switch (*next) {
      case Message: {
        WsEvent event = *ws.next_event();
        switch (event.kind) {
          case WsEvent::Kind::Text: {
            // A text frame of any type shows that the server answers, so it also resets the answer
            // timeout; pings and pongs do not.
            results_seen = true;
            unanswered_since.reset();
            const double before = ctx.final_through;
            handle_deepgram_message(ctx, event.data);
            // Only a final result that moved the mark forward releases audio. Interims leave it in
            // `sent_`, ready to be sent again after a loss.
            if (ctx.final_through > before) sent_.confirm_through(ctx.final_through);
            break;
          }
          case WsEvent::Kind::Binary:
          case WsEvent::Kind::Ping:
          case WsEvent::Kind::Pong:
            break;
          case WsEvent::Kind::Close: {
            // While closing, a close frame is the expected end. A connection that breaks without
            // one counts as ended early, and what had no final result is kept.
            if (closing) return finish(ending(End::Clean));
            StreamError error = event.code != 0 ? deepgram_close_error(event.code, event.data)
                                                : StreamError{StreamErrorKind::Retryable, "Deepgram closed the connection"};
            // Adds the server's earlier error to the close text, unless that text already contains
            // it.
            if (last_server_error && error.message.find(*last_server_error) == std::string::npos)
              error.message += " " + kEmDash + " " + *last_server_error;
            return finish({End::Failed, std::move(error)});
          }
          case WsEvent::Kind::End:
            if (closing) return finish(ended_early());
            return finish({End::Failed,
                           {StreamErrorKind::Retryable, with_server_detail("Deepgram connection ended", last_server_error)}});
          case WsEvent::Kind::Error:
            if (closing) return finish(ended_early());
            return finish(lost(event.data, last_server_error));
        }
        break;
      }
      case Audio: {
        // Ready input without a chunk means the source has ended. The loop goes on after
        // CloseStream, because final results may still arrive.
        if (!input_.next) {
          note_stop();
          if (!send_close_stream()) return finish(ended_early());
          break;
        }
        AudioChunk chunk = std::move(*input_.next);
        input_.next.reset();
        // The gate can return no chunk or several, so one input chunk does not stand for one send.
        auto out = gate.gate(std::move(chunk), false);
        for (size_t i = 0; i < out.chunks.size(); ++i) {
          auto sent = send_chunk(out.chunks[i]);
          if (!sent) {
            // If the second of three chunks fails, it and the third go to the backlog here, while
            // the first is already in `sent_` and is requeued by `finish`.
            for (size_t k = i; k < out.chunks.size(); ++k) backlog_.push(std::move(out.chunks[k]));
            return finish(lost(sent.error(), last_server_error));
          }
        }
        // Asks for the pending results when silence begins, since no more audio may follow for a
        // while. A failed send is not handled here; a success counts as traffic and delays the
        // next keep-alive.
        if (out.entered_silence && ws.send_text(kFinalize)) last_sent = Clock::now();
        break;
      }
      case Tick: {
        // Missed ticks are skipped, not made up.
        while (next_tick <= now) next_tick += s_.tick;
        if (closing) {
          // The wait for final results has a limit, so a silent server cannot hold up the stop.
          // The remaining text or audio is kept as unfinished.
          if (now >= *close_deadline) {
            stream_log("[deepgram] " + name_ + " stream: final results did not arrive in time");
            (void)ws.send_close(uint16_t{1000}, "", s_.close_frame_wait);
            return finish(ended_early());
          }
        } else if (unanswered_since && now - *unanswered_since >= s_.answer_timeout) {
          // Going through milliseconds keeps fractions: 1500 ms is printed as 1.5.
          const auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(s_.answer_timeout).count() / 1000.0;
          char text[64];
          std::snprintf(text, sizeof text, "no answer for %g s while audio was sent", secs);
          return finish(lost(text, last_server_error));
        } else if (now - last_sent >= s_.keep_alive_interval) {
          // Sent only when nothing else went out for the interval. It does not set
          // `unanswered_since`, so a quiet stream is not taken for an unanswered one.
          auto sent = ws.send_text(kKeepAlive);
          if (!sent) return finish(lost(sent.error(), last_server_error));
          last_sent = Clock::now();
        }
        break;
      }
    }
  }
}

// Returns true only after the delay has passed and another connect should follow. `attempt_failed`
// gives a text when no further attempt is allowed, and the stream then gives up with it.
bool Session::retry(const std::string& message) {
  if (aborted()) return false;
  if (auto last = attempt_failed(message)) {
    give_up(*last);
    return false;
  }
  // After a stop there is no new attempt; what is left is passed on at once. A stop during the
  // delay is handled at the top of `run` or by the connect deadline.
  if (stopping()) {
    keep_untranscribed(true);
    return false;
  }
  stream_log("[deepgram] " + name_ + " stream: " + reconnecting(message));
  return wait_retry_delay("deepgram");
}

// Interim text has priority over audio: when there is some, the audio is not passed on as well,
// even with `with_audio` set. After an abort nothing is emitted.
void Session::keep_untranscribed(bool with_audio) {
  if (aborted()) return;
  if (!interim_.empty()) {
    stream_log("[deepgram] " + name_ + " stream: ended before its final results; the last interim text is kept as final");
    events::TranscriptEvent e{s_.source, interim_.text, true, true, std::nullopt, interim_.started_at, interim_.ended_at};
    // The event already holds its own copy of the text and times, so the interim can be retired
    // before the sink is called.
    interim_.covered();
    sink_->emit_transcript(e);
    return;
  }
  if (!with_audio) return;
  // The namespace is needed: the member of the same name hides the free function inside this
  // class.
  realtime::keep_untranscribed(*sink_, s_.source, sent_, backlog_,
                               "[deepgram] " + name_ + " stream: ended before its final results");
}

// Ends the stream with a failure. Untranscribed audio is passed on only when a stop was requested;
// otherwise only interim text is kept.
void Session::give_up(const std::string& message) {
  if (aborted()) return;
  // Before the flag goes down, so that the source's detector finds the kept text marked.
  keep_untranscribed(stopping());
  stream_log("[deepgram] " + name_ + " stream failed: " + message);
  report_failure(message);
}

}  // namespace

// Takes over the settings and hands them to a `Session`, whose `run` does the work.
void run_deepgram_stream(DeepgramSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
                         std::shared_ptr<realtime::AbortSignal> abort) {
  realtime::run_stream_to_end<Session>(std::move(settings), std::move(sink), std::move(abort));
}

}  // namespace deepgram
