// The microphone against a scripted sound system: formats, downmix, device choice,
// errors, the block queue and the start-up trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "audio/helpers.h"
#include "audio/microphone.h"
#include "audio/scripted_driver.h"

namespace {

using namespace std::chrono_literals;
using audio::InputConfig;
using audio::InputDevice;
using audio::SampleFormat;
using audio_test::ScriptedDriver;
using audio_test::ScriptedInputStream;
using audio_test::SinkRecord;

TEST(MicFormats, ConversionToFloat) {
  // Signed 16-bit samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just
  // below 1.
  const std::vector<int16_t> i16{-32768, 0, 16384, 32767};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::I16, i16.data(), 4, 1),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
  // Unsigned samples are centred on 32768 first: 49152 - 32768 = 16384, and 16384 / 32768 = 0.5.
  const std::vector<uint16_t> u16{0, 32768, 49152};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::U16, u16.data(), 3, 1), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  const std::vector<int32_t> i32{std::numeric_limits<int32_t>::min(), 1 << 30, std::numeric_limits<int32_t>::max()};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::I32, i32.data(), 3, 1), (std::vector<float>{-1.0f, 0.5f, 1.0f}))
      << "the largest value rounds to 2^31 as a float first";
  // Float input is passed on without clamping, so -2.0 stays -2.0.
  const std::vector<float> f32{0.25f, -2.0f};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::F32, f32.data(), 2, 1), f32);
  // Doubles are narrowed to float, hence the comparison with 0.1f and not 0.1.
  const std::vector<double> f64{0.1, -0.75};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::F64, f64.data(), 2, 1), (std::vector<float>{0.1f, -0.75f}));
  // The formats accepted here are the ones converted above. OpenErrors covers U8, I8, U32 and I64,
  // which are refused.
  for (auto f : {SampleFormat::I16, SampleFormat::I32, SampleFormat::U16, SampleFormat::F32, SampleFormat::F64})
    EXPECT_TRUE(audio::microphone_format_supported(f));
}

TEST(MicFormats, DownmixIsTheMeanAndAShortLastFrameIsDividedToo) {
  // The count passed is in samples, not frames: five samples on two channels make two full frames
  // and a half one. The lone 0.75 is still divided by 2 and gives 0.375.
  const std::vector<float> stereo{0.5f, 0.25f, 1.0f, -1.0f, 0.75f};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::F32, stereo.data(), 5, 2), (std::vector<float>{0.375f, 0.0f, 0.375f}));
  // Integer samples are averaged on the same scale: 8192 and 8192 give 8192 / 32768 = 0.25, and
  // opposite values cancel to 0.
  const std::vector<int16_t> s16{16384, -16384, 8192, 8192};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::I16, s16.data(), 4, 2), (std::vector<float>{0.0f, 0.25f}));
  const std::vector<float> three{0.3f, 0.3f, 0.3f};
  EXPECT_EQ(audio::to_mono_block(SampleFormat::F32, three.data(), 3, 0), three) << "0 channels counts as 1";
}

// The unit is the largest one in which the value is at least 1, and trailing zeros of the fraction
// are cut: 1'500'000 ns becomes 1.5ms, 2'000'000 ns plain 2ms. Zero falls through to ns.
TEST(MicTrace, ElapsedTimeFormat) {
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {{1'500'000, "1.5ms"},     {820'000, "820µs"},       {2'000'000, "2ms"},
               {1'000'031'000, "1.000031s"}, {999, "999ns"},         {0, "0ns"},
               {12'345, "12.345µs"},     {3'000'000'000, "3s"}};
  for (const auto& c : cases) EXPECT_EQ(audio::format_elapsed(std::chrono::nanoseconds(c.ns)), c.text);
}

// ---- capture ------------------------------------------------------------------------------------

const InputDevice kBuiltIn{"alsa_input.builtin", "Built-in Microphone"};
const InputDevice kUsb{"alsa_input.usb", "USB Headset"};

// Describes the same two microphones twice: as devices that can be opened, and as capture
// endpoints that turn an id into a name. Tests break one view at a time to see how the choice
// falls back. The default is a stereo I16 device and the other a mono F32 one, so mixing them up
// changes the samples too.
std::shared_ptr<ScriptedDriver> driver_with_devices() {
  auto d = std::make_shared<ScriptedDriver>();
  d->devices = std::vector<InputDevice>{kBuiltIn, kUsb};
  d->default_device = kBuiltIn;
  d->configs.emplace(kBuiltIn.key, InputConfig{2, 48000, SampleFormat::I16});
  d->configs.emplace(kUsb.key, InputConfig{1, 44100, SampleFormat::F32});
  d->endpoints[audio::Flow::Capture] = {{kBuiltIn.key, *kBuiltIn.name}, {kUsb.key, *kUsb.name}};
  return d;
}

// Runs open_microphone on this thread, with the stop flag already set when `stopped`.
struct MicRun {
  std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
  std::shared_ptr<audio_test::ErrorRecord> errors = std::make_shared<audio_test::ErrorRecord>();
  // Empty when open_microphone reported nothing; otherwise success or the error that it reported.
  std::optional<sv::Status> ready;
};

// With the flag set beforehand, the run starts the stream, hands over what is queued and returns.
// With stopped false nothing here sets the flag later, so the script must end the run itself, for
// example with a stream error, or the call does not return.
MicRun run_mic(ScriptedDriver& driver, std::optional<std::string> id, bool stopped = true) {
  MicRun run;
  auto state = std::make_shared<audio::detail::ReadyState>();
  auto stop = std::make_shared<std::atomic<bool>>(stopped);
  audio::open_microphone(driver, stop, audio::ReadySender(state), std::move(id),
                         std::make_unique<audio_test::RecordingSink>(run.record), run.errors->callback());
  // The run took place on this thread and is over, so its result can be read directly.
  run.ready = state->message;
  return run;
}

TEST(Mic, DeviceChoice) {
  const struct {
    const char* what;
    std::optional<std::string> id;
    std::function<void(ScriptedDriver&)> setup;
    std::string opened;
    // Whether the capture endpoints had to be consulted. A listing that fails still counts as
    // consulted.
    bool listed;
    // Whether the "not found" line is expected. It appears when an id led to a name that no
    // openable device matches, but not when the id itself could not be looked up.
    bool logged;
  } cases[] = {
      {"no id", std::nullopt, {}, kBuiltIn.key, false, false},
      {"empty id", std::string(), {}, kBuiltIn.key, false, false},
      {"\"default\"", std::string("default"), {}, kBuiltIn.key, false, false},
      {"a listed id", kUsb.key, {}, kUsb.key, true, false},
      {"an id not in the list", std::string("alsa_input.gone"), {}, kBuiltIn.key, true, false},
      {"a list that fails", kUsb.key, [](ScriptedDriver& d) { d.collection_error[audio::Flow::Capture] = "x"; },
       kBuiltIn.key, true, false},
      {"a name no device bears", std::string("windows_input_1"),
       [](ScriptedDriver& d) { d.endpoints[audio::Flow::Capture][1] = {std::nullopt, std::nullopt}; },
       kBuiltIn.key, true, true},
      {"devices that cannot be listed", kUsb.key, [](ScriptedDriver& d) { d.devices = sv::err("busy"); },
       kBuiltIn.key, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto driver = driver_with_devices();
    if (c.setup) c.setup(*driver);
    audio_test::LogCapture log;
    MicRun run = run_mic(*driver, c.id);
    // No row is an error: whatever goes wrong while looking for the chosen device, the default
    // microphone is opened instead.
    ASSERT_TRUE(run.ready && *run.ready);
    EXPECT_EQ(driver->opened, std::vector<std::string>{c.opened});
    EXPECT_EQ(driver->list_calls > 0, c.listed);
    const std::string wanted = c.id && *c.id == "windows_input_1" ? "Microphone 1" : "USB Headset";
    EXPECT_EQ(log.has("[audio] input device '" + wanted + "' not found; using the default microphone"), c.logged);
  }
}

TEST(Mic, DuplicateNamesPreferTheDeviceWhoseOwnNameIsTheId) {
  auto driver = driver_with_devices();
  // Both devices share a name, so matching by name alone could settle on twin_a, the first in the
  // list. Asking for twin_b's key must open twin_b. The default is still kBuiltIn, which makes a
  // fallback visible as well.
  const InputDevice twin_a{"alsa_input.a", "Headset"}, twin_b{"alsa_input.b", "Headset"};
  driver->devices = std::vector<InputDevice>{twin_a, twin_b};
  driver->endpoints[audio::Flow::Capture] = {{twin_a.key, "Headset"}, {twin_b.key, "Headset"}};
  driver->configs.emplace(twin_a.key, InputConfig{1, 48000, SampleFormat::F32});
  driver->configs.emplace(twin_b.key, InputConfig{1, 48000, SampleFormat::F32});
  run_mic(*driver, twin_b.key);
  EXPECT_EQ(driver->opened, std::vector<std::string>{twin_b.key});
}

TEST(Mic, OpenErrors) {
  const struct {
    const char* what;
    // Alters one thing in a working driver. The runs pass no id, so the format rows change the
    // configuration of the default device.
    std::function<void(ScriptedDriver&)> setup;
    std::string error;
  } cases[] = {
      {"no default device", [](ScriptedDriver& d) { d.default_device.reset(); }, "No microphone was found"},
      {"no sound server", [](ScriptedDriver& d) { d.default_device_error = "No audio server is running (Connection refused)"; },
       "No audio server is running (Connection refused)"},
      {"no configuration", [](ScriptedDriver& d) { d.configs.clear(); },
       "The microphone could not be opened: no such device"},
      {"U8", [](ScriptedDriver& d) { d.configs.at(kBuiltIn.key) = InputConfig{1, 8000, SampleFormat::U8}; },
       "Unsupported microphone sample format U8"},
      {"I8", [](ScriptedDriver& d) { d.configs.at(kBuiltIn.key) = InputConfig{1, 8000, SampleFormat::I8}; },
       "Unsupported microphone sample format I8"},
      {"U32", [](ScriptedDriver& d) { d.configs.at(kBuiltIn.key) = InputConfig{1, 8000, SampleFormat::U32}; },
       "Unsupported microphone sample format U32"},
      {"I64", [](ScriptedDriver& d) { d.configs.at(kBuiltIn.key) = InputConfig{1, 8000, SampleFormat::I64}; },
       "Unsupported microphone sample format I64"},
      {"build", [](ScriptedDriver& d) { d.build_error = "Access denied"; },
       "The microphone could not be opened: Access denied"},
      {"start", [](ScriptedDriver& d) { d.play_error = "Device busy"; },
       "The microphone could not be started: Device busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto driver = driver_with_devices();
    c.setup(*driver);
    MicRun run = run_mic(*driver, std::nullopt);
    ASSERT_TRUE(run.ready);
    // The first assertion shows that an answer was sent at all, this one that it is an error. A
    // start that fails without answering would leave its caller waiting.
    ASSERT_FALSE(*run.ready);
    EXPECT_EQ(run.ready->error(), c.error);
    std::lock_guard lock(run.record->mutex);
    EXPECT_EQ(run.record->ends, 0) << "the sink gets no call";
  }
}

TEST(Mic, QueueHoldsFiveHundredTwelveBlocksAndDeliversThemBeforeTheEnd) {
  auto driver = driver_with_devices();
  driver->on_play = [](ScriptedInputStream& s) {
    // All 600 blocks are delivered while the stream is being started, before the capture loop
    // takes any, so the queue fills up at 512 and the last 88 are lost. Both channels carry i, so
    // the mean is i as well.
    for (int i = 0; i < 600; ++i) s.deliver(std::vector<int16_t>{static_cast<int16_t>(i), static_cast<int16_t>(i)});
  };
  MicRun run = run_mic(*driver, std::nullopt, /*stopped=*/true);
  ASSERT_TRUE(run.ready && *run.ready);
  // The capture thread takes what is queued as one block: the samples of the 512 queued blocks
  // arrive in their order, the rest was dropped silently.
  std::vector<float> samples;
  for (const auto& block : run.record->blocks) samples.insert(samples.end(), block.begin(), block.end());
  ASSERT_EQ(samples.size(), 512u);
  // Sample i must be i / 32768, which shows that the oldest blocks are kept and the newest
  // refused. The loopback buffer does the opposite.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<float>(i) / 32768.0f) << i;
  EXPECT_EQ(run.record->rates[0], 48000u);
  // The stop flag was set from the beginning, and still the queue is emptied before the single
  // on_end.
  EXPECT_EQ(run.record->ends, 1);
  EXPECT_TRUE(run.errors->get().empty());
}

TEST(Mic, OnlyTheLatestStreamErrorIsReported) {
  auto driver = driver_with_devices();
  driver->on_play = [](ScriptedInputStream& s) {
    s.deliver(std::vector<int16_t>{100, 100});
    s.error("first");
    s.error("second");
  };
  // The flag stays clear, so it is the stream error that ends this run. Both errors arrive before
  // the loop looks, and the second replaces the first.
  MicRun run = run_mic(*driver, std::nullopt, /*stopped=*/false);
  EXPECT_EQ(run.errors->get(), std::vector<std::string>{"Microphone error: second"});
  EXPECT_EQ(run.record->ends, 1);
  EXPECT_EQ(run.record->blocks.size(), 1u) << "the queued block still arrives";
}

TEST(Mic, RunsOnItsThreadUntilStopped) {
  auto driver = driver_with_devices();
  driver->on_play = [](ScriptedInputStream& s) {
    // Each delivery has 960 interleaved samples, which is 480 stereo frames, and 8192 / 32768 =
    // 0.25 on both channels leaves 0.25 after the downmix.
    s.run_feeder([](ScriptedInputStream& st) { st.deliver(std::vector<int16_t>(960, 8192)); });
  };
  auto record = std::make_shared<SinkRecord>();
  audio_test::ErrorRecord errors;
  auto handle = audio::spawn_capture_thread(audio::AudioSource::Mic, audio::microphone_capture(driver), std::nullopt,
                                            std::make_unique<audio_test::RecordingSink>(record), errors.callback());
  ASSERT_TRUE(handle) << handle.error();
  // Several blocks are awaited so that the stop hits a capture that is under way, not one still
  // starting.
  ASSERT_TRUE(record->wait([](SinkRecord& r) { return r.blocks.size() >= 3; }));
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*handle), std::chrono::steady_clock::now() + 3s));
  EXPECT_EQ(record->thread_name, "lumeray-audio-mic");
  std::lock_guard lock(record->mutex);
  // Blocks queued together arrive as one: whole deliveries of 480 mono frames each.
  for (const auto& block : record->blocks) {
    EXPECT_EQ(block.size() % 480, 0u);
    EXPECT_EQ(block, std::vector<float>(block.size(), 0.25f));
  }
  EXPECT_EQ(record->ends, 1);
  EXPECT_TRUE(errors.get().empty());
}

TEST(Mic, StartupTraceWhenTheVariableIsSetEvenEmpty) {
  auto driver = driver_with_devices();
  {
    audio_test::LogCapture log;
    // The environment the tests are run from may have the variable set, so it is cleared before
    // checking that no trace appears.
    unsetenv("LUMERAY_AUDIO_DEBUG");
    run_mic(*driver, std::nullopt);
    EXPECT_EQ(log.count("[mic] "), 0u);
  }
  audio_test::LogCapture log;
  // Presence decides, not content. The run above in the same process printed nothing, so the
  // variable must be looked up for each start and not remembered.
  setenv("LUMERAY_AUDIO_DEBUG", "", 1);
  run_mic(*driver, std::nullopt);
  // Cleared again so that later tests in this process run without the trace.
  unsetenv("LUMERAY_AUDIO_DEBUG");
  std::vector<std::string> stages;
  // Keeps the stage name between the prefix and " at ": in a line beginning "[mic] host at ", the
  // marker is found at 10, and 10 - 6 = 4 characters give "host". The times vary from run to run
  // and are left out.
  for (const auto& line : log.lines())
    if (line.rfind("[mic] ", 0) == 0) stages.push_back(line.substr(6, line.find(" at ") - 6));
  EXPECT_EQ(stages, (std::vector<std::string>{"host", "device", "config", "built", "playing"}));
}

}  // namespace
