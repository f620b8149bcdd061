// System audio against a scripted loopback: device lookup, rates, the buffer and its
// silence filler, and the end of a stream that went away.
#include <gtest/gtest.h>

#include "audio/helpers.h"
#include "audio/scripted_driver.h"
#include "audio/loopback.h"

namespace {

using namespace std::chrono_literals;
using audio::LoopbackStream;
using audio_test::ScriptedDriver;
using audio_test::SinkRecord;
using Kind = LoopbackStream::Wake::Kind;

// Prefix for the full-line log checks below, so a match covers the level and the target as well as
// the text.
const std::string kTarget = "[ERROR lumeray_lib::speaker::windows] ";

// What a test can observe of one capture run. The record and the error list are shared with the
// sink and the callback that the capture side holds, so they can still be read after the sink is
// gone.
struct SystemRun {
  std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
  std::shared_ptr<audio_test::ErrorRecord> errors = std::make_shared<audio_test::ErrorRecord>();
  // Holds an error until start() stores the real result, so a run that was never started reads as
  // failed.
  sv::Result<audio::CaptureHandle> handle = sv::err("not started");

  // Moves the handle out, so call it once per run and only after the handle was checked to be
  // good. The thread gets three seconds to finish.
  bool stop() { return audio::stop_capture_thread(std::move(*handle), std::chrono::steady_clock::now() + 3s); }
};

// Wraps run_system_capture in the signature that spawn_capture_thread expects, binding the
// scripted driver and the setup timeout. The returned handle holds either the running capture or
// the text of the setup error.
SystemRun start(std::shared_ptr<ScriptedDriver> driver, std::optional<std::string> id = std::nullopt,
                std::chrono::milliseconds setup_timeout = 5s, std::shared_ptr<SinkRecord> record = nullptr) {
  SystemRun run;
  // A caller's record has to replace the default one before the RecordingSink below is built from
  // it. That way a hook such as on_block is in place before the first block.
  if (record) run.record = record;
  audio::CaptureRun fn = [driver, setup_timeout](audio::StopFlag stop, audio::ReadySender ready,
                                                 std::optional<std::string> device_id,
                                                 std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback cb) {
    speaker::run_system_capture(driver, std::move(stop), std::move(ready), std::move(device_id), std::move(sink),
                                std::move(cb), setup_timeout);
  };
  run.handle = audio::spawn_capture_thread(audio::AudioSource::System, fn, std::move(id),
                                           std::make_unique<audio_test::RecordingSink>(run.record),
                                           run.errors->callback());
  return run;
}

// Three outputs, the first without an id, so a lookup has to get past an entry that cannot be
// identified.
std::shared_ptr<ScriptedDriver> outputs() {
  auto d = std::make_shared<ScriptedDriver>();
  d->endpoints[audio::Flow::Render] = {{std::nullopt, "Broken"}, {"hdmi", "HDMI"}, {"speakers", "Speakers"}};
  // Tests below compare exact sample totals, so samples may come from scripted wakes alone.
  d->idle_is_silence = false;
  return d;
}

TEST(Loopback, DeviceLookup) {
  const struct {
    const char* what;
    std::optional<std::string> id;
    std::function<void(ScriptedDriver&)> setup;
    std::string opened;  // "" is the default output
    // Text expected after kTarget. An empty string means that no log line is looked for, not that
    // the log is checked to be empty.
    std::string log;
  } cases[] = {
      {"no id", std::nullopt, {}, "", ""},
      {"empty id", std::string(), {}, "", ""},
      {"\"default\"", std::string("default"), {}, "", ""},
      {"a known id", std::string("speakers"), {}, "speakers", ""},
      {"an unknown id", std::string("windows_output_0"), {}, "",
       "[find_device_by_id] No matching device found for ID: windows_output_0"},
      {"no collection", std::string("speakers"),
       [](ScriptedDriver& d) { d.collection_error[audio::Flow::Render] = "Connection refused"; }, "",
       "[find_device_by_id] Failed to create device collection: Connection refused"},
      {"no count", std::string("speakers"),
       [](ScriptedDriver& d) { d.count_error[audio::Flow::Render] = "Timeout"; }, "",
       "[find_device_by_id] Failed to get device count: Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto driver = outputs();
    if (c.setup) c.setup(*driver);
    audio_test::LogCapture log;
    SystemRun run = start(driver, c.id);
    ASSERT_TRUE(run.handle) << run.handle.error();
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(driver->opened_endpoint, c.opened);
    // The device list is consulted just when an id other than "default" was given. Such a row
    // either opens that id or logs why it could not, so one of the two strings is non-empty; for
    // the first three rows both are empty and list_calls must stay 0.
    EXPECT_EQ(driver->list_calls > 0, !c.log.empty() || c.opened != "");
    if (!c.log.empty()) {
      EXPECT_TRUE(log.has(kTarget + c.log)) << c.log;
    }
    EXPECT_EQ(run.record->ends, 1);
    // Falling back to the default output is a matter for the log and does not reach the error
    // callback.
    EXPECT_TRUE(run.errors->get().empty());
  }
}

TEST(Loopback, SampleRateLimits) {
  // Both limits are inclusive: 8000 and 384000 open, while one hertz outside on either side is
  // refused during setup.
  for (uint32_t rate : {7999u, 8000u, 384000u, 384001u}) {
    auto driver = outputs();
    driver->loopback_rate = rate;
    SystemRun run = start(driver);
    const bool ok = rate >= 8000 && rate <= 384000;
    ASSERT_EQ(static_cast<bool>(run.handle), ok) << rate;
    if (ok) {
      EXPECT_TRUE(run.stop());
    } else {
      EXPECT_EQ(run.handle.error(), "Unsupported audio sample rate: " + std::to_string(rate) + " Hz");
    }
  }
}

TEST(Loopback, SetupFailureAndTimeout) {
  {
    audio_test::LogCapture log;
    auto driver = outputs();
    // The rate is a result type, so an error in its place makes opening fail with that text. The
    // caller gets the bare text, the log the longer line.
    driver->loopback_rate = sv::err("No default output device");
    SystemRun run = start(driver);
    ASSERT_FALSE(run.handle);
    EXPECT_EQ(run.handle.error(), "No default output device");
    EXPECT_TRUE(log.has(kTarget + "Sorvanta Audio initialization failed: No default output device"));
  }
  // A loopback thread that is too slow (800 ms against a 100 ms limit) and one that dies without
  // reporting look the same to the caller: both end in the timeout message.
  for (bool dies : {false, true}) {
    audio_test::LogCapture log;
    auto driver = outputs();
    driver->loopback_delay = dies ? 0ms : 800ms;
    driver->loopback_throws = dies;  // the loopback thread ends without a word
    SystemRun run = start(driver, std::nullopt, 100ms);
    ASSERT_FALSE(run.handle);
    EXPECT_EQ(run.handle.error(), "Timed out opening the system audio device");
    EXPECT_TRUE(log.has(kTarget + "Sorvanta Audio initialization timeout"));
    // The sink may outlive the failed start, so its destruction is awaited. It must go without an
    // on_end, because the source never started.
    ASSERT_TRUE(run.record->wait([](SinkRecord& r) { return r.destroyed; }));
    EXPECT_EQ(run.record->ends, 0);
  }
}

TEST(Loopback, EachTimeoutAddsATenthOfASecondOfZeros) {
  auto driver = outputs();
  // At 8000 Hz a tenth of a second is 800 samples, so the three timeouts below add 2400 zeros.
  driver->loopback_rate = 8000u;
  SystemRun run = start(driver);
  ASSERT_TRUE(run.handle);
  for (int i = 0; i < 3; ++i) driver->push_wake(LoopbackStream::Wake{});  // three waits that timed out
  ASSERT_TRUE(run.record->wait([](SinkRecord& r) {
    size_t n = 0;
    for (auto& b : r.blocks) n += b.size();
    // All the silence has to arrive before the packet is pushed, which fixes the order that the
    // final comparison depends on.
    return n >= 2400;
  }));
  driver->push_wake(ScriptedDriver::packet({0.5f}));
  // A last sample of 0.5 marks the packet's arrival, since the filler consists of zeros. Stopping
  // earlier could lose it.
  ASSERT_TRUE(run.record->wait([](SinkRecord& r) { return !r.blocks.empty() && r.blocks.back().back() == 0.5f; }));
  EXPECT_TRUE(run.stop());
  const auto all = run.record->all();
  ASSERT_EQ(all.size(), 2401u) << "rate / 10 zeros each time, nothing else";
  for (size_t i = 0; i < 2400; ++i) ASSERT_EQ(all[i], 0.0f);
  EXPECT_EQ(run.record->rates[0], 8000u);
}

TEST(Loopback, PacketsAreDrainedAndConverted) {
  auto driver = outputs();
  SystemRun run = start(driver);
  ASSERT_TRUE(run.handle);
  LoopbackStream::Wake w = ScriptedDriver::packet({0.5f, -0.25f});
  // Packets are raw bytes. This one has six: one whole float and two left over, which must be
  // discarded. Carried into the next packet, they would shift its bytes and 0.125 would not come
  // out.
  w.packets.push_back(ScriptedDriver::packet({1.0f}).packets[0] + std::string("\x01\x02", 2));  // a torn float
  w.packets.push_back(ScriptedDriver::packet({0.125f}).packets[0]);
  driver->push_wake(w);
  // Waits for the first block but then compares all four samples, so it relies on the packets of
  // one wake reaching the sink together.
  ASSERT_TRUE(run.record->wait([](SinkRecord& r) { return !r.blocks.empty(); }));
  EXPECT_EQ(run.record->all(), (std::vector<float>{0.5f, -0.25f, 1.0f, 0.125f}));
  EXPECT_TRUE(run.stop());
}

TEST(Loopback, BlocksAreAtMost4096AndTheBufferKeepsTheNewest) {
  audio_test::LogCapture log;
  auto driver = outputs();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto record = std::make_shared<SinkRecord>();
  // Holds the capture side inside the sink until the gate opens, so that later packets pile up in
  // the buffer.
  record->on_block = [gate, entered](std::span<const float>) {
    entered->store(true);
    while (!gate->load()) std::this_thread::sleep_for(1ms);
  };
  SystemRun run = start(driver, std::nullopt, 5s, record);
  ASSERT_TRUE(run.handle);
  // These ten samples leave the buffer with the stalled block, so they do not count towards its
  // limit. Being negative, they cannot be confused with the rising values.
  driver->push_wake(ScriptedDriver::packet(std::vector<float>(10, -1.0f)));
  for (int i = 0; i < 5000 && !entered->load(); ++i) std::this_thread::sleep_for(1ms);  // the sink stalls
  ASSERT_TRUE(entered->load());
  std::vector<float> rising(150000);
  // Each sample equals its index, which a float holds exactly at this size, so the first value
  // that survives tells how many were dropped.
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<float>(i);
  for (size_t at = 0; at < rising.size(); at += 50000)
    driver->push_wake(ScriptedDriver::packet(std::vector<float>(rising.begin() + at, rising.begin() + at + 50000)));
  // The gate must stay shut until the overflow is logged. The buffer holds 131072 samples: two
  // packets make 100000 and fit, the third makes 150000, and 150000 - 131072 = 18928 are dropped
  // in one go.
  for (int i = 0; i < 5000 && !log.has("Windows buffer overflow"); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(log.has(kTarget + "Windows buffer overflow - dropped 18928 samples"));
  gate->store(true);
  ASSERT_TRUE(run.record->wait([](SinkRecord& r) {
    size_t n = 0;
    for (auto& b : r.blocks) n += b.size();
    return n >= 10 + 131072;
  }));
  EXPECT_TRUE(run.stop());
  const auto all = run.record->all();
  ASSERT_EQ(all.size(), 10u + 131072);
  EXPECT_EQ(all[10], 18928.0f) << "the oldest were dropped";
  EXPECT_EQ(all.back(), 149999.0f);
  for (const auto& b : run.record->blocks) EXPECT_LE(b.size(), 4096u);
}

TEST(Loopback, AReadFailureIsOnlyLogged) {
  audio_test::LogCapture log;
  auto driver = outputs();
  SystemRun run = start(driver);
  ASSERT_TRUE(run.handle);
  LoopbackStream::Wake failed;
  // Failed concerns a single read: the packet pushed after it must still be delivered and the
  // error callback stays silent. Kind::Gone, tested below, ends the source.
  failed.kind = Kind::Failed;
  failed.error = "Bad state";
  driver->push_wake(failed);
  driver->push_wake(ScriptedDriver::packet({0.5f}));
  ASSERT_TRUE(run.record->wait([](SinkRecord& r) { return !r.blocks.empty(); }));
  EXPECT_TRUE(log.has(kTarget + "Sorvanta Failed to read audio data: Bad state"));
  EXPECT_TRUE(run.stop());
  EXPECT_TRUE(run.errors->get().empty());
}

TEST(Loopback, AStreamThatWentAwayEndsTheSource) {
  auto driver = outputs();
  SystemRun run = start(driver);
  ASSERT_TRUE(run.handle);
  driver->push_wake(ScriptedDriver::packet({0.5f}));
  LoopbackStream::Wake gone;
  gone.kind = Kind::Gone;
  gone.error = "Connection terminated";
  driver->push_wake(gone);
  ASSERT_TRUE(run.errors->wait_for_one());
  // The callback gets a fixed sentence, not the text carried by the wake.
  EXPECT_EQ(run.errors->get(), std::vector<std::string>{"The audio stream ended unexpectedly"});
  // Read right after the error arrived, so it holds only if on_end is called before the error
  // callback.
  EXPECT_EQ(run.record->ends, 1) << "on_end came first";
  // Stopping must also succeed for a capture that has already ended by itself.
  EXPECT_TRUE(run.stop());
}

}  // namespace
