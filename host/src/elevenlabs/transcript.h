#pragma once
// Transcript side of an ElevenLabs connection: placing committed segments in stream time,
// the audio kept for resending, and turning server messages into transcript events.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "elevenlabs/protocol.h"
#include "app/events.h"
#include "realtime/machinery.h"
#include "realtime/sink.h"
#include "realtime/websocket.h"

namespace elevenlabs {

using realtime::Clock;

// ---- segment timing ---------------------------------------------------------------------

struct SegmentClock {
  enum class Mode { Undetermined, Absolute, Relative };
  std::deque<std::pair<double, double>> speech_spans;  // oldest first, at most 512
  double last_end = 0;
  double offset = 0;
  double sent_secs = 0;
  Mode mode = Mode::Undetermined;
};

inline constexpr size_t kMaxSpeechSpans = 512;

// (start, end) in stream seconds of a committed segment; updates the clock.
std::pair<double, double> place_segment(SegmentClock& clock, const std::vector<std::pair<double, double>>& words,
                                        double reference_end);

// Audio sent on the current connection that no commit has covered yet.
using realtime::SentAudioBuffer;

// The message extended with " — detail" unless it holds the trimmed detail already.
realtime::StreamError append_error_detail(realtime::StreamError error, const std::optional<std::string>& detail);

// ---- transcript state ---------------------------------------------------------------------

struct PendingCommit {
  std::string text;
  Clock::time_point received_at;
  double position = 0;
};

struct FinalWait {
  enum class Purpose { Stop, Idle };
  Clock::time_point deadline;
  Clock::time_point hard_deadline;
  uint64_t commits_at_commit = 0;
  Purpose purpose = Purpose::Stop;
};

struct CommittedSegment {
  std::string text;
  std::vector<TimedWord> words;
  double position = 0;
};

struct LastCommitted {
  std::string text;
  bool timed = false;
  Clock::time_point emitted_at;
};

struct TranscriptState {
  realtime::StreamTimeline timeline;
  SegmentClock clock;
  std::string last_interim;
  std::optional<PendingCommit> pending_commit;
  std::optional<LastCommitted> last_committed;
  bool include_timestamps = true;
  std::optional<std::string> last_server_error;
  bool transcripts_seen = false;
  uint64_t commits_received = 0;
  std::optional<FinalWait> final_wait;
  Clock::duration duplicate_window = std::chrono::seconds(2);
};

// What the stream keeps across connections, borrowed by the handlers.
struct StreamSide {
  std::string& pending_partial;
  SentAudioBuffer& sent;
  events::AudioSource source;
  bool managed = false;
  realtime::TranscriptSink& sink;
  // The stream's interim text on the page, with the span its interims covered; none: every
  // partial goes out and a kept partial is placed by the speech sent.
  realtime::ShownInterim* interim = nullptr;
};

// "continue" is the empty optional.
std::optional<realtime::StreamError> handle_elevenlabs_message(TranscriptState& ts, StreamSide& side,
                                                               std::string_view text,
                                                               Clock::time_point now = Clock::now());
void take_pending_commit(TranscriptState& ts, std::vector<CommittedSegment>& list, Clock::time_point now);
void emit_committed_segments(TranscriptState& ts, StreamSide& side, const std::vector<CommittedSegment>& list);
void emit_partial_as_final(TranscriptState& ts, StreamSide& side);
bool is_duplicate_commit(TranscriptState& ts, bool timed, std::string_view text, Clock::time_point now);
bool final_wait_done(const TranscriptState& ts, const std::string& pending_partial);

// Words of a text: its pieces between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// The pending partial as a final event now, starting at the oldest audio it may cover (now
// when there is none).
void emit_partial_now(std::string& pending_partial, std::optional<uint64_t> oldest_ms, events::AudioSource source,
                      realtime::TranscriptSink& sink);

// A stream that gives up: the pending partial as a final event, so that text already
// recognised is never lost.
void flush_pending_partial(std::string& pending_partial, const SentAudioBuffer& sent,
                           const realtime::ReconnectBacklog& backlog, events::AudioSource source,
                           realtime::TranscriptSink& sink);

}  // namespace elevenlabs
