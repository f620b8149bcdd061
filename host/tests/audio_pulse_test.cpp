// Real capture against the private PulseAudio server of the test fixture (pulse_fixture.sh):
// null sinks "sorvanta_test_out" (default) and "sorvanta_test_out2", pipe sources
// "sorvanta_test_mic" (default, s16le stereo 48 kHz, fed through DIR/mic.fifo) and
// "sorvanta_test_u8".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/capture.h"
#include "audio/devices.h"
#include "audio/helpers.h"
#include "audio/microphone.h"
#include "audio/loopback.h"

namespace {

using namespace std::chrono_literals;
using audio_test::SinkRecord;

std::string fixture_dir() {
  const char* d = std::getenv("SORVANTA_PULSE_DIR");
  return d ? d : "";
}

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fixture_dir();
    if (dir.empty() || access((dir + "/pa.sock").c_str(), F_OK) != 0) {
      const char* required = std::getenv("LUMERAY_REQUIRE_PULSE");
      if (required && std::string(required) == "1") FAIL() << "the PulseAudio test server is not running";
      GTEST_SKIP() << "no PulseAudio test server (pulseaudio not installed?)";
    }
    setenv("PULSE_SERVER", ("unix:" + dir + "/pa.sock").c_str(), 1);
  }

  static std::string pactl(const std::string& args) {
    std::string out;
    if (FILE* p = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  struct Capture {
    std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
    std::shared_ptr<audio_test::ErrorRecord> errors = std::make_shared<audio_test::ErrorRecord>();
    sv::Result<audio::CaptureHandle> handle = sv::err("not started");
    bool stop() {
      return audio::stop_capture_thread(std::move(*handle), std::chrono::steady_clock::now() + 3s);
    }
  };

  static Capture start(audio::AudioSource source, std::optional<std::string> id) {
    Capture c;
    const auto fns = audio::default_capture_functions();
    c.handle = audio::spawn_capture_thread(source, source == audio::AudioSource::Mic ? fns.mic : fns.system,
                                           std::move(id), std::make_unique<audio_test::RecordingSink>(c.record),
                                           c.errors->callback());
    return c;
  }

  std::string dir;
};

// Writes stereo s16 frames into the pipe source at the real-time pace until stopped:
// left = i mod 20000, right = left - 10000. What an earlier writer left in the pipe is read out
// first: a pipe source with no stream recording from it leaves the pipe alone, so frames written
// after the last stream ended would reach the next stream ahead of this writer's.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) {
    if (const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK); reader >= 0) {
      char stale[4096];
      while (read(reader, stale, sizeof stale) > 0) {
      }
      close(reader);
    }
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    thread_ = std::thread([this] {
      uint64_t frame = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        std::vector<int16_t> buf;
        for (int i = 0; i < 480; ++i, ++frame) {
          const auto left = static_cast<int16_t>(frame % 20000);
          buf.push_back(left);
          buf.push_back(static_cast<int16_t>(left - 10000));
        }
        const char* p = reinterpret_cast<const char*>(buf.data());
        size_t left_bytes = buf.size() * 2;
        while (left_bytes > 0 && !stop_) {
          const ssize_t n = write(fd_, p, left_bytes);
          if (n > 0) {
            p += n;
            left_bytes -= static_cast<size_t>(n);
          } else {
            std::this_thread::sleep_for(1ms);
          }
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~FifoWriter() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Pulse, MicrophoneDeliversTheMeanOfTheFifosStereoFrames) {
  FifoWriter writer(dir + "/mic.fifo");
  ASSERT_TRUE(writer.ok());
  Capture mic = start(audio::AudioSource::Mic, std::nullopt);
  ASSERT_TRUE(mic.handle) << mic.handle.error();
  ASSERT_TRUE(mic.record->wait([](SinkRecord& r) {
    size_t n = 0;
    for (auto& b : r.blocks) n += b.size();
    return n >= 9600;
  }));
  EXPECT_TRUE(mic.stop());
  const auto samples = mic.record->all();
  for (uint32_t rate : mic.record->rates) ASSERT_EQ(rate, 48000u);
  // Each sample is (L + R) / 2 / 32768, so L = (v * 65536 + 10000) / 2 and L counts up.
  const auto left_of = [](float v) { return static_cast<long>(std::lround((v * 65536.0 + 10000.0) / 2.0)); };
  long expected = left_of(samples[0]);
  for (size_t i = 0; i < samples.size(); ++i) {
    const float want = static_cast<float>((2.0 * expected - 10000.0) / 65536.0);
    ASSERT_EQ(samples[i], want) << "sample " << i;
    expected = (expected + 1) % 20000;
  }
  EXPECT_TRUE(mic.errors->get().empty());
}

// Every block wakes the library's thread and the capture thread: a source hands over tens of
// milliseconds at a time, not 10 ms pieces a hundred times a second.
TEST_F(Pulse, SourcesDeliverBlocksOfTensOfMilliseconds) {
  for (auto source : {audio::AudioSource::Mic, audio::AudioSource::System}) {
    SCOPED_TRACE(audio::capture_thread_name(source));
    // The microphone's pipe is fed only while it is read: what is left in it would reach the next test.
    std::optional<FifoWriter> writer;
    if (source == audio::AudioSource::Mic) ASSERT_TRUE(writer.emplace(dir + "/mic.fifo").ok());
    Capture c = start(source, std::nullopt);
    ASSERT_TRUE(c.handle) << c.handle.error();
    // Two seconds of audio; the first block is left out, it may be whatever the server held.
    ASSERT_TRUE(c.record->wait([](SinkRecord& r) {
      size_t n = 0;
      for (auto& b : r.blocks) n += b.size();
      return n >= 2 * 48000 && r.blocks.size() > 1;
    }));
    EXPECT_TRUE(c.stop());
    writer.reset();
    std::lock_guard lock(c.record->mutex);
    size_t samples = 0;
    for (size_t i = 1; i < c.record->blocks.size(); ++i) samples += c.record->blocks[i].size();
    const double mean_ms = static_cast<double>(samples) / static_cast<double>(c.record->blocks.size() - 1) / 48.0;
    EXPECT_GE(mean_ms, 30.0) << c.record->blocks.size() << " blocks";
  }
}

TEST_F(Pulse, AnEightBitSourceIsRefused) {
  Capture mic = start(audio::AudioSource::Mic, std::string("sorvanta_test_u8"));
  ASSERT_FALSE(mic.handle);
  EXPECT_EQ(mic.handle.error(), "Unsupported microphone sample format U8");
}

TEST_F(Pulse, LoopbackHearsOnlyTheChosenOutput) {
  audio_test::LogCapture log;
  Capture chosen = start(audio::AudioSource::System, std::string("sorvanta_test_out2"));
  Capture fallback = start(audio::AudioSource::System, std::string("no_such_output"));
  ASSERT_TRUE(chosen.handle) << chosen.handle.error();
  ASSERT_TRUE(fallback.handle) << fallback.handle.error();
  EXPECT_TRUE(log.has("[find_device_by_id] No matching device found for ID: no_such_output"));

  std::thread player([] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    int error = 0;
    const auto tone = audio_test::tone(1000, 0.5, 48000, 48000 * 2);
    // The whole tone is buffered before it plays: on a loaded machine a writer that falls behind
    // would leave silent gaps in it.
    const auto bytes = static_cast<uint32_t>(tone.size() * sizeof(float));
    const pa_buffer_attr buffer{static_cast<uint32_t>(-1), bytes, bytes, static_cast<uint32_t>(-1),
                                static_cast<uint32_t>(-1)};
    pa_simple* s = pa_simple_new(nullptr, "sorvanta-test", PA_STREAM_PLAYBACK, "sorvanta_test_out2", "tone", &spec,
                                 nullptr, &buffer, &error);
    if (!s) return;
    for (size_t at = 0; at < tone.size(); at += 480) pa_simple_write(s, tone.data() + at, 480 * 4, &error);
    pa_simple_drain(s, &error);
    pa_simple_free(s);
  });
  // Wait until the tone has come through (a new monitor stream starts late).
  const bool heard = chosen.record->wait(
      [](SinkRecord& r) {
        size_t loud = 0;
        for (auto& b : r.blocks)
          for (float v : b) loud += std::fabs(v) > 0.1f;
        return loud >= 24000;
      },
      15s);
  player.join();
  EXPECT_TRUE(chosen.stop());
  EXPECT_TRUE(fallback.stop());
  ASSERT_TRUE(heard);

  // The tone: from the first loud sample to the last one.
  const auto got = chosen.record->all();
  size_t first = got.size(), last = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i]) > 0.1f) first = std::min(first, i), last = i;
  ASSERT_LT(first, last);
  const std::span<const float> toned(got.data() + first, last - first + 1);
  EXPECT_GT(audio_test::goertzel(toned, 1000, 48000), 0.03);
  EXPECT_LT(audio_test::goertzel(toned, 3000, 48000), 1e-4);

  const auto other = fallback.record->all();
  ASSERT_FALSE(other.empty());
  for (float v : other) ASSERT_EQ(v, 0.0f) << "the default output plays nothing: zeros only";
  for (uint32_t rate : fallback.record->rates) ASSERT_EQ(rate, 48000u);
  for (const auto& b : fallback.record->blocks) ASSERT_LE(b.size(), 4096u);
}

TEST_F(Pulse, UnloadingTheOutputEndsTheStream) {
  const std::string module = pactl("load-module module-null-sink sink_name=sorvanta_test_gone");
  ASSERT_FALSE(module.empty());
  Capture c = start(audio::AudioSource::System, std::string("sorvanta_test_gone"));
  ASSERT_TRUE(c.handle) << c.handle.error();
  ASSERT_TRUE(c.record->wait([](SinkRecord& r) { return !r.blocks.empty(); }));
  pactl("unload-module " + module);
  ASSERT_TRUE(c.errors->wait_for_one(10s));
  EXPECT_EQ(c.errors->get(), std::vector<std::string>{"The audio stream ended unexpectedly"});
  EXPECT_EQ(c.record->ends, 1);
  EXPECT_TRUE(c.stop());
}

TEST_F(Pulse, DeviceLists) {
  auto driver = audio::pulse_driver();
  auto inputs = audio::list_input_devices(*driver);
  ASSERT_TRUE(inputs) << inputs.error();
  auto find = [](const std::vector<audio::DeviceInfo>& list, const std::string& id) -> const audio::DeviceInfo* {
    for (const auto& d : list)
      if (d.id == id) return &d;
    return nullptr;
  };
  ASSERT_TRUE(find(*inputs, "sorvanta_test_mic"));
  EXPECT_TRUE(find(*inputs, "sorvanta_test_mic")->is_default);
  ASSERT_TRUE(find(*inputs, "sorvanta_test_u8"));
  ASSERT_TRUE(find(*inputs, "sorvanta_test_out.monitor")) << "monitors are listed too";
  EXPECT_EQ(find(*inputs, "sorvanta_test_out.monitor")->name, find(*inputs, "sorvanta_test_out2.monitor")->name);
  size_t defaults = 0;
  for (const auto& d : *inputs) defaults += d.is_default;
  EXPECT_EQ(defaults, 1u);

  auto outputs = audio::list_output_devices(*driver);
  ASSERT_TRUE(outputs) << outputs.error();
  ASSERT_TRUE(find(*outputs, "sorvanta_test_out"));
  ASSERT_TRUE(find(*outputs, "sorvanta_test_out2"));
  EXPECT_TRUE(find(*outputs, "sorvanta_test_out")->is_default);
  EXPECT_FALSE(find(*outputs, "sorvanta_test_out2")->is_default);
  EXPECT_EQ(find(*outputs, "sorvanta_test_out")->name, find(*outputs, "sorvanta_test_out2")->name)
      << "same descriptions, told apart by id";
}

TEST_F(Pulse, AMonitorAsTheDefaultSourceIsNoMicrophone) {
  pactl("set-default-source sorvanta_test_out.monitor");
  Capture mic = start(audio::AudioSource::Mic, std::nullopt);
  pactl("set-default-source sorvanta_test_mic");
  ASSERT_FALSE(mic.handle);
  EXPECT_EQ(mic.handle.error(), "No microphone was found");
}

// A microphone that goes away while it is captured ends the capture with the host's words.
TEST_F(Pulse, RemovingTheMicrophoneEndsItsCapture) {
  const std::string module = pactl("load-module module-null-sink sink_name=sorvanta_test_gone_mic");
  ASSERT_FALSE(module.empty());
  Capture c = start(audio::AudioSource::Mic, std::string("sorvanta_test_gone_mic.monitor"));
  ASSERT_TRUE(c.handle) << c.handle.error();
  ASSERT_TRUE(c.record->wait([](SinkRecord& r) { return !r.blocks.empty(); }));
  pactl("unload-module " + module);
  ASSERT_TRUE(c.errors->wait_for_one(10s));
  EXPECT_EQ(c.errors->get(), std::vector<std::string>{"Microphone error: The microphone was disconnected"});
  EXPECT_TRUE(c.stop());
}

// A sound server that takes the connection and then answers nothing (a frozen one).
TEST_F(Pulse, AServerThatDoesNotAnswer) {
  const std::string path = dir + "/frozen.sock";
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  Capture mic = start(audio::AudioSource::Mic, std::nullopt);
  close(fd);
  unlink(path.c_str());
  ASSERT_FALSE(mic.handle);
  EXPECT_EQ(mic.handle.error(), "The audio server does not respond");
}

// Without a sound server every source says so, not that no microphone was found.
TEST_F(Pulse, NoServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent", 1);
  const std::string none = "No audio server is running (Connection refused)";
  Capture mic = start(audio::AudioSource::Mic, std::nullopt);
  ASSERT_FALSE(mic.handle);
  EXPECT_EQ(mic.handle.error(), none);
  Capture system = start(audio::AudioSource::System, std::nullopt);
  ASSERT_FALSE(system.handle);
  EXPECT_EQ(system.handle.error(), none);
  auto list = audio::list_output_devices(*audio::pulse_driver());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), none);
}

}  // namespace
