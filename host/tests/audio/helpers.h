/*
 * Lets a test watch code running on another thread and feed it known audio. The capture sink and
 * the error callback write into a record under its mutex and signal its condition variable, while
 * the test blocks in the record's wait. Detector events go without a lock into a vector the test
 * owns, in call order. Free functions generate signals, measure one frequency, and write or parse
 * WAV bytes, so a result can be checked by its numbers.
 */
#pragma once
// Shared pieces of the audio tests: log capture, a recording capture sink, an event
// recorder, generated signals and WAV files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/vad.h"
#include "app/log.h"
#include "test_util.h"

namespace audio_test {

// Collects log lines while alive, with a count of the lines holding a text.
class LogCapture : public testutil::LogCapture {
 public:
  // Counts lines, not occurrences: a line holding the text twice adds one.
  size_t count(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  bool has(const std::string& needle) { return count(needle) > 0; }
};

// A capture sink that records what it is given; observable from the test thread.
struct SinkRecord {
  // Guards the plain fields below. `finished` is atomic and read without it; `on_block` is also
  // read without it, so set it before the capture starts.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<float>> blocks;
  std::vector<uint32_t> rates;
  int ends = 0;
  std::string thread_name;
  std::atomic<bool> finished{false};
  std::function<void(std::span<const float>)> on_block;  // runs on the capture thread
  bool destroyed = false;

  // Takes the mutex itself, so it must not be called from a wait() predicate, which already runs
  // with that mutex held.
  size_t samples() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& b : blocks) n += b.size();
    return n;
  }
  std::vector<float> all() {
    std::lock_guard lock(mutex);
    std::vector<float> out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // The predicate runs under the mutex and must read the fields directly. It is checked again
  // after each notify; the result is false when it still fails at the timeout. Setting `finished`
  // notifies nobody.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
};

class RecordingSink : public audio::CaptureSink {
 public:
  // The record is shared, so the test can still read it after the capture thread has dropped the
  // sink.
  explicit RecordingSink(std::shared_ptr<SinkRecord> record) : r_(std::move(record)) {}
  ~RecordingSink() override {
    std::lock_guard lock(r_->mutex);
    r_->destroyed = true;
    r_->cv.notify_all();
  }
  void on_samples(std::span<const float> samples, uint32_t rate) override {
    // Runs before the lock is taken, so the hook may block or call samples() without a deadlock;
    // the current block is not in the record yet.
    if (r_->on_block) r_->on_block(samples);
    std::lock_guard lock(r_->mutex);
    if (r_->thread_name.empty()) r_->thread_name = audio::current_thread_name();
    r_->blocks.emplace_back(samples.begin(), samples.end());
    r_->rates.push_back(rate);
    r_->cv.notify_all();
  }
  // Counted rather than flagged, so a test can tell one end from two.
  void on_end() override {
    std::lock_guard lock(r_->mutex);
    ++r_->ends;
    r_->cv.notify_all();
  }
  bool is_finished() override { return r_->finished.load(); }

 private:
  std::shared_ptr<SinkRecord> r_;
};

// Messages handed to an error callback.
struct ErrorRecord {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> messages;
  // The callback keeps a plain pointer to this record, which must therefore outlive every copy of
  // it.
  audio::ErrorCallback callback() {
    return audio::make_error_callback([this](const std::string& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
      cv.notify_all();
    });
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // Returns at once when a message has already arrived, and takes none out of the list.
  bool wait_for_one(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return !messages.empty(); });
  }
};

// The detector's results as a list of readable entries.
struct RecordedEvent {
  std::string kind;  // "start", "segment", "level", "end"
  float level = 0;
  events::AudioSegmentEvent segment{events::AudioSource::Mic, "", 0, 0, 0};
};

// Appends to the caller's vector, which must outlive this object. There is no lock, so read the
// vector only while the detector is not running.
class RecordingEvents : public audio::VadEventSink {
 public:
  explicit RecordingEvents(std::vector<RecordedEvent>* out, std::function<bool()> wanted = [] { return true; })
      : out_(out), wanted_(std::move(wanted)) {}
  void on_speech_start(audio::AudioSource) override { out_->push_back({"start"}); }
  void on_segment(const events::AudioSegmentEvent& s) override {
    RecordedEvent e{"segment"};
    e.segment = s;
    out_->push_back(e);
  }
  void on_level(audio::AudioSource, float level) override {
    RecordedEvent e{"level"};
    e.level = level;
    out_->push_back(e);
  }
  // Asks the function on each call, so a test can change the answer midway.
  bool segments_wanted() override { return wanted_(); }
  void on_speech_end(audio::AudioSource) override { out_->push_back({"end"}); }

 private:
  std::vector<RecordedEvent>* out_;
  std::function<bool()> wanted_;
};

// ---- signals -------------------------------------------------------------------------------

inline std::vector<float> tone(double freq, double amplitude, uint32_t rate, size_t n, double phase = 0.0) {
  std::vector<float> out(n);
  // The phase counts from index 0. To continue a tone after n samples without a jump, pass
  // 2*pi*freq*n/rate as the phase.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate + phase));
  return out;
}

// The generator is seeded on each call, so equal arguments repeat the same samples within one
// standard library.
inline std::vector<float> noise(double amplitude, size_t n, uint32_t seed = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (auto& v : out) v = static_cast<float>(amplitude) * dist(gen);
  return out;
}

inline void append(std::vector<float>& a, const std::vector<float>& b) { a.insert(a.end(), b.begin(), b.end()); }

// Power of one frequency (Goertzel), normalised so a full-amplitude sine gives about 0.25.
inline double goertzel(std::span<const float> x, double freq, uint32_t rate) {
  const double w = 2.0 * M_PI * freq / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Over whole periods a sine of amplitude A gives (A*n/2)^2 here, so the result is A*A/4:
  // amplitude 0.5 gives 0.0625.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = static_cast<double>(x.size());
  // An empty span gives 0 instead of dividing by zero.
  return n > 0 ? power / (n * n) : 0.0;
}

// ---- WAV files -----------------------------------------------------------------------------

// Writes mono 32-bit float WAV (format 3).
inline void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  // Writes the host's byte order, which matches WAV on a little-endian machine.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 4);
  f.write("RIFF", 4);
  // The 36 bytes are "WAVE" (4), the whole fmt chunk (24) and the data header (8). With 480
  // samples, bytes is 1920 and this field 1956.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(1);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(32);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

struct WavData {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::string data;  // raw sample bytes
};

// Walks the chunks in file order and skips unknown ones. Without a fmt or data chunk the matching
// fields keep their zero or empty defaults.
inline WavData parse_wav(const std::string& bytes) {
  WavData w;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("not a WAV file");
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    const size_t body = pos + 8;
    if (id == "fmt ") {
      std::memcpy(&w.format, bytes.data() + body, 2);
      std::memcpy(&w.channels, bytes.data() + body + 2, 2);
      std::memcpy(&w.rate, bytes.data() + body + 4, 4);
      // Offset 14 steps over the byte rate at 8 and the block size at 12.
      std::memcpy(&w.bits, bytes.data() + body + 14, 2);
    } else if (id == "data") {
      // substr stops at the end of the file when the header promises more bytes than follow.
      w.data = bytes.substr(body, size);
    }
    // Chunks are padded to an even length: a size of 5 moves on by 6.
    pos = body + size + (size & 1);
  }
  return w;
}

// Throws for anything but mono 32-bit float. A file that cannot be opened reads as empty and fails
// in parse_wav. `rate` is set only once the format has passed.
inline std::vector<float> read_float_wav(const std::filesystem::path& path, uint32_t& rate) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  WavData w = parse_wav(bytes);
  if (w.format != 3 || w.bits != 32 || w.channels != 1) throw std::runtime_error("unexpected WAV format");
  rate = w.rate;
  std::vector<float> out(w.data.size() / 4);
  std::memcpy(out.data(), w.data.data(), out.size() * 4);
  return out;
}

// Does not look at the format, so the caller checks that bits is 16; an odd last byte is dropped.
inline std::vector<int16_t> pcm16(const WavData& w) {
  std::vector<int16_t> out(w.data.size() / 2);
  std::memcpy(out.data(), w.data.data(), out.size() * 2);
  return out;
}

// Stops at the first '=' and throws on any other character outside the alphabet, line breaks
// included.
inline std::string base64_decode(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const int v = val(c);
    if (v < 0) throw std::runtime_error("bad base64");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each character adds 6 bits and a byte leaves once 8 are held. "TWE=" gives 'M' after W with
    // 4 bits left, then 'a' after E with 2 left, which are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/sv-audio-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace audio_test
