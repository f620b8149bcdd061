/*
 * Plays the part of the audio driver from fields a test fills in beforehand. Enumeration copies
 * the scripted endpoints into a collection, and opening an input builds a stream whose data and
 * errors come from the test through `on_play`. The loopback instead takes its packets from a queue
 * on the driver, under `wake_mutex`, so the test can add to it while a capture waits. Streams keep
 * a reference to the driver, which must outlive them.
 */
#pragma once
// A scripted sound system for what PulseAudio never gives: unusual formats, failures at
// every step, slow opens, unreadable names and ids, odd rates, and a loopback whose packets
// the test hands in.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/driver.h"

namespace audio_test {

// The three faults are independent, but `unavailable` wins: item() then fails before looking at id
// or name.
struct ScriptedEndpoint {
  std::optional<std::string> id;    // none: the id cannot be read
  std::optional<std::string> name;  // none: the name cannot be read
  bool unavailable = false;         // the item itself cannot be had
};

// Declared early because `on_play` names the type before its definition.
class ScriptedInputStream;

// Only the wake queue has a lock and only `list_calls` is atomic. Set the other fields before the
// code under test starts using them from another thread.
class ScriptedDriver : public audio::Driver {
 public:
  // ---- enumerator ----
  std::map<audio::Flow, sv::Result<std::string>> default_ids{{audio::Flow::Capture, sv::err("none")},
                                                            {audio::Flow::Render, sv::err("none")}};
  std::map<audio::Flow, std::vector<ScriptedEndpoint>> endpoints;
  // The first makes active_endpoints() itself fail; the second lets it succeed and makes the
  // collection's count() fail. Empty text means no error.
  std::map<audio::Flow, std::string> collection_error, count_error;
  std::function<void()> on_enumerate;  // runs inside every enumeration
  std::atomic<int> list_calls{0};

  // ---- input library ----
  sv::Result<std::vector<audio::InputDevice>> devices = std::vector<audio::InputDevice>{};
  // None, with no error set below, is a successful answer that there is no default device.
  std::optional<audio::InputDevice> default_device;
  std::optional<std::string> default_device_error;  // the server could not be asked
  // Looked up by the device's key; a key without an entry gives "no such device".
  std::map<std::string, sv::Result<audio::InputConfig>> configs;
  // Spent in default_input_config(), not in build_input_stream().
  std::chrono::milliseconds open_delay{0};
  std::optional<std::string> build_error, play_error;
  // Runs on the capturing thread inside play(), with the new stream.
  std::function<void(ScriptedInputStream&)> on_play;
  // Filled after the `build_error` check, so a refused build leaves no entry.
  std::vector<std::string> opened;  // device keys of built streams

  // ---- loopback ----
  sv::Result<uint32_t> loopback_rate = 48000u;
  std::chrono::milliseconds loopback_delay{0};
  bool loopback_throws = false;
  std::optional<std::string> opened_endpoint;  // what open_loopback was asked for ("" = default)
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  std::deque<audio::LoopbackStream::Wake> wakes;  // handed out one per wait
  // With nothing scripted: true waits out the timeout (100 ms of silence follow), false
  // answers an empty wake-up after a few milliseconds (nothing is added).
  bool idle_is_silence = true;

  // May be called while a loopback is waiting: the notify ends that wait early.
  void push_wake(audio::LoopbackStream::Wake w) {
    std::lock_guard lock(wake_mutex);
    wakes.push_back(std::move(w));
    wake_cv.notify_all();
  }
  static audio::LoopbackStream::Wake packet(const std::vector<float>& samples) {
    audio::LoopbackStream::Wake w;
    w.kind = audio::LoopbackStream::Wake::Kind::Data;
    // Packets hold raw bytes, four per float: 480 samples make 1920 bytes.
    w.packets.emplace_back(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    return w;
  }

  // Both flows are filled in from the start; at() throws if a test replaces the map and leaves one
  // out.
  sv::Result<std::string> default_endpoint_id(audio::Flow flow) override { return default_ids.at(flow); }

  sv::Result<std::unique_ptr<audio::EndpointCollection>> active_endpoints(audio::Flow flow) override;

  sv::Result<std::vector<audio::InputDevice>> input_devices() override { return devices; }
  sv::Result<std::optional<audio::InputDevice>> default_input_device() override {
    if (default_device_error) return sv::err(*default_device_error);
    return default_device;
  }
  sv::Result<audio::InputConfig> default_input_config(const audio::InputDevice& d) override {
    // Sleeps before the lookup, so an unknown device is as slow to fail as a known one is to
    // answer.
    std::this_thread::sleep_for(open_delay);
    auto it = configs.find(d.key);
    if (it == configs.end()) return sv::err("no such device");
    return it->second;
  }
  sv::Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice& d,
                                                                     const audio::InputConfig& config,
                                                                     audio::InputDataCallback on_data,
                                                                     audio::InputErrorCallback on_error) override;

  sv::Result<std::unique_ptr<audio::LoopbackStream>> open_loopback(const std::optional<std::string>& id) override;
};

// Produces nothing by itself: `on_play` either delivers values directly or starts a feeder.
class ScriptedInputStream : public audio::InputStream {
 public:
  ScriptedInputStream(ScriptedDriver& driver, audio::InputConfig config, audio::InputDataCallback on_data,
                      audio::InputErrorCallback on_error)
      : config(config), driver_(driver), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}
  ~ScriptedInputStream() override {
    // The feeder uses this object, so it is stopped and joined before the members go away. The
    // stream must not be destroyed from inside the feeder's function, which would join its own
    // thread.
    if (feeder_.joinable()) {
      stop_ = true;
      feeder_.join();
    }
  }
  sv::Status play() override {
    // A scripted failure returns before `on_play` runs. Otherwise the hook finishes first, so data
    // can reach the callback before play() has returned.
    if (driver_.play_error) return sv::err(*driver_.play_error);
    if (driver_.on_play) driver_.on_play(*this);
    return {};
  }
  // Hands interleaved values of the stream's format to the data callback.
  template <class T>
  void deliver(const std::vector<T>& values) {
    // The count is of single values, not frames: 480 stereo frames are passed as 960. T is not
    // checked against `config`, so the test must match them.
    on_data_(values.data(), values.size());
  }
  void error(const std::string& text) { on_error_(text); }
  // A "library thread" that calls `fn` every few milliseconds until the stream is dropped.
  void run_feeder(std::function<void(ScriptedInputStream&)> fn) {
    // `fn` is copied because the thread outlives this call. Start one feeder per stream at most:
    // assigning over a running std::thread terminates the program.
    feeder_ = std::thread([this, fn] {
      while (!stop_) {
        fn(*this);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  audio::InputConfig config;

 private:
  ScriptedDriver& driver_;
  audio::InputDataCallback on_data_;
  audio::InputErrorCallback on_error_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
};

// Holds its own copy of the endpoints, so later changes to the driver's list do not reach a
// collection already handed out.
class ScriptedCollection : public audio::EndpointCollection {
 public:
  ScriptedCollection(std::vector<ScriptedEndpoint> e, std::string count_error)
      : endpoints_(std::move(e)), count_error_(std::move(count_error)) {}
  sv::Result<uint32_t> count() override {
    if (!count_error_.empty()) return sv::err(count_error_);
    return static_cast<uint32_t>(endpoints_.size());
  }
  sv::Result<audio::Endpoint> item(uint32_t i) override {
    // An index past the end throws std::out_of_range instead of returning an error.
    const auto& e = endpoints_.at(i);
    if (e.unavailable) return sv::err("element not found");
    audio::Endpoint out;
    if (e.id) out.id = *e.id;
    if (e.name) out.name = *e.name;
    return out;
  }

 private:
  std::vector<ScriptedEndpoint> endpoints_;
  std::string count_error_;
};

// The queue belongs to the driver, so wakes pushed before opening are kept, and a later stream
// goes on with what an earlier one left.
class ScriptedLoopback : public audio::LoopbackStream {
 public:
  ScriptedLoopback(ScriptedDriver& d, uint32_t rate) : driver_(d), rate_(rate) {}
  uint32_t sample_rate() const override { return rate_; }
  Wake wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(driver_.wake_mutex);
    const auto wait = driver_.idle_is_silence ? timeout : std::chrono::milliseconds(5);
    // Returns at once when a wake is already queued, so scripted packets arrive without real-time
    // pacing.
    driver_.wake_cv.wait_for(lock, wait, [&] { return !driver_.wakes.empty(); });
    if (driver_.wakes.empty()) {
      Wake w;
      // Data without packets is the empty wake-up; otherwise the Wake keeps its default kind.
      if (!driver_.idle_is_silence) w.kind = Wake::Kind::Data;
      return w;
    }
    Wake w = std::move(driver_.wakes.front());
    driver_.wakes.pop_front();
    return w;
  }

 private:
  ScriptedDriver& driver_;
  uint32_t rate_;
};

// Defined down here because it needs the complete collection type.
inline sv::Result<std::unique_ptr<audio::EndpointCollection>> ScriptedDriver::active_endpoints(audio::Flow flow) {
  ++list_calls;
  // Runs after counting but before the fields are read, so the hook can still change the outcome
  // of this same enumeration.
  if (on_enumerate) on_enumerate();
  if (!collection_error[flow].empty()) return sv::err(collection_error[flow]);
  return std::unique_ptr<audio::EndpointCollection>(
      std::make_unique<ScriptedCollection>(endpoints[flow], count_error[flow]));
}

inline sv::Result<std::unique_ptr<audio::InputStream>> ScriptedDriver::build_input_stream(
    const audio::InputDevice& d, const audio::InputConfig& config, audio::InputDataCallback on_data,
    audio::InputErrorCallback on_error) {
  if (build_error) return sv::err(*build_error);
  opened.push_back(d.key);
  return std::unique_ptr<audio::InputStream>(
      std::make_unique<ScriptedInputStream>(*this, config, std::move(on_data), std::move(on_error)));
}

inline sv::Result<std::unique_ptr<audio::LoopbackStream>> ScriptedDriver::open_loopback(
    const std::optional<std::string>& id) {
  std::this_thread::sleep_for(loopback_delay);
  if (loopback_throws) throw std::runtime_error("loopback exploded");
  // Recorded before the rate is checked, so a failed open still shows what was asked for; a
  // throwing one does not.
  opened_endpoint = id.value_or("");
  if (!loopback_rate) return sv::err(loopback_rate.error());
  return std::unique_ptr<audio::LoopbackStream>(std::make_unique<ScriptedLoopback>(*this, *loopback_rate));
}

}  // namespace audio_test
