/*
 * Keeps a realtime audio stream consistent across silence and reconnects, and supplies the text
 * helpers around it. Sent audio stays in SentAudioBuffer until a result confirms it;
 * `requeue_into` moves the rest to the front of ReconnectBacklog, ahead of audio still waiting for
 * its first send. SilenceGate holds back long silence, and StreamTimeline translates positions in
 * the sent audio into wall-clock time despite such gaps. ShownInterim stops replayed audio from
 * shortening the text already shown.
 */
#include "realtime/machinery.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/log.h"
#include "util/utf8.h"

namespace realtime {

const char* to_string(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::Auth: return "Auth";
    case StreamErrorKind::Fatal: return "Fatal";
    case StreamErrorKind::Retryable: return "Retryable";
    case StreamErrorKind::Idle: return "Idle";
  }
  return "?";
}

std::string pcm16_le_bytes(const std::vector<int16_t>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    // The unsigned copy gives plain bit operations for negative samples, and the order does not
    // depend on the host: -2 is 0xFFFE and becomes FE FF.
    auto v = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

// ---- backlog ------------------------------------------------------------------------------

void ReconnectBacklog::push(AudioChunk chunk) {
  // The first `resent_chunks` entries were sent before and count in `resent_ms`; `total_ms` covers
  // only those behind them. Trimming therefore starts behind the resent part: with a limit of 1000
  // ms and ten waiting chunks of 100 ms, an eleventh drops the oldest of them and adds 100 to
  // `dropped_ms`.
  total_ms += samples_to_ms(chunk.samples.size());
  chunks.push_back(std::move(chunk));
  while (total_ms > limit_ms && chunks.size() > resent_chunks) {
    auto oldest = chunks.begin() + static_cast<ptrdiff_t>(resent_chunks);
    uint64_t ms = samples_to_ms(oldest->samples.size());
    chunks.erase(oldest);
    total_ms -= ms;
    dropped_ms += ms;
  }
}

// Needs a non-empty queue. It remembers which group the chunk came from, so that `put_back_taken`
// can restore the right counters.
AudioChunk ReconnectBacklog::take_front() {
  AudioChunk chunk = std::move(chunks.front());
  chunks.pop_front();
  const uint64_t ms = samples_to_ms(chunk.samples.size());
  taken_resent = resent_chunks > 0;
  if (taken_resent) {
    --resent_chunks;
    resent_ms -= ms;
  } else {
    total_ms -= ms;
  }
  return chunk;
}

// Meant for the chunk of the latest `take_front`, since `taken_resent` describes only that one.
void ReconnectBacklog::put_back_taken(AudioChunk chunk) {
  if (!taken_resent) return put_back(std::move(chunk));
  resent_ms += samples_to_ms(chunk.samples.size());
  chunks.push_front(std::move(chunk));
  ++resent_chunks;
}

// Goes behind the resent audio but ahead of the rest. Nothing is trimmed here, so the total may
// exceed the limit until the next `push`.
void ReconnectBacklog::put_back(AudioChunk chunk) {
  total_ms += samples_to_ms(chunk.samples.size());
  chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(resent_chunks), std::move(chunk));
}

void ReconnectBacklog::put_resent(std::deque<AudioChunk> resent, uint64_t already_dropped_ms) {
  dropped_ms += already_dropped_ms;
  // Walking backwards while pushing to the front keeps the order: A, B put before C gives A, B, C.
  for (auto it = resent.rbegin(); it != resent.rend(); ++it) {
    resent_ms += samples_to_ms(it->samples.size());
    chunks.push_front(std::move(*it));
    ++resent_chunks;
  }
  // The resent part has its own limit and loses its oldest audio first; the loss joins
  // `dropped_ms`.
  while (resent_ms > resent_limit_ms && resent_chunks > 0) {
    uint64_t ms = samples_to_ms(chunks.front().samples.size());
    chunks.pop_front();
    --resent_chunks;
    resent_ms -= ms;
    dropped_ms += ms;
  }
}

void ReconnectBacklog::report_dropped(std::string_view provider, std::string_view source) {
  if (dropped_ms == 0) return;
  stream_log("[" + std::string(provider) + "] " + std::string(source) + " stream: " + std::to_string(dropped_ms) +
             " ms of audio dropped while reconnecting");
  // Reset so that the same loss is not logged twice.
  dropped_ms = 0;
}

// ---- audio awaiting its final result ----------------------------------------------------

void SentAudioBuffer::push(double offset, AudioChunk chunk) {
  total_ms += samples_to_ms(chunk.samples.size());
  entries.emplace_back(offset, std::move(chunk));
  // Drops the oldest entries, and even the new one if it alone exceeds the limit. `trimmed_ms`
  // remembers the loss for `requeue_into`.
  while (total_ms > limit_ms && !entries.empty()) {
    const uint64_t ms = samples_to_ms(entries.front().second.samples.size());
    total_ms -= ms;
    trimmed_ms += ms;
    entries.pop_front();
    trimmed = true;
  }
}

void SentAudioBuffer::confirm_through(double secs) {
  while (!entries.empty()) {
    const auto& [offset, chunk] = entries.front();
    // An entry goes only when all of it is confirmed: 1600 samples at offset 2.0 end at 2.1, so
    // 2.05 keeps the whole chunk. The negated comparison also stops on NaN.
    if (!(offset + static_cast<double>(chunk.samples.size()) / 16000.0 <= secs)) break;
    total_ms -= samples_to_ms(chunk.samples.size());
    entries.pop_front();
  }
  trimmed = false;
  trimmed_ms = 0;
}

void SentAudioBuffer::requeue_into(ReconnectBacklog& backlog) {
  std::deque<AudioChunk> audio;
  for (auto& entry : entries) audio.push_back(std::move(entry.second));
  // Audio already trimmed cannot be resent, so its length is passed along to be reported as
  // dropped.
  backlog.put_resent(std::move(audio), trimmed_ms);
  clear();
}

// ---- the interim text on the page --------------------------------------------------------

namespace {

// The words of a text, lower-cased, without the punctuation around them.
std::vector<std::string> plain_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    size_t a = 0, b = word.size();
    auto punct = [](char c) { return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':' || c == '"'; };
    while (a < b && punct(word[a])) ++a;
    while (b > a && punct(word[b - 1])) --b;
    // A word of nothing but punctuation is left out; a sign inside a word stays, so "Don't,"
    // becomes "don't".
    if (b > a) out.push_back(ascii_lower(std::string_view(word).substr(a, b - a)));
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') flush();
    else word += c;
  }
  // The last word has no blank behind it to end it.
  flush();
  return out;
}

}  // namespace

bool ShownInterim::admit(const std::string& interim, uint64_t started, uint64_t ended) {
  if (interim.empty()) return false;
  if (replaying) {
    const auto shown = plain_words(text), next = plain_words(interim);
    // During a replay, an interim that only repeats the start of the shown words is held back:
    // with "Hello there, my" shown, "hello there" is refused. More words or a different word end
    // the replay and are admitted.
    if (next.size() <= shown.size() && std::equal(next.begin(), next.end(), shown.begin())) return false;
    replaying = false;
  }
  if (interim == text) return false;
  // An empty text takes the new start; otherwise the span only widens, towards the earlier start
  // and the later end.
  started_at = text.empty() ? started : std::min(started_at, started);
  ended_at = std::max(ended_at, ended);
  text = interim;
  return true;
}

// One chunk whose root mean square exceeds 65.0 is enough. Empty chunks are skipped because the
// mean would divide by zero.
bool has_speech(const std::deque<AudioChunk>& audio) {
  for (const auto& chunk : audio) {
    if (chunk.samples.empty()) continue;
    double sum = 0;
    for (int16_t s : chunk.samples) sum += static_cast<double>(s) * s;
    if (std::sqrt(sum / static_cast<double>(chunk.samples.size())) > 65.0) return true;
  }
  return false;
}

// ---- gate ---------------------------------------------------------------------------------

bool SilenceGate::is_silent(const std::vector<int16_t>& samples) const {
  // Samples within ±8 are silent whatever the threshold. An empty chunk passes this test too,
  // which keeps the division below from seeing a size of zero.
  bool quiet = std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s >= -8 && s <= 8; });
  if (quiet) return true;
  if (!rms_threshold) return false;
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  return rms <= *rms_threshold;
}

GateOutput SilenceGate::gate(AudioChunk chunk, bool force) {
  GateOutput out;
  // Without a limit the gate is off and passes each chunk on.
  if (!suppress_after_ms) {
    out.chunks.push_back(std::move(chunk));
    return out;
  }
  if (!is_silent(chunk.samples)) {
    silent_ms = 0;
    if (suppressing) {
      suppressing = false;
      out.resumed = true;
      // The held chunks go out before the current one, so the quiet start of speech is not cut off
      // and the order is kept.
      for (auto& held : preroll) out.chunks.push_back(std::move(held));
      preroll.clear();
    }
    out.chunks.push_back(std::move(chunk));
    return out;
  }
  silent_ms += samples_to_ms(chunk.samples.size());
  if (suppressing) {
    preroll.push_back(std::move(chunk));
    uint64_t held = 0;
    for (const auto& c : preroll) held += samples_to_ms(c.samples.size());
    // Only the newest `kPrerollMs` of silence is kept; older held chunks are discarded for good.
    while (held > kPrerollMs && !preroll.empty()) {
      held -= samples_to_ms(preroll.front().samples.size());
      preroll.pop_front();
    }
    return out;
  }
  // The chunk that reaches the limit is still sent: with 3000 ms and chunks of 100 ms, the 30th
  // goes out and the 31st is held. `force` prevents entering suppression but does not end one that
  // has begun.
  if (!force && silent_ms >= *suppress_after_ms) {
    suppressing = true;
    out.entered_silence = true;
  }
  out.chunks.push_back(std::move(chunk));
  return out;
}

// ---- timeline -----------------------------------------------------------------------------

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Callers add in 128 bits and clamp afterwards, so the sum cannot overflow before it is checked.
int64_t saturate_i64(__int128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

uint64_t clamp_u64(__int128 v) {
  if (v < 0) return 0;
  if (v > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// Floor division by 16 of a sample count in ms (n × 1000 / 16000), for signed values.
__int128 samples_ms_floor(__int128 n) {
  __int128 q = n * 1000 / 16000;
  // C++ division truncates towards zero, so negative remainders need one less: -1 sample gives 0,
  // corrected to -1.
  if ((n * 1000) % 16000 != 0 && n < 0) --q;
  return q;
}

}  // namespace

void StreamTimeline::record_sent(uint64_t n, uint64_t started_at_ms) {
  if (n == 0) return;
  int64_t count = saturate_i64(n);
  int64_t t = saturate_i64(started_at_ms);
  if (!spans.empty()) {
    auto& last = spans.back();
    __int128 expected_end = static_cast<__int128>(last.wall_ms) + samples_ms_floor(last.samples);
    __int128 diff = static_cast<__int128>(t) - expected_end;
    // A chunk that starts close to the expected end extends the span. If that end is 2000 ms, a
    // start at 2080 joins, while 2101 opens a new span.
    if (diff >= -500 && diff <= 100) {
      last.samples = saturate_i64(static_cast<__int128>(last.samples) + count);
      total_samples = saturate_i64(static_cast<__int128>(total_samples) + count);
      return;
    }
  }
  // `start_sample` is the count of samples sent before this span, so positions in the stream run
  // on without a gap even where wall time jumps.
  spans.push_back(TimelineSpan{total_samples, count, t});
  total_samples = saturate_i64(static_cast<__int128>(total_samples) + count);
  while (spans.size() > kMaxTimelineSpans) spans.pop_front();
}

uint64_t StreamTimeline::stream_secs_to_wall_ms(double secs) const {
  int64_t s = 0;
  // NaN and infinity leave position 0, and negative values are raised to it.
  if (std::isfinite(secs)) {
    double pos = std::round(std::max(secs, 0.0) * 16000.0);  // halves away from zero
    // 2^63 is exactly representable; anything at or above it saturates.
    s = pos >= 9223372036854775808.0 ? kI64Max : static_cast<int64_t>(pos);
  }
  if (spans.empty()) return 0;
  const auto& oldest = spans.front();
  if (s < oldest.start_sample) {
    // Truncating division, as for an extrapolation backwards in time.
    __int128 delta = (static_cast<__int128>(s) - oldest.start_sample) * 1000 / 16000;
    return clamp_u64(static_cast<__int128>(oldest.wall_ms) + delta);
  }
  // Newest span starting at or before s.
  auto it = std::upper_bound(spans.begin(), spans.end(), s,
                             [](int64_t pos, const TimelineSpan& span) { return pos < span.start_sample; });
  // The branch above returned for positions before the oldest span, so a previous element exists.
  const auto& span = *std::prev(it);
  __int128 end = static_cast<__int128>(span.start_sample) + span.samples;
  // Whatever lies past the span's end is extrapolated at the same rate. For a span at 1000 ms with
  // 16000 samples, 1.5 s is sample 24000: 2000 ms at the end plus 500 gives 2500.
  __int128 e = std::min<__int128>(end, s);
  __int128 inside = static_cast<__int128>(span.wall_ms) + samples_ms_floor(e - span.start_sample);
  if (inside < 0) inside = 0;
  return clamp_u64(inside + samples_ms_floor(static_cast<__int128>(s) - e));
}

// ---- text ---------------------------------------------------------------------------------

namespace {

// Decodes one UTF-8 scalar at text[i]; returns its length (1 and U+FFFD when invalid).
size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t len = 0;
  char32_t v = 0;
  if (c < 0x80) { cp = c; return 1; }
  // C0, C1 and bytes above F4 cannot begin a valid sequence.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; }
  else { cp = 0xFFFD; return 1; }
  if (i + len > text.size()) { cp = 0xFFFD; return 1; }
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; return 1; }
    v = (v << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past 10FFFF: E0 80 80 would decode to 0. Only
  // one byte is consumed, so the next one is tried as a new start.
  if ((len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))) {
    cp = 0xFFFD;
    return 1;
  }
  cp = v;
  return len;
}

using sv::append_utf8;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

// Bytes outside A to Z stay as they are, so UTF-8 sequences and the length are preserved.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_unicode(std::string_view text) {
  // Find the first and the end of the last non-space scalar.
  size_t first = text.size(), last_end = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode_utf8(text, i, cp);
    if (!is_unicode_space(cp)) {
      if (first == text.size()) first = i;
      last_end = i + len;
    }
    i += len;
  }
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, last_end - first);
}

// Works on bytes, so "é" in UTF-8 becomes %C3%A9 and a blank %20. The unsigned type keeps `c >> 4`
// within the table.
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Parameters are joined as given and must already be encoded; "/a?x=1" with "y=2" gives
// "/a?x=1&y=2".
std::string with_query(std::string_view base, const std::vector<std::string>& params) {
  std::string url(base);
  url += base.find('?') != std::string_view::npos ? '&' : '?';
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) url += '&';
    url += params[i];
  }
  return url;
}

// `n` counts scalars, not bytes, so no character is split. Each invalid byte counts as one and
// becomes U+FFFD.
std::string utf8_prefix(std::string_view text, size_t n) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < n; ++count) {
    char32_t cp;
    i += decode_utf8(text, i, cp);
    append_utf8(out, cp);
  }
  return out;
}

// A scalar takes at least one byte, so the byte count is a limit that cannot cut the text.
std::string utf8_lossy(std::string_view bytes) { return utf8_prefix(bytes, bytes.size()); }

// Line breaks become blanks, so text from elsewhere cannot spread one entry over several lines.
void stream_log(std::string line) {
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  sv::log_line(line);
}

void wipe_string(std::string& text) {
  // `clear` alone would leave the characters in the buffer, and a plain memset before it could be
  // optimised away.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void SecretText::wipe() { wipe_string(value_); }

}  // namespace realtime
