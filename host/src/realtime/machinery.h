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

// Audio waiting for a connection, oldest first, bounded by `limit_ms`.
struct ReconnectBacklog {
  std::deque<AudioChunk> chunks;
  uint64_t total_ms = 0;
  uint64_t limit_ms = 0;
  uint64_t dropped_ms = 0;  // dropped from the front since the owner last reset it

  bool empty() const { return chunks.empty(); }
  // Appends, then drops the oldest chunks while over the limit (the new one included).
  void push(AudioChunk chunk);
  // Removes the oldest chunk.
  AudioChunk take_front();
  // Puts a chunk back in front after its send failed; never trims.
  void put_back(AudioChunk chunk);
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
  bool trimmed = false;  // entries were dropped for the limit since the last confirmation

  void clear() {
    entries.clear();
    total_ms = 0;
    trimmed = false;
  }
  // Appends, then drops the oldest entries while over the limit (setting `trimmed`).
  void push(double offset, AudioChunk chunk);
  // A final result covers the audio up to `secs`: drops the entries that end at or before it.
  void confirm_through(double secs);
  // Puts every entry back in front of the backlog, in capture order, and empties the buffer.
  void requeue_into(ReconnectBacklog& backlog);
};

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
