#pragma once
// Pieces every live stream is built from: the failure record, the wire form of audio, the
// reconnect backlog, the silence gate, the timeline that maps a provider's stream seconds
// to wall-clock milliseconds, and a few text helpers. Pure code, no networking.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "realtime/mod.h"

namespace realtime {

// ---- failures ---------------------------------------------------------------------------

enum class StreamErrorKind { Auth, Fatal, Retryable, Idle };
const char* to_string(StreamErrorKind kind);

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Retryable;
  std::string message;  // user-facing
};

// ---- audio on the wire --------------------------------------------------------------------

// Each sample as two bytes, low byte first.
std::string pcm16_le_bytes(const std::vector<int16_t>& samples);

// ---- reconnect backlog ------------------------------------------------------------------

// Audio waiting for a connection, oldest first. Two parts: in front, audio that was sent on a
// lost connection without a final result and goes out again (bounded by `resent_limit_ms`);
// behind it, audio that arrived while no connection was open (bounded by `limit_ms`). Each
// part trims only its own oldest audio, so new audio never pushes out the utterance being
// resent, and every trimmed millisecond is counted in `dropped_ms`.
struct ReconnectBacklog {
  std::deque<AudioChunk> chunks;  // the first `resent_chunks` are the resent part
  uint64_t total_ms = 0;          // new audio
  uint64_t limit_ms = 0;
  size_t resent_chunks = 0;
  uint64_t resent_ms = 0;
  uint64_t resent_limit_ms = 0;
  uint64_t dropped_ms = 0;  // dropped by either part since the owner last reset it
  bool taken_resent = false;  // the chunk of the last take_front came from the resent part

  bool empty() const { return chunks.empty(); }
  // Appends new audio, then drops the oldest new chunks while over the limit (the new one
  // included).
  void push(AudioChunk chunk);
  // Removes the oldest chunk.
  AudioChunk take_front();
  // Puts the chunk of the last take_front back where it came from after its send failed;
  // never trims.
  void put_back_taken(AudioChunk chunk);
  // Puts new audio back in front of the new part after its send failed; never trims.
  void put_back(AudioChunk chunk);
  // Puts audio to send again in front of everything, oldest first, then drops the oldest
  // resent chunks while the resent part is over its limit.
  void put_resent(std::deque<AudioChunk> resent, uint64_t already_dropped_ms);
  // Writes "[{provider}] {source} stream: {} ms of audio dropped while reconnecting" when
  // audio was dropped since the last report, and starts the count again.
  void report_dropped(std::string_view provider, std::string_view source);
};

// ---- audio awaiting its final result ------------------------------------------------------

// Audio sent on the current connection that no final result has covered yet, with the
// stream position (seconds on this connection) of its first sample, oldest first. When a
// connection is lost, this audio goes back in front of the backlog so that the next
// connection transcribes the utterance whole; the results of that connection map to the
// chunks' capture times through the timeline, so nothing is reported twice or shifted.
struct SentAudioBuffer {
  std::deque<std::pair<double, AudioChunk>> entries;
  uint64_t total_ms = 0;
  uint64_t limit_ms = 0;
  bool trimmed = false;      // entries were dropped for the limit since the last confirmation
  uint64_t trimmed_ms = 0;   // how much, since the last confirmation

  void clear() {
    entries.clear();
    total_ms = 0;
    trimmed = false;
    trimmed_ms = 0;
  }
  // Appends, then drops the oldest entries while over the limit (setting `trimmed`).
  void push(double offset, AudioChunk chunk);
  // A final result covers the audio up to `secs`: drops the entries that end at or before it.
  void confirm_through(double secs);
  // Puts every entry back in front of the backlog, in capture order, and empties the buffer;
  // audio trimmed from it since the last final counts as dropped.
  void requeue_into(ReconnectBacklog& backlog);
};

// ---- the interim text on the page ----------------------------------------------------------

// The newest interim text of the utterance in progress that reached the page and that no
// final has covered yet, with the span its interims covered. After a reconnect the service
// transcribes the resent audio again from its start: interims that only repeat what the page
// shows are held back until one says more.
struct ShownInterim {
  std::string text;
  uint64_t started_at = 0;  // ms since the Unix epoch
  uint64_t ended_at = 0;
  bool replaying = false;

  bool empty() const { return text.empty(); }
  // Whether an interim with this text and span goes to the page; it is recorded when it does.
  bool admit(const std::string& interim, uint64_t started, uint64_t ended);
  // A final covered the utterance.
  void covered() {
    text.clear();
    started_at = ended_at = 0;
    replaying = false;
  }
  // A new connection starts on the resent audio.
  void reconnected() { replaying = !text.empty(); }
};

// Whether any chunk of the audio is louder than room noise: a root mean square above 65 in
// 16-bit sample units (the level ElevenLabs' gate counts as speech).
bool has_speech(const std::deque<AudioChunk>& audio);

// ---- silence gate ------------------------------------------------------------------------

inline constexpr uint64_t kPrerollMs = 300;

struct GateOutput {
  std::vector<AudioChunk> chunks;  // to send now, in order
  bool entered_silence = false;
  bool resumed = false;
};

struct SilenceGate {
  std::optional<uint64_t> suppress_after_ms;  // none: off, every chunk passes
  std::deque<AudioChunk> preroll;             // held back while suppressing, ≤ 300 ms
  std::optional<float> rms_threshold;
  uint64_t silent_ms = 0;
  bool suppressing = false;

  // `force` never starts holding audio back (silence already held stays held).
  GateOutput gate(AudioChunk chunk, bool force);
  bool is_silent(const std::vector<int16_t>& samples) const;
};

// ---- timeline ---------------------------------------------------------------------------

struct TimelineSpan {
  int64_t start_sample = 0;
  int64_t samples = 0;
  int64_t wall_ms = 0;
};

inline constexpr size_t kMaxTimelineSpans = 4096;

// What was sent on one connection; a provider's stream time t seconds is position t × 16000.
struct StreamTimeline {
  std::deque<TimelineSpan> spans;
  int64_t total_samples = 0;

  // After each successful send of a chunk of `n` samples captured at `started_at_ms`.
  void record_sent(uint64_t n, uint64_t started_at_ms);
  // Stream seconds to ms since the Unix epoch. Saturating: an absurd or hostile time gives
  // a clamped timestamp, never an overflow.
  uint64_t stream_secs_to_wall_ms(double secs) const;
};

// ---- text helpers -------------------------------------------------------------------------

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// Copies ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper case).
std::string percent_encode(std::string_view text);
// The address with the parameters ("name=value", encoded) added to its query, joined by "&".
std::string with_query(std::string_view base, const std::vector<std::string>& params);
// The first `n` Unicode scalar values of UTF-8 text (invalid sequences become U+FFFD).
std::string utf8_prefix(std::string_view text, size_t n);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Writes one diagnostic line; CR and LF (e.g. from server texts) become blanks so each
// diagnostic stays one line.
void stream_log(std::string line);

// Overwrites the characters of a string holding secret material, then empties it.
void wipe_string(std::string& text);

// A secret text (API key, header value) whose memory is wiped when released.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  SecretText(const SecretText& other) : value_(other.value_) {}
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  SecretText& operator=(SecretText other) noexcept {
    wipe();
    value_.swap(other.value_);
    return *this;
  }
  ~SecretText() { wipe(); }
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }
  void wipe();

 private:
  std::string value_;
};

}  // namespace realtime
