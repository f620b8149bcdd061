/*
 * Collects what the code under test reports, possibly from other threads, and lets a test wait for
 * it or read it afterwards. Both recorders append under their own mutex and notify a condition
 * variable, and the reading methods copy or count under the same mutex. Transcripts, errors and
 * kept audio also leave a line in one common list, which shows their order across the kinds.
 */
#pragma once
// Shared pieces of the ElevenLabs tests: a recording transcript sink and a log recorder.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/log.h"
#include "realtime/machinery.h"
#include "realtime/sink.h"

namespace eltest {

using namespace std::chrono_literals;

struct Recorder : realtime::TranscriptSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<events::TranscriptEvent> transcripts;
  std::vector<std::pair<events::AudioSource, std::string>> errors;
  std::vector<std::string> order;  // "final: text", "interim: text", "error: message" as they came
  std::string kept;                // the PCM of the audio sent on as segments

  void emit_transcript(const events::TranscriptEvent& e) override {
    std::lock_guard lock(mutex);
    transcripts.push_back(e);
    order.push_back((e.is_final ? "final: " : "interim: ") + e.text);
    cv.notify_all();
  }
  void report_stream_error(events::AudioSource s, std::string m) override {
    std::lock_guard lock(mutex);
    // This line reads m, so it has to come before the move below.
    order.push_back("error: " + m);
    errors.emplace_back(s, std::move(m));
    cv.notify_all();
  }
  void keep_untranscribed(events::AudioSource, std::deque<realtime::AudioChunk> audio) override {
    std::lock_guard lock(mutex);
    order.push_back("segment: " + std::to_string(audio.size()) + " chunks");
    for (const auto& c : audio) kept += realtime::pcm16_le_bytes(c.samples);
    cv.notify_all();
  }
  std::vector<events::TranscriptEvent> events() {
    std::lock_guard lock(mutex);
    return transcripts;
  }
  std::vector<std::string> texts(bool finals) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& t : transcripts)
      if (t.is_final == finals) out.push_back(t.text);
    return out;
  }
  // The predicate runs with the mutex held, so it must read the fields directly. Calling events()
  // or texts() in it would lock the same mutex twice.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds t = 15s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, t, pred);
  }
};

struct LogRecorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
  sv::LogSink previous;
  LogRecorder() {
    // The sink captures this, so the recorder must outlive its time as sink; the destructor puts
    // the previous one back.
    previous = sv::set_log_sink([this](const std::string& l) {
      std::lock_guard lock(mutex);
      lines.push_back(l);
      cv.notify_all();
    });
  }
  ~LogRecorder() { sv::set_log_sink(previous); }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  size_t count(const std::string& part) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    // A line counts once, however often it contains the part.
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  bool wait_line(const std::string& part, std::chrono::milliseconds t = 15s) {
    std::unique_lock lock(mutex);
    // Lines already recorded are checked before the first wait.
    return cv.wait_for(lock, t, [&] {
      for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
};

}  // namespace eltest
