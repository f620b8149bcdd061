/*
 * Runs one audio source's ElevenLabs live transcription, either with a stored key or with a
 * short-lived token in managed mode. The config builders split the channel: the feed goes to the
 * caller, the receiving end into the settings that the stream takes over. Stream::run is the
 * supervisor: it connects, hands the socket to run_session, then ends, waits for audio or retries
 * depending on how the session ended. Audio passes the silence gate before it is sent or kept in
 * the backlog, and sent chunks stay in sent_ so that a lost connection can replay them. Gate,
 * backlog and last partial text outlive a connection; the Connection struct does not.
 */
#include "elevenlabs/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "../../config/realtime_endpoints.h"
#include "elevenlabs/protocol.h"
#include "realtime/refusals.h"
#include "realtime/stream_loop.h"

namespace elevenlabs {

using realtime::AudioChunk;
using realtime::ConnectError;
using realtime::StreamError;
using realtime::StreamErrorKind;
using realtime::stream_log;
using realtime::WebSocket;
using realtime::WsEvent;

namespace {

constexpr double kVadSilenceThresholdSecs = 1.0;

// Holds what both modes share. The managed config leaves the URL unset, because there it depends
// on the credential received for each connect.
ElevenLabsStreamConfig base_config(events::AudioSource source, const app::ElevenLabsArgs& args) {
  auto parts = realtime::make_stream_parts("elevenlabs", 1600);
  ElevenLabsStreamConfig config;
  config.feed = std::move(parts.feed);
  config.source = source;
  config.settings.source = source;
  config.settings.language = args.language;
  config.settings.stream = std::move(parts.ends);
  return config;
}

}  // namespace

ElevenLabsStreamConfig elevenlabs_stream_config(events::AudioSource source, const app::ElevenLabsArgs& args,
                                                std::string api_key, std::string_view base) {
  auto config = base_config(source, args);
  auto& s = config.settings;
  s.url = elevenlabs_realtime_url(base.empty() ? std::string_view(config::kElevenLabsRealtimeUrl) : base, args.model,
                                  args.language, kVadSilenceThresholdSecs, s.include_timestamps);
  s.api_key = realtime::SecretText(std::move(api_key));
  // A moved-from string may still hold characters in its own buffer, so the parameter is wiped as
  // well.
  realtime::wipe_string(api_key);
  return config;
}

ElevenLabsStreamConfig elevenlabs_managed_config(events::AudioSource source, const app::ElevenLabsArgs& args,
                                                 platform::App& app, std::string_view endpoint,
                                                 Clock::duration token_wait) {
  auto config = base_config(source, args);
  std::optional<app::Credential> prefetched;
  if (args.tokens) {
    auto it = args.tokens->find(events::to_string(source));
    // A token fetched ahead is looked up by the source's name. Without one the provider is made
    // with an empty value, so a missing entry is no error here.
    if (it != args.tokens->end()) prefetched = it->second;
  }
  std::string ep(endpoint.empty() ? std::string_view(config::kElevenLabsRealtimeUrl) : endpoint);
  config.settings.token_provider =
      std::make_shared<AppTokenProvider>(app, args.language, std::move(prefetched), ep, token_wait);
  config.settings.token_wait = token_wait;
  return config;
}

StreamError elevenlabs_connect_error(const ConnectError& error, bool managed) {
  StreamError out = realtime::connect_failure("ElevenLabs", error, elevenlabs_status_error);
  if (managed) {
    // The descriptions may hold the URL, and with it the single-use token.
    out.message = std::string(kManagedMessage);
    // Auth becomes Fatal in managed mode. Neither kind is Retryable, so run gives up on both.
    if (out.kind == StreamErrorKind::Auth) out.kind = StreamErrorKind::Fatal;
  }
  return out;
}

namespace {

// Compares the root mean square of the raw sample values with the threshold. A chunk that stays
// within -8 to 8 counts as silence whatever the threshold is, and skips the sum. For example, half
// the samples at 300 and half at 0 give sqrt(45000), about 212, which is speech for a threshold of
// 200.
bool is_speech(const std::vector<int16_t>& samples, float threshold) {
  if (samples.empty()) return false;
  bool loud = std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s > 8 || s < -8; });
  if (!loud) return false;
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size()))) > threshold;
}

// A connect in progress: first the token (managed mode), then the WebSocket.
struct Connect {
  // In managed mode a connect starts with just the token; run fills `pending` once the token has
  // arrived. With a stored key `pending` or `error` is set from the start.
  std::unique_ptr<PendingToken> token;
  std::unique_ptr<realtime::PendingConnect> pending;
  std::optional<StreamError> error;
  Clock::time_point token_deadline;  // the connect waits no longer than this for its token
};

class Stream final : public realtime::StreamLoop<ElevenLabsSettings> {
 public:
  Stream(ElevenLabsSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
         std::shared_ptr<realtime::AbortSignal> abort)
      : StreamLoop(std::move(settings), std::move(sink), std::move(abort)) {
    gate_.suppress_after_ms = s_.silence_gate_ms;
    gate_.rms_threshold = s_.rms_threshold;
  }

  void run();

 private:
  // Tells run what to do next: Stopped and Aborted end the task, IdleClosed waits for new audio
  // without a retry delay, and Failed leads to a retry or to giving up, by the kind of the error.
  enum class End { Stopped, IdleClosed, Failed, Aborted };
  struct SessionEnd {
    End end = End::Stopped;
    StreamError error;
    bool healthy = false;
  };
  using Purpose = FinalWait::Purpose;

  // ---- audio through the gate ----
  bool force_gate() const { return !pending_partial_.empty() && gate_.silent_ms < s_.keep_streaming_limit_ms; }
  // All captured audio goes through here, so suppressed_since_ follows the gate whether or not a
  // connection is open. The gate is forced while a partial is pending and the silence is still
  // below the limit, so that the server gets the audio it needs to finish that text.
  realtime::GateOutput gate_chunk(AudioChunk chunk) {
    auto out = gate_.gate(std::move(chunk), force_gate());
    if (out.entered_silence) suppressed_since_ = Clock::now();
    if (out.resumed) suppressed_since_.reset();
    return out;
  }
  // A chunk waiting for a connection goes through the gate into the backlog.
  void buffer_audio(AudioChunk chunk) override {
    for (auto& c : gate_chunk(std::move(chunk)).chunks) backlog_.push(std::move(c));
  }

  // ---- connect ----
  Connect start_connect();
  void abandon_connect();
  // A stop that ends before any text covered the audio sent or waiting: it goes on as a
  // segment of the source.
  void keep_untranscribed();

  // ---- one connection ----
  struct Connection {
    // Owned by run, which destroys the socket only after run_session has returned.
    WebSocket& ws;
    TranscriptState ts;
    Clock::time_point started_at;
    // Keep-alive chunks count too, which spaces them keep_alive_gap apart.
    Clock::time_point last_audio_sent;
    Clock::time_point last_ping;
    // Time of the oldest ping without an answer; later pings don't move it, and any event from the
    // socket clears it.
    std::optional<Clock::time_point> ping_outstanding_since;
    bool pong_seen = false;
    std::optional<Clock::time_point> unanswered_since;  // first speech sent since the last message
  };
  SessionEnd run_session(WebSocket& ws);
  StreamSide side() { return StreamSide{pending_partial_, sent_, s_.source, s_.managed(), *sink_, &interim_}; }
  bool send_audio_chunk(Connection& c, AudioChunk& chunk, bool recorded);
  bool send_commit(Connection& c, Purpose purpose);
  // The session endings call this before they deal with the partial, so that text already
  // committed is emitted ahead of it.
  void flush_commits(Connection& c) {
    std::vector<CommittedSegment> list;
    take_pending_commit(c.ts, list, Clock::now());
    auto sd = side();
    emit_committed_segments(c.ts, sd, list);
  }
  SessionEnd finish_session(Connection& c, Purpose purpose);
  SessionEnd end_session_on_error(Connection& c, StreamError error);
  SessionEnd fail_session(Connection& c, StreamError error);
  static SessionEnd ended(End end) { return {end, {}, false}; }

  // ---- supervisor ----
  bool retry(const std::string& message);  // false ends the task
  void give_up(std::string message);

  // Audio state, kept across connections.
  realtime::SilenceGate gate_;
  // Text recognised but not yet final. It outlives a connection, so that abandon_connect and
  // give_up can still emit it when no further session comes.
  std::string pending_partial_;
  // Start of the silence now being held back; the idle limit is measured from here.
  std::optional<Clock::time_point> suppressed_since_;
  bool waiting_for_audio_ = false;  // after an idle close
};

// Begins the connect and returns without waiting for it. In managed mode the waker lets the
// token's arrival end the wait in run. With a stored key, one that doesn't fit a header is refused
// before any network traffic.
Connect Stream::start_connect() {
  Connect c;
  if (s_.managed()) {
    c.token_deadline = Clock::now() + s_.token_wait;
    c.token = s_.token_provider->request_token(s_.source);
    c.token->set_waker(loop_.waker());
    return c;
  }
  realtime::SecretText key(std::string(realtime::trim_unicode(s_.api_key.reveal())));
  if (!realtime::fits_a_header(key.reveal())) {
    c.error = realtime::unfit_key("ElevenLabs");
    return c;
  }
  realtime::Headers headers{{"xi-api-key", key.reveal()}};
  c.pending = realtime::connect_websocket(loop_, s_.url, headers, s_.connect_timeout);
  // The headers end with this function, so this copy of the key is cleared as soon as the connect
  // has been started.
  realtime::wipe_string(headers.front().second);
  return c;
}

// Each turn of the outer loop is one connect and, if that succeeds, one session. The inner loop
// keeps moving audio into the backlog while the connect is in progress, so speech from that time
// isn't left waiting in the channel.
void Stream::run() {
  while (true) {
    if (aborted()) return;
    // After an idle close: no reconnect before the backlog holds audio.
    if (waiting_for_audio_) {
      // The gate was left suppressing by the idle close, so silence alone doesn't end this wait.
      // The hour is just an upper bound for one sleep; the loop then waits again.
      while (backlog_.empty() && !stopping()) {
        if (aborted()) return;
        if (audio_ready()) take_audio_into_backlog();
        else wait(true, Clock::now() + 1h);
      }
      waiting_for_audio_ = false;
    }
    // A stop with nothing left to send needs no connection.
    if (stopping() && backlog_.empty()) return;

    Connect c = start_connect();
    std::optional<StreamError> failure = std::move(c.error);
    std::unique_ptr<WebSocket> ws;
    while (!failure && !ws) {
      if (aborted()) return;
      auto now = Clock::now();
      if (c.token && c.token->ready()) {
        TokenOutcome outcome = c.token->take();
        c.token.reset();
        if (auto* error = std::get_if<StreamError>(&outcome)) {
          failure = *error;
          break;
        }
        auto& credential = std::get<app::Credential>(outcome);
        // The token is part of the URL, so both strings are wiped once the connect has been
        // started. `continue` then goes back to wait for `pending`.
        std::string url = with_token(elevenlabs_realtime_url(credential.url, credential.model, s_.language,
                                                             kVadSilenceThresholdSecs, s_.include_timestamps),
                                     credential.token);
        c.pending = realtime::connect_websocket(loop_, url, {}, s_.connect_timeout);
        realtime::wipe_string(url);
        realtime::wipe_string(credential.token);
        continue;
      }
      std::optional<Clock::time_point> token_deadline;
      // The earlier of the token's own deadline and this connect's limit counts. Once the token is
      // taken neither applies, and the connect has its own timeout.
      if (c.token) token_deadline = std::min(c.token->deadline(), c.token_deadline);
      std::optional<Clock::time_point> stop_deadline;
      if (stopping()) stop_deadline = *stop_requested_at_ + s_.stop_grace;
      auto until = now + 1h;
      if (token_deadline) until = std::min(until, *token_deadline);
      if (stop_deadline) until = std::min(until, *stop_deadline);
      enum Source { Connected, Audio, TokenLate, StopDeadline };
      auto next = next_source<Source>({{c.pending && c.pending->done(), Connected},
                                       {!stopping() && audio_ready(), Audio},
                                       {token_deadline && now >= *token_deadline, TokenLate},
                                       {stop_deadline && now >= *stop_deadline, StopDeadline}},
                                      !stopping(), until);
      // No source was ready. The next turn reads the clock again, which is how a deadline that
      // passed during the wait gets noticed.
      if (!next) continue;
      switch (*next) {
        case Audio:
          take_audio_into_backlog();
          break;
        case TokenLate:
          c.token.reset();
          failure = managed_failure();
          break;
        // The grace after a stop is used up before a connection came about. The connect is
        // dropped, and what is at hand is kept as text or as an untranscribed segment.
        case StopDeadline:
          c.token.reset();
          c.pending.reset();
          abandon_connect();
          return;
        case Connected: {
          auto result = c.pending->take();
          c.pending.reset();
          if (result.socket) ws = std::move(result.socket);
          else failure = elevenlabs_connect_error(result.error, s_.managed());
          break;
        }
      }
    }
    c.token.reset();
    c.pending.reset();

    StreamError error;
    if (failure) {
      error = std::move(*failure);
    } else {
      SessionEnd end = run_session(*ws);
      ws.reset();
      if (end.end == End::Stopped || end.end == End::Aborted) return;
      if (end.end == End::IdleClosed) {
        connection_was_healthy();
        // With the gate in use it stays closed after an idle end, so that silence doesn't fill the
        // backlog and cause an immediate reconnect.
        if (gate_.suppress_after_ms) gate_.suppressing = true;
        if (!suppressed_since_) suppressed_since_ = Clock::now();
        waiting_for_audio_ = true;
        continue;
      }
      // Must come before retry, which counts this failure.
      if (end.healthy) connection_was_healthy();
      error = std::move(end.error);
    }
    if (aborted()) return;
    if (error.kind != StreamErrorKind::Retryable) {
      give_up(error.message);
      return;
    }
    if (!retry(error.message)) return;
  }
}

void Stream::keep_untranscribed() {
  realtime::keep_untranscribed(*sink_, s_.source, sent_, backlog_,
                               "[elevenlabs] " + name_ + " stream ended before its final transcript");
}

// Text wins over audio: a pending partial becomes the final segment, and the audio is kept as
// untranscribed only when there is no partial. The segment starts at the oldest chunk waiting in
// the backlog, or else at the oldest one sent; with neither, the start stays empty.
void Stream::abandon_connect() {
  if (pending_partial_.empty()) return keep_untranscribed();
  std::optional<uint64_t> start;
  if (!backlog_.chunks.empty()) start = backlog_.chunks.front().started_at_ms;
  else if (!sent_.entries.empty()) start = sent_.entries.front().second.started_at_ms;
  emit_partial_now(pending_partial_, start, s_.source, *sink_);
  interim_.covered();
}

// attempt_failed returns a message once no further attempt is allowed, and that message becomes
// the final report. After a stop with an empty backlog the task ends without a report, as a new
// connection would have nothing to send.
bool Stream::retry(const std::string& message) {
  if (auto last = attempt_failed(message)) {
    give_up(*last);
    return false;
  }
  if (stopping() && backlog_.empty()) return false;
  if (!s_.managed()) stream_log("[elevenlabs] " + name_ + " stream: " + reconnecting(message));
  return wait_retry_delay("elevenlabs");
}

// The partial is flushed before the failure is reported, so its text reaches the sink first. In
// managed mode just the two named messages pass unchanged; others are replaced by the general one.
// An abort suppresses all of it.
void Stream::give_up(std::string message) {
  if (aborted()) return;
  flush_pending_partial(pending_partial_, sent_, backlog_, s_.source, *sink_);
  interim_.covered();
  if (!s_.managed()) stream_log("[elevenlabs] " + name_ + " stream failed: " + message);
  if (s_.managed() && message != "unauthorized" && message != "quota_exceeded") message = std::string(kManagedMessage);
  report_failure(std::move(message));
}

// ---- one connection ---------------------------------------------------------------------------

bool Stream::send_audio_chunk(Connection& c, AudioChunk& chunk, bool recorded) {
  // Nothing is recorded or moved before the send has succeeded, so after a false the caller still
  // holds the whole chunk and can put it back.
  if (!c.ws.send_text(audio_chunk_message(chunk.samples))) return false;
  auto& timeline = c.ts.timeline;
  auto& clock = c.ts.clock;
  const int64_t before = timeline.total_samples;
  timeline.record_sent(chunk.samples.size(), chunk.started_at_ms);
  // Positions are seconds of audio sent on this connection at 16 kHz, not wall time. With 32000
  // samples sent before, a chunk of 1600 runs from 2.0 to 2.1.
  const double s = static_cast<double>(before) / 16000.0;
  const double e = static_cast<double>(timeline.total_samples) / 16000.0;
  clock.sent_secs = std::fmax(clock.sent_secs, e);
  if (is_speech(chunk.samples, s_.rms_threshold)) {
    auto& spans = clock.speech_spans;
    // Speech chunks at most 0.15 s apart form one span. After a span ending at 2.1, speech from
    // 2.2 extends it, while speech from 2.3 opens a new one.
    if (!spans.empty() && s - spans.back().second <= 0.15) spans.back().second = std::fmax(spans.back().second, e);
    else spans.emplace_back(s, e);
    while (spans.size() > kMaxSpeechSpans) spans.pop_front();
    // Keeps the first time, so further speech can't push the answer timeout back.
    if (recorded && !c.unanswered_since) c.unanswered_since = Clock::now();
  }
  c.last_audio_sent = Clock::now();
  // Has to stay the last use of the chunk, which is moved away here. Keep-alive silence isn't
  // recorded and so is never sent again.
  if (recorded) sent_.push(s, std::move(chunk));
  return true;
}

// Asks the server to finalise what it has heard and starts the final wait. Purpose::Stop needs
// stop_requested_at_ to be set beforehand.
bool Stream::send_commit(Connection& c, Purpose purpose) {
  if (!c.ws.send_text(kCommitMessage)) return false;
  auto now = Clock::now();
  c.ts.clock.offset = c.ts.clock.sent_secs;
  // A stop is measured from its request, but min_final_wait is granted even if the grace is nearly
  // spent. With a grace of 3 s, a minimum of 1 s and a commit 2.5 s after the stop, the limit is
  // 3.5 s after the stop.
  Clock::time_point hard = purpose == Purpose::Stop
                               ? std::max(*stop_requested_at_ + s_.stop_grace, now + s_.min_final_wait)
                               : now + s_.stop_grace;
  // The full grace is used only when text is known to be outstanding; otherwise a short wait is
  // enough for a late answer.
  auto wait = !pending_partial_.empty() || c.ts.pending_commit ? s_.stop_grace : s_.short_final_wait;
  // The count of commits so far is stored so that finish_session can tell whether one came after
  // this commit.
  c.ts.final_wait = FinalWait{std::min(hard, now + wait), hard, c.ts.commits_received, purpose};
  return true;
}

// Ends a session in good order, also when the final commit couldn't be sent or went unanswered.
Stream::SessionEnd Stream::finish_session(Connection& c, Purpose purpose) {
  if (aborted()) return ended(End::Aborted);
  flush_commits(c);
  const bool answered = c.ts.final_wait && c.ts.commits_received > c.ts.final_wait->commits_at_commit;
  // Read before the partial is passed on as final, since the check for untranscribed audio needs
  // the state from before.
  const bool partial = !pending_partial_.empty();
  auto sd = side();
  emit_partial_as_final(c.ts, sd);
  // With a count of 3 at the commit and 4 now, the server has answered and the audio counts as
  // covered. With no answer and no partial, the audio itself is kept.
  if (purpose == Purpose::Stop && !answered && !partial) keep_untranscribed();
  (void)c.ws.send_close(uint16_t{1000}, "", s_.close_frame_wait);
  return ended(purpose == Purpose::Stop ? End::Stopped : End::IdleClosed);
}

// An idle error is no failure: the session ends as IdleClosed, and run reconnects when there is
// audio again.
Stream::SessionEnd Stream::end_session_on_error(Connection& c, StreamError error) {
  if (aborted()) return ended(End::Aborted);
  if (error.kind != StreamErrorKind::Idle) return fail_session(c, std::move(error));
  stream_log("[elevenlabs] " + name_ + " session idle");
  flush_commits(c);
  auto sd = side();
  emit_partial_as_final(c.ts, sd);
  return ended(End::IdleClosed);
}

// Decides between replay and text. A retryable error with sent_ still complete queues the audio
// again and leaves the partial pending; in the other cases the partial is made final, because the
// audio won't be transcribed again in full.
Stream::SessionEnd Stream::fail_session(Connection& c, StreamError error) {
  if (aborted()) return ended(End::Aborted);
  flush_commits(c);
  auto sd = side();
  if (error.kind == StreamErrorKind::Retryable && !sent_.trimmed) {
    // Not yet transcribed: back in front of the backlog, in capture order.
    sent_.requeue_into(backlog_);
  } else {
    // The start of the utterance is no longer at hand, or the stream ends here: what was
    // recognised so far becomes final rather than lost.
    emit_partial_as_final(c.ts, sd);
  }
  SessionEnd end{End::Failed, append_error_detail(std::move(error), c.ts.last_server_error), false};
  // A session that produced transcripts, or lasted at least healthy_age, is reported to run as
  // healthy.
  end.healthy = c.ts.transcripts_seen || Clock::now() - c.started_at >= s_.healthy_age;
  return end;
}

Stream::SessionEnd Stream::run_session(WebSocket& ws) {
  // Positions in sent_ belong to one connection, and the new one counts from zero. fail_session
  // has already queued again what was to be replayed.
  sent_.clear();
  const auto opened = Clock::now();
  // last_ping starts at the opening time, so the first ping is due one interval later.
  Connection c{ws, TranscriptState{}, opened, opened, opened, std::nullopt, false};
  c.ts.include_timestamps = s_.include_timestamps;
  interim_.reconnected();

  auto lost = [](std::string why) { return StreamError{StreamErrorKind::Retryable, std::move(why)}; };

  // Phase 1: waiting for "session_started"; audio is held in the backlog meanwhile. A
  // session that has not started after the answer timeout counts as a lost connection;
  // after a stop the backlog goes out anyway once a quarter of the stop grace has passed.
  const auto start_deadline = opened + s_.start_wait;
  bool started = false, late_logged = false;
  while (!started) {
    if (aborted()) return ended(End::Aborted);
    auto now = Clock::now();
    // Without a stop this deadline can pass twice: first after start_wait, which only logs, then
    // after answer_timeout, which fails the session.
    auto d = late_logged ? opened + s_.answer_timeout : start_deadline;
    if (stopping()) d = std::min(d, *stop_requested_at_ + s_.stop_grace / 4);
    enum Source { Message, Audio, Deadline };
    auto next = next_source<Source>(
        {{ws.has_event(), Message}, {!stopping() && audio_ready(), Audio}, {now >= d, Deadline}}, !stopping(), d);
    if (!next) continue;
    switch (*next) {
      case Audio:
        take_audio_into_backlog();
        break;
      case Deadline:
        if (stopping() && now >= *stop_requested_at_ + s_.stop_grace / 4) {
          stream_log("[elevenlabs] " + name_ + " no session_started after the stop; sending the audio anyway");
          started = true;
        } else if (!late_logged) {
          stream_log("[elevenlabs] " + name_ + " no session_started yet; holding the audio");
          late_logged = true;
        } else {
          return fail_session(c, lost("ElevenLabs did not start the session"));
        }
        break;
      case Message: {
        WsEvent event = *ws.next_event();
        switch (event.kind) {
          case WsEvent::Kind::Text: {
            auto parsed = parse_elevenlabs_message(event.data);
            bool is_start = parsed && std::holds_alternative<SessionStarted>(*parsed);
            auto sd = side();
            // The start message goes through the common handler as well, so an error sent in place
            // of it ends the session here.
            if (auto error = handle_elevenlabs_message(c.ts, sd, event.data)) return end_session_on_error(c, *error);
            if (is_start) started = true;
            break;
          }
          case WsEvent::Kind::Binary:
          case WsEvent::Kind::Ping:
          case WsEvent::Kind::Pong:
            break;
          case WsEvent::Kind::Close:
            // Code 0 means that the close gave no reason, which is treated as a lost connection.
            return end_session_on_error(c, event.code != 0 ? elevenlabs_close_error(event.code, event.data, false)
                                                           : lost("ElevenLabs closed the connection"));
          case WsEvent::Kind::End:
            return fail_session(c, lost("ElevenLabs connection ended"));
          case WsEvent::Kind::Error:
            return fail_session(c, lost("ElevenLabs connection lost: " + event.data));
        }
        break;
      }
    }
  }

  // The backlog, oldest first.
  backlog_.report_dropped("elevenlabs", name_);
  while (!backlog_.empty()) {
    AudioChunk chunk = backlog_.take_front();
    if (!send_audio_chunk(c, chunk, true)) {
      // Must precede fail_session, which puts the sent chunks in front. With A, B and C queued and
      // B failing, the backlog goes back to B, C and then to A, B, C.
      backlog_.put_back_taken(std::move(chunk));
      return fail_session(c, lost("ElevenLabs connection lost while sending audio"));
    }
  }
  // No audio is read after a stop, so the commit has to go out here instead of at the end of the
  // input.
  if (stopping() && !send_commit(c, Purpose::Stop)) return finish_session(c, Purpose::Stop);

  // Phase 2: streaming. The ticker fires at once, then every tick.
  auto next_tick = Clock::now();
  while (true) {
    if (aborted()) return ended(End::Aborted);
    // During the final wait audio is left unread. After an idle close run takes it up from the
    // input.
    const bool final_wait = c.ts.final_wait.has_value();
    auto now = Clock::now();
    enum Source { Message, Audio, Tick };
    auto next = next_source<Source>(
        {{ws.has_event(), Message}, {!final_wait && audio_ready(), Audio}, {now >= next_tick, Tick}}, !final_wait,
        next_tick);
    if (!next) continue;
    switch (*next) {
      case Message: {
        WsEvent event = *ws.next_event();
        // Any event shows that the link is alive.
        c.ping_outstanding_since.reset();
        switch (event.kind) {
          case WsEvent::Kind::Text: {
            // Only a text message counts as an answer to speech. Pongs leave this timer running,
            // so a server that answers pings but no longer transcribes is still noticed.
            c.unanswered_since.reset();
            auto sd = side();
            auto error = handle_elevenlabs_message(c.ts, sd, event.data);
            if (!error) {
              if (final_wait_done(c.ts, pending_partial_)) return finish_session(c, c.ts.final_wait->purpose);
              break;
            }
            // Once the commit is out, errors and closes finish the session instead of failing it:
            // no reconnect is made for the rest of the answer.
            if (c.ts.final_wait) return finish_session(c, c.ts.final_wait->purpose);
            return end_session_on_error(c, *error);
          }
          case WsEvent::Kind::Pong:
            c.pong_seen = true;
            break;
          case WsEvent::Kind::Binary:
          case WsEvent::Kind::Ping:
            break;
          case WsEvent::Kind::Close:
            if (final_wait) return finish_session(c, c.ts.final_wait->purpose);
            if (event.code != 0) return end_session_on_error(c, elevenlabs_close_error(event.code, event.data, gate_.suppressing));
            // While silence is held back, a close without a code is taken as an idle end, which
            // costs no attempt.
            if (gate_.suppressing)
              return end_session_on_error(c, StreamError{StreamErrorKind::Idle, "ElevenLabs closed an idle session"});
            return end_session_on_error(c, lost("ElevenLabs closed the connection"));
          case WsEvent::Kind::End:
            if (final_wait) return finish_session(c, c.ts.final_wait->purpose);
            return fail_session(c, lost("ElevenLabs connection ended"));
          case WsEvent::Kind::Error:
            if (final_wait) return finish_session(c, c.ts.final_wait->purpose);
            return fail_session(c, lost("ElevenLabs connection lost: " + event.data));
        }
        break;
      }
      case Audio: {
        // Ready without a chunk means that the input has ended. note_stop comes first because
        // send_commit reads the time of the stop.
        if (!input_.next) {
          note_stop();
          if (!send_commit(c, Purpose::Stop)) return finish_session(c, Purpose::Stop);
          break;
        }
        AudioChunk chunk = std::move(*input_.next);
        input_.next.reset();
        auto out = gate_chunk(std::move(chunk));
        for (size_t i = 0; i < out.chunks.size(); ++i) {
          if (!send_audio_chunk(c, out.chunks[i], true)) {
            // Goes from the last unsent chunk down to the failed one, as each is put in front.
            // With three chunks and a failure at index 1, index 2 goes back first and then 1,
            // which restores the capture order.
            for (size_t k = out.chunks.size(); k-- > i;) backlog_.put_back(std::move(out.chunks[k]));
            return fail_session(c, lost("ElevenLabs connection lost while sending audio"));
          }
        }
        break;
      }
      // Missed ticks are skipped, not made up for: with a tick of 250 ms, a next tick at 1000 and
      // the time at 1600, the next one is at 1750. The tick must be above zero or the loop below
      // wouldn't end.
      case Tick: {
        while (next_tick <= now) next_tick += s_.tick;
        // 1. A plain commit whose timed twin did not come.
        if (c.ts.pending_commit && now - c.ts.pending_commit->received_at >= s_.timestamp_wait) flush_commits(c);
        // 2. The final wait.
        if (c.ts.final_wait) {
          // Checked here too, as step 1 may just have flushed a commit without a new message
          // arriving.
          if (final_wait_done(c.ts, pending_partial_)) return finish_session(c, c.ts.final_wait->purpose);
          if (now >= c.ts.final_wait->deadline) {
            if (!pending_partial_.empty())
              stream_log("[elevenlabs] " + name_ + " final segment did not arrive in time; keeping the last partial");
            return finish_session(c, c.ts.final_wait->purpose);
          }
          // Pings, keep-alive chunks and the timeouts below are left out during the final wait,
          // which has its own deadline.
          break;
        }
        // 3. A server that stopped answering while speech goes out, or that answered pings
        // before and now stays silent.
        if (c.unanswered_since && now - *c.unanswered_since >= s_.answer_timeout) {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s_.answer_timeout).count();
          char text[96];
          std::snprintf(text, sizeof text, "ElevenLabs connection lost: no answer for %g s while speech was sent",
                        static_cast<double>(ms) / 1000.0);
          return fail_session(c, lost(text));
        }
        // Applies only after a first pong, so a server that never answers pings isn't dropped for
        // that.
        if (c.pong_seen && c.ping_outstanding_since && now - *c.ping_outstanding_since >= s_.pong_timeout)
          return fail_session(c, lost("ElevenLabs stopped responding"));
        // 4. Ping.
        if (now - c.last_ping >= s_.ping_interval) {
          c.last_ping = now;
          if (!ws.send_ping()) return fail_session(c, lost("ElevenLabs connection lost"));
          // Keeps the oldest unanswered ping. Restarting the time at each ping would keep the
          // timeout from being reached when pings come more often than it.
          if (!c.ping_outstanding_since) c.ping_outstanding_since = now;
        }
        // 5. Held-back silence: idle limit, keep-alive chunks.
        if (gate_.suppressing) {
          if (suppressed_since_ && now - *suppressed_since_ >= s_.idle_limit) {
            // With no text outstanding the session can close at once; otherwise a commit asks for
            // the rest first.
            if (pending_partial_.empty() && !c.ts.pending_commit) return finish_session(c, Purpose::Idle);
            if (!send_commit(c, Purpose::Idle)) return finish_session(c, Purpose::Idle);
          } else if (now - c.last_audio_sent >= s_.keep_alive_gap) {
            AudioChunk keep_alive;
            // Zero samples at 16 per millisecond, with at least 160, which is 10 ms. A setting of
            // 100 ms gives 1600 samples.
            keep_alive.samples.assign(std::max<uint64_t>(s_.keep_alive_chunk_ms * 16, 160), 0);
            keep_alive.started_at_ms = unix_now_ms();
            if (!send_audio_chunk(c, keep_alive, false)) return fail_session(c, lost("ElevenLabs connection lost"));
          }
        }
        break;
      }
    }
  }
}

}  // namespace

void run_elevenlabs_stream(ElevenLabsSettings settings, std::shared_ptr<realtime::TranscriptSink> sink,
                           std::shared_ptr<realtime::AbortSignal> abort) {
  realtime::run_stream_to_end<Stream>(std::move(settings), std::move(sink), std::move(abort));
}

}  // namespace elevenlabs
