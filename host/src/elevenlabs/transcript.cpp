/*
 * Turns server messages into transcript events with wall-clock times. handle_elevenlabs_message
 * parses a message and collects commits as segments; emit_committed_segments then places each with
 * place_segment, which moves the segment clock forward, so segments must be passed in spoken
 * order. With timestamps on, an untimed commit is held for its timed twin until a later message or
 * take_pending_commit releases it. Leftover partials become finals through emit_partial_as_final,
 * which uses the clock, or flush_pending_partial, which uses the times of stored audio.
 */
#include "elevenlabs/transcript.h"

#include <algorithm>
#include <cmath>

#include "elevenlabs/tokens.h"

namespace elevenlabs {

using realtime::StreamError;

namespace {

// min and max that ignore a NaN operand.
double nmin(double a, double b) { return std::fmin(a, b); }
double nmax(double a, double b) { return std::fmax(a, b); }

// A continuation or invalid byte counts as one, so split_words still moves forward over malformed
// text.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

double position_of(const realtime::StreamTimeline& timeline) {
  return static_cast<double>(timeline.total_samples) / 16000.0;
}

void emit_over(StreamSide& side, const realtime::StreamTimeline& timeline, std::string text, double start, double end,
               bool final) {
  events::TranscriptEvent e;
  e.source = side.source;
  e.text = std::move(text);
  e.is_final = final;
  e.speech_final = final;
  e.started_at = timeline.stream_secs_to_wall_ms(start);
  e.ended_at = std::max(timeline.stream_secs_to_wall_ms(end), e.started_at);
  side.sink.emit_transcript(e);
}

// Speech no final has covered yet: from the first span ending after both last_end and offset, up
// to the audio sent. With last_end 4.0, offset 4.2, spans 1 to 3 and 4.1 to 6, and 7 s sent, it is
// 4.2 to 7. Without such a span it is empty, at sent_secs.
std::pair<double, double> open_speech_span(const SegmentClock& clock) {
  double m = nmax(clock.last_end, clock.offset);
  double start = clock.sent_secs;
  for (const auto& span : clock.speech_spans)
    if (span.second > m) {
      start = nmin(nmax(span.first, m), clock.sent_secs);
      break;
    }
  return {start, clock.sent_secs};
}

bool same_words(std::string_view a, std::string_view b) { return split_words(a) == split_words(b); }

}  // namespace

// The returned views point into text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t len = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    bool space = realtime::trim_unicode(text.substr(i, len)).empty();
    if (space) {
      if (word_start != std::string_view::npos) out.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

// ---- timing -------------------------------------------------------------------------------

std::pair<double, double> place_segment(SegmentClock& clock, const std::vector<std::pair<double, double>>& words,
                                        double reference_end) {
  using Mode = SegmentClock::Mode;
  // First comes an estimate from speech alone. With offset 10, last_end 9.8, sent_secs 15,
  // reference_end 14.5 and one span 11 to 13, b is 14.5, lo becomes 11 and hi 13. Word times
  // replace it below where they fit.
  const double b = nmin(reference_end, clock.sent_secs);
  double lo = nmin(nmax(clock.offset, clock.last_end), b);
  double h = b;
  if (!clock.speech_spans.empty()) {
    for (const auto& span : clock.speech_spans)
      if (span.second > lo) {
        lo = nmin(nmax(lo, span.first), b);
        break;
      }
    double newest = clock.speech_spans.back().second;
    // Once lo has passed the newest span there is no known speech left to end at, so the segment
    // runs up to b.
    h = lo < newest ? nmin(newest, b) : b;
  }
  double hi = nmax(h, lo);

  if (!words.empty()) {
    double wmin = words.front().first, wmax = words.front().second;
    for (const auto& [s, e] : words) {
      wmin = nmin(wmin, s);
      wmax = nmax(wmax, e);
    }
    const double off = clock.offset;
    // Word times may be absolute or count from offset. Both readings are tested with 1 s of slack
    // at the front and 0.5 s at the back. In the example above, words from 1.2 to 2.8 fail as
    // absolute (1.2 < 8.8) but fit as relative, at 11.2 to 12.8.
    const bool abs_fits = wmin <= wmax && wmin >= clock.last_end - 1 && wmax <= b + 0.5;
    const bool rel_start = off > 0.5 && off + wmin >= clock.last_end - 1 && off + wmax >= off + wmin;
    const bool rel_fits = rel_start && off + wmax <= b + 0.5;
    enum { Speech, Abs, Rel } use = Speech;
    switch (clock.mode) {
      case Mode::Undetermined:
        // With so small an offset the two readings nearly coincide, so the mode stays
        // undetermined.
        if (off <= 0.5) {
          if (abs_fits) use = Abs;
        } else if (!rel_start) {
          if (abs_fits) {
            clock.mode = Mode::Absolute;
            use = Abs;
          }
        } else if (abs_fits) {
          // If both readings fit, the absolute one is used but the mode stays open. Once it is
          // set, only that reading is tried, and words that don't fit it leave the speech estimate
          // in place.
          use = Abs;
          if (!rel_fits) clock.mode = Mode::Absolute;
        } else if (rel_fits) {
          clock.mode = Mode::Relative;
          use = Rel;
        }
        break;
      case Mode::Absolute:
        if (abs_fits) use = Abs;
        break;
      case Mode::Relative:
        if (off > 0.5 && rel_fits) use = Rel;
        break;
    }
    if (use == Abs) {
      lo = wmin;
      hi = wmax;
    } else if (use == Rel) {
      lo = off + wmin;
      hi = off + wmax;
    }
  }
  clock.last_end = hi;
  // The next search starts 0.3 s before b, or at this segment's end if that is later, but not past
  // b: with b 14.5, an end of 12.8 gives 14.2 and one of 14.4 gives 14.4.
  clock.offset = nmin(nmax(hi, b - 0.3), b);
  return {lo, hi};
}

StreamError append_error_detail(StreamError error, const std::optional<std::string>& detail) {
  if (!detail) return error;
  auto trimmed = realtime::trim_unicode(*detail);
  if (trimmed.empty()) return error;
  // A detail the message already contains is not repeated.
  if (error.message.find(trimmed) != std::string::npos) return error;
  error.message += " \u2014 " + std::string(trimmed);
  return error;
}

// ---- transcript handling --------------------------------------------------------------------

bool is_duplicate_commit(TranscriptState& ts, bool timed, std::string_view text, Clock::time_point now) {
  // Only the other form counts as a duplicate: untimed after timed, or the reverse. A word spoken
  // twice and committed twice in the same form therefore gets through both times.
  if (!ts.last_committed || ts.last_committed->timed == timed) return false;
  if (!same_words(ts.last_committed->text, text)) return false;
  if (now - ts.last_committed->emitted_at >= ts.duplicate_window) return false;
  // Forgotten after one match, so it swallows a single twin and not a later repetition.
  ts.last_committed.reset();
  return true;
}

// Stops waiting for the timed twin: the segment goes out without words, and recording it as
// untimed lets a twin that comes within the window be dropped.
void take_pending_commit(TranscriptState& ts, std::vector<CommittedSegment>& list, Clock::time_point now) {
  if (!ts.pending_commit) return;
  list.push_back(CommittedSegment{ts.pending_commit->text, {}, ts.pending_commit->position});
  ts.last_committed = LastCommitted{ts.pending_commit->text, false, now};
  ts.pending_commit.reset();
}

void emit_committed_segments(TranscriptState& ts, StreamSide& side, const std::vector<CommittedSegment>& list) {
  for (const auto& segment : list) {
    std::vector<std::pair<double, double>> words;
    words.reserve(segment.words.size());
    for (const auto& w : segment.words) words.emplace_back(w.start, w.end);
    auto [start, end] = place_segment(ts.clock, words, segment.position);
    // Sent audio is confirmed up to half a second before the commit's position, or to the
    // segment's end if that is later: position 14.5 with end 12.8 gives 14.0, with end 14.3 gives
    // 14.3.
    double cutoff = std::isnan(end) ? segment.position - 0.5 : nmax(segment.position - 0.5, end);
    side.sent.confirm_through(cutoff);
    ts.last_interim.clear();
    if (side.interim) side.interim->covered();
    emit_over(side, ts.timeline, std::string(realtime::trim_unicode(segment.text)), start, end, true);
  }
}

void emit_partial_as_final(TranscriptState& ts, StreamSide& side) {
  if (side.pending_partial.empty()) return;
  std::string text = std::move(side.pending_partial);
  side.pending_partial.clear();
  // Read before place_segment, which is called here only to move the clock past this speech and
  // would change the span.
  auto [start, end] = open_speech_span(ts.clock);
  place_segment(ts.clock, {}, position_of(ts.timeline));
  ts.last_interim.clear();
  side.sent.clear();
  if (side.interim && !side.interim->empty()) {
    // Where its partials were: after the commit the speech sent lies behind it.
    events::TranscriptEvent e;
    e.source = side.source;
    // A resent utterance whose partials have not caught up yet keeps what the page shows.
    e.text = side.interim->replaying ? side.interim->text : std::move(text);
    e.is_final = e.speech_final = true;
    e.started_at = side.interim->started_at;
    e.ended_at = std::max(side.interim->ended_at, e.started_at);
    side.interim->covered();
    side.sink.emit_transcript(e);
    return;
  }
  emit_over(side, ts.timeline, std::move(text), start, end, true);
}

// A commit must have come since the count stored in final_wait, and neither a partial nor a held
// commit may still be undelivered.
bool final_wait_done(const TranscriptState& ts, const std::string& pending_partial) {
  return ts.final_wait && ts.commits_received > ts.final_wait->commits_at_commit && pending_partial.empty() &&
         !ts.pending_commit;
}

std::optional<StreamError> handle_elevenlabs_message(TranscriptState& ts, StreamSide& side, std::string_view text,
                                                     Clock::time_point now) {
  const std::string name = events::to_string(side.source);
  const double p = position_of(ts.timeline);
  auto parsed = parse_elevenlabs_message(text);
  if (!parsed) {
    realtime::stream_log("[elevenlabs] invalid server message");
    return std::nullopt;
  }
  std::vector<CommittedSegment> list;
  return std::visit(
      [&](auto& m) -> std::optional<StreamError> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, SessionStarted>) {
          if (side.managed) realtime::stream_log("[elevenlabs] " + name + " session started");
          else realtime::stream_log("[elevenlabs] " + name + " session " + m.session_id.value_or("?"));
        } else if constexpr (std::is_same_v<T, PartialTranscript>) {
          // A new partial belongs to speech after the held commit, so that commit is emitted
          // first. Emitting it also clears last_interim, so the same text can be shown again for a
          // new utterance.
          take_pending_commit(ts, list, now);
          emit_committed_segments(ts, side, list);
          if (m.text.empty()) {
            side.pending_partial.clear();
            return std::nullopt;
          }
          ts.transcripts_seen = true;
          side.pending_partial = m.text;
          if (m.text != ts.last_interim) {
            ts.last_interim = m.text;
            auto [start, end] = open_speech_span(ts.clock);
            const uint64_t started = ts.timeline.stream_secs_to_wall_ms(start);
            const uint64_t ended = std::max(ts.timeline.stream_secs_to_wall_ms(end), started);
            if (!side.interim || side.interim->admit(m.text, started, ended))
              emit_over(side, ts.timeline, m.text, start, end, false);
          }
          // Text is still arriving, so the wait is extended to its hard limit.
          if (ts.final_wait) ts.final_wait->deadline = ts.final_wait->hard_deadline;
        } else if constexpr (std::is_same_v<T, CommittedTranscript>) {
          ts.transcripts_seen = true;
          side.pending_partial.clear();
          // Counted before the duplicate check, so a dropped twin still counts for
          // final_wait_done.
          ++ts.commits_received;
          if (is_duplicate_commit(ts, false, m.text, now)) return std::nullopt;
          if (ts.include_timestamps) {
            take_pending_commit(ts, list, now);
            // Only an older held commit is emitted now. p is stored because it lies closer to the
            // utterance than the position when the twin arrives.
            ts.pending_commit = PendingCommit{m.text, now, p};
          } else {
            list.push_back(CommittedSegment{m.text, {}, p});
          }
          emit_committed_segments(ts, side, list);
        } else if constexpr (std::is_same_v<T, CommittedTranscriptWithTimestamps>) {
          ts.transcripts_seen = true;
          side.pending_partial.clear();
          ++ts.commits_received;
          if (is_duplicate_commit(ts, true, m.text, now)) return std::nullopt;
          auto pending = std::move(ts.pending_commit);
          ts.pending_commit.reset();
          // Both forms are in hand, so they make one segment and last_committed is not set: no
          // twin is left to drop.
          if (pending && same_words(pending->text, m.text)) {
            list.push_back(CommittedSegment{m.text, m.words, pending->position});
          } else {
            // Different words mean the held commit is another utterance. It goes first to keep
            // spoken order, and the timed one is remembered in case its untimed form follows.
            if (pending) list.push_back(CommittedSegment{pending->text, {}, pending->position});
            list.push_back(CommittedSegment{m.text, m.words, p});
            ts.last_committed = LastCommitted{m.text, true, now};
          }
          emit_committed_segments(ts, side, list);
        } else if constexpr (std::is_same_v<T, Warning>) {
          realtime::stream_log("[elevenlabs] " + name + " warning received");
        } else if constexpr (std::is_same_v<T, ErrorMessage>) {
          realtime::stream_log("[elevenlabs] " + name + " error received");
          ts.last_server_error = m.message.empty() ? m.type : m.type + ": " + m.message;
          return elevenlabs_server_error(m);
        }
        return std::nullopt;
      },
      *parsed);
}

void emit_partial_now(std::string& pending_partial, std::optional<uint64_t> oldest_ms, events::AudioSource source,
                      realtime::TranscriptSink& sink) {
  uint64_t now = unix_now_ms();
  events::TranscriptEvent e;
  e.source = source;
  e.text = std::move(pending_partial);
  pending_partial.clear();
  e.is_final = true;
  e.speech_final = true;
  // The min keeps the start from lying after the end; without oldest_ms both are the current time.
  e.started_at = std::min(now, oldest_ms.value_or(now));
  e.ended_at = now;
  sink.emit_transcript(e);
}

void flush_pending_partial(std::string& pending_partial, const SentAudioBuffer& sent,
                           const realtime::ReconnectBacklog& backlog, events::AudioSource source,
                           realtime::TranscriptSink& sink) {
  if (pending_partial.empty()) return;
  std::optional<uint64_t> start;
  // Audio already sent gives the start if there is some, otherwise the first chunk waiting in the
  // backlog.
  if (!sent.entries.empty()) start = sent.entries.front().second.started_at_ms;
  else if (!backlog.chunks.empty()) start = backlog.chunks.front().started_at_ms;
  emit_partial_now(pending_partial, start, source, sink);
}

}  // namespace elevenlabs
