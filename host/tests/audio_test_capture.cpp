// Capture threads: start handshake, stop deadlines, panic containment and the pump.
#include <gtest/gtest.h>

#include <pthread.h>

#include <deque>

#include "audio/capture.h"
#include "audio/helpers.h"

namespace {

using namespace std::chrono_literals;
using audio::AudioSource;
using audio::CaptureRun;
using audio_test::ErrorRecord;
using audio_test::RecordingSink;
using audio_test::SinkRecord;

// A capture function following the loop rules with a scripted device: optional open delay
// and open error, blocks of 10 samples every 5 ms, and a throw at a chosen point.
struct Script {
  // Slept before the ready answer is given, so a delay longer than the open wait makes the spawner
  // give up while this thread is still opening.
  std::chrono::milliseconds open_delay{0};
  std::optional<std::string> open_error;
  bool throw_while_opening = false;
  bool throw_in_loop = false;
  std::optional<std::string> fail_after_blocks;  // ends with this message after 3 blocks
};

// The returned closure keeps its own copy of the script, because it runs on the capture thread
// after the caller's Script may be gone. It answers ready exactly once unless the opening throws,
// and then owns the sink until it returns.
CaptureRun scripted(Script s) {
  return [s](audio::StopFlag stop, audio::ReadySender ready, std::optional<std::string>,
             std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback on_error) {
    std::this_thread::sleep_for(s.open_delay);
    if (s.throw_while_opening) throw std::runtime_error("device exploded");
    // Leaves before the sink is used, so a failed open gives neither samples nor on_end; the sink
    // is only destroyed with the closure's parameters.
    if (s.open_error) return ready.fail(*s.open_error);
    ready.ok();
    std::optional<std::string> failure;
    int blocks = 0;
    // Both conditions are checked before each block. If stop is already set on the first check, no
    // block is delivered but on_end below still runs.
    while (!stop->load() && !sink->is_finished()) {
      // Throws once two blocks are delivered; the exception leaves the closure here, so on_end is
      // skipped.
      if (s.throw_in_loop && blocks == 2) throw std::runtime_error("loop exploded");
      // Breaks instead of returning, so that on_end comes before the error is reported.
      if (s.fail_after_blocks && blocks == 3) {
        failure = s.fail_after_blocks;
        break;
      }
      sink->on_samples(std::vector<float>(10, 0.25f), 48000);
      ++blocks;
      std::this_thread::sleep_for(5ms);
    }
    sink->on_end();
    // The callback is dereferenced without a null check, so a script with fail_after_blocks needs
    // a real callback.
    if (failure) (*on_error)(*failure);
  };
}

// Everything a test looks at after starting a thread. The two records are shared with the sink and
// the error callback, so they can still be read once the thread has destroyed its sink.
struct Started {
  std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
  std::shared_ptr<ErrorRecord> errors = std::make_shared<ErrorRecord>();
  sv::Result<audio::CaptureHandle> handle = sv::err("not started");
};

// Spawns a scripted capture with a RecordingSink writing to st.record. A failed open is not
// asserted here: it stays in st.handle for the test to judge.
Started start(Script s, AudioSource source = AudioSource::Mic, audio::CaptureTimings timings = {}) {
  Started st;
  st.handle = audio::spawn_capture_thread(source, scripted(s), std::nullopt, std::make_unique<RecordingSink>(st.record),
                                          st.errors->callback(), timings);
  return st;
}

TEST(CaptureThread, OpensAndRunsOnANamedThread) {
  auto st = start({});
  ASSERT_TRUE(st.handle) << st.handle.error();
  // Waiting for a first block proves that the loop runs, not merely that the open succeeded.
  ASSERT_TRUE(st.record->wait([](SinkRecord& r) { return !r.blocks.empty(); }));
  EXPECT_EQ(st.record->thread_name, "lumeray-audio-mic");
  char os_name[32] = {};
  pthread_getname_np(st.handle->thread.native_handle(), os_name, sizeof os_name);
  // Linux keeps at most 15 characters and a terminating zero for a thread name. The 17 characters
  // of "lumeray-audio-mic" therefore lose their last two.
  EXPECT_STREQ(os_name, "lumeray-audio-m") << "the first 15 bytes";
  EXPECT_EQ(audio::capture_thread_name(AudioSource::System), "lumeray-audio-system");

  // A true result means the thread ended before the deadline, which is why the checks below read
  // the record without waiting for it.
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*st.handle), std::chrono::steady_clock::now() + 3s));
  std::lock_guard lock(st.record->mutex);
  EXPECT_EQ(st.record->ends, 1);
  EXPECT_TRUE(st.record->destroyed) << "the sink is released with the thread";
  EXPECT_TRUE(st.errors->get().empty());
}

TEST(CaptureThread, OpenErrorComesBackUnchanged) {
  Script s;
  s.open_error = "The microphone could not be opened: busy";
  auto st = start(s);
  ASSERT_FALSE(st.handle);
  EXPECT_EQ(st.handle.error(), "The microphone could not be opened: busy");
  // The error is answered while the closure still owns the sink, so start() can return before the
  // sink is destroyed.
  ASSERT_TRUE(st.record->wait([](SinkRecord& r) { return r.destroyed; }));
  std::lock_guard lock(st.record->mutex);
  EXPECT_TRUE(st.record->blocks.empty());
  EXPECT_EQ(st.record->ends, 0) << "the sink receives no call at all";
}

TEST(CaptureThread, SlowOpenTimesOutAndTheLateThreadEndsQuietly) {
  Script s;
  s.open_delay = 800ms;
  // The 800 ms open delay far outlasts the 50 ms open wait, so the spawner returns its timeout
  // error while the thread still sleeps.
  auto st = start(s, AudioSource::System, audio::CaptureTimings{50ms, 2000ms});
  ASSERT_FALSE(st.handle);
  EXPECT_EQ(st.handle.error(), "Timed out opening the audio device");
  // With no handle to stop, the sink's destruction is the sign that the late thread is done. It
  // calls ready.ok(), finds stop set, skips the loop and calls on_end once.
  ASSERT_TRUE(st.record->wait([](SinkRecord& r) { return r.destroyed; }));
  std::lock_guard lock(st.record->mutex);
  EXPECT_EQ(st.record->ends, 1) << "it finds its stop flag set and ends";
  EXPECT_TRUE(st.errors->get().empty());
}

TEST(CaptureThread, PanicWhileOpening) {
  audio_test::LogCapture log;
  Script s;
  s.throw_while_opening = true;
  auto st = start(s);
  ASSERT_FALSE(st.handle);
  EXPECT_EQ(st.handle.error(), "The audio device could not be opened (capture thread ended)");
  // The spawn error and the callback are separate reports, and the callback may come after start()
  // has returned, so it has to be waited for.
  ASSERT_TRUE(st.errors->wait_for_one());
  EXPECT_EQ(st.errors->get(), std::vector<std::string>{"The audio capture stopped unexpectedly"});
  EXPECT_TRUE(log.has("[audio] capture thread panicked"));
}

TEST(CaptureThread, PanicWhileRunningSkipsOnEnd) {
  audio_test::LogCapture log;
  Script s;
  // The throw comes after ready.ok(), so the open succeeds and the handle is valid; the failure
  // can only arrive through the error callback.
  s.throw_in_loop = true;
  auto st = start(s);
  ASSERT_TRUE(st.handle);
  ASSERT_TRUE(st.errors->wait_for_one());
  EXPECT_EQ(st.errors->get(), std::vector<std::string>{"The audio capture stopped unexpectedly"});
  // The thread has already ended by its exception, yet its handle still has to be stopped, and
  // that counts as a stop in time.
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*st.handle), std::chrono::steady_clock::now() + 3s));
  std::lock_guard lock(st.record->mutex);
  EXPECT_EQ(st.record->ends, 0);
  EXPECT_TRUE(log.has("[audio] capture thread panicked"));
}

TEST(CaptureThread, PanicDuringAStopIsNotReported) {
  auto record = std::make_shared<SinkRecord>();
  auto errors = std::make_shared<ErrorRecord>();
  // Throws only after it has seen the stop flag, so the exception always falls within a requested
  // stop.
  CaptureRun run = [](audio::StopFlag stop, audio::ReadySender ready, std::optional<std::string>,
                      std::unique_ptr<audio::CaptureSink>, audio::ErrorCallback) {
    ready.ok();
    while (!stop->load()) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("while stopping");
  };
  auto handle = audio::spawn_capture_thread(AudioSource::Mic, run, std::nullopt,
                                            std::make_unique<RecordingSink>(record), errors->callback());
  ASSERT_TRUE(handle);
  // Once this returns true the thread has ended, so an empty error list afterwards is final and
  // not just early.
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*handle), std::chrono::steady_clock::now() + 3s));
  EXPECT_TRUE(errors->get().empty());
}

TEST(CaptureThread, RuntimeFailureComesAfterOnEnd) {
  Script s;
  s.fail_after_blocks = "Microphone error: unplugged";
  auto st = start(s);
  ASSERT_TRUE(st.handle);
  // The script reports its failure after on_end, so once the error is here the count of ends and
  // the three blocks are settled.
  ASSERT_TRUE(st.errors->wait_for_one());
  {
    std::lock_guard lock(st.record->mutex);
    EXPECT_EQ(st.record->ends, 1);
    EXPECT_EQ(st.record->blocks.size(), 3u);
  }
  EXPECT_EQ(st.errors->get(), std::vector<std::string>{"Microphone error: unplugged"});
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*st.handle), std::chrono::steady_clock::now() + 3s));
}

TEST(CaptureThread, FinishedSinkEndsLikeAStop) {
  auto st = start({});
  ASSERT_TRUE(st.handle);
  // Ends the loop through is_finished() with the stop flag still clear; on_end follows and no
  // error is reported.
  st.record->finished = true;
  ASSERT_TRUE(st.record->wait([](SinkRecord& r) { return r.ends == 1; }));
  EXPECT_TRUE(audio::stop_capture_thread(std::move(*st.handle), std::chrono::steady_clock::now() + 3s))
      << "the handle stays valid until its owner stops it";
  EXPECT_TRUE(st.errors->get().empty());
}

TEST(CaptureThread, StopPastItsDeadlineDetaches) {
  audio_test::LogCapture log;
  // Shared with the closure, because the thread outlives the stop call and goes on reading it
  // after being detached.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto record = std::make_shared<SinkRecord>();
  CaptureRun stubborn = [release](audio::StopFlag, audio::ReadySender ready, std::optional<std::string>,
                                  std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback) {
    ready.ok();
    while (!release->load()) std::this_thread::sleep_for(1ms);
    sink->on_end();
  };
  auto handle = audio::spawn_capture_thread(AudioSource::Mic, stubborn, std::nullopt,
                                            std::make_unique<RecordingSink>(record), nullptr);
  ASSERT_TRUE(handle);
  // The deadline is already 1 ms past and the thread ignores its stop flag, so the call must give
  // up and return false.
  EXPECT_FALSE(audio::stop_capture_thread(std::move(*handle), std::chrono::steady_clock::now() - 1ms));
  EXPECT_TRUE(log.has("[audio] capture thread did not stop in time; detaching it"));
  // Only now can the detached thread leave its loop; the wait below keeps the test from ending
  // while it still runs.
  release->store(true);
  EXPECT_TRUE(record->wait([](SinkRecord& r) { return r.destroyed && r.ends == 1; })) << "the detached thread ends on its own";
}

// ---- the pump ---------------------------------------------------------------------------------

class ScriptedBlocks : public audio::BlockSource {
 public:
  // Handed out one entry per call. When it is empty, next_block returns a default Next, which the
  // pump must take as nothing to deliver yet, not as the end of the stream.
  std::deque<Next> script;
  std::shared_ptr<audio::Wakeup> waker;
  Next next_block(const std::shared_ptr<audio::Wakeup>& w) override {
    waker = w;
    if (script.empty()) return Next{};
    Next n = std::move(script.front());
    script.pop_front();
    return n;
  }
};

TEST(CapturePump, DeliversBlocksThenReportsTheEndOfTheStream) {
  ScriptedBlocks blocks;
  using Kind = audio::BlockSource::Next::Kind;
  // The Pending entry between the blocks must neither end the pump nor reach the sink: two blocks
  // arrive, so two rates are recorded.
  blocks.script = {{Kind::Block, {1, 2}}, {Kind::Pending, {}}, {Kind::Block, {3}}, {Kind::Ended, {}}};
  auto record = std::make_shared<SinkRecord>();
  RecordingSink sink(record);
  std::atomic<bool> stop{false};
  EXPECT_EQ(audio::capture_pump(stop, sink, blocks, 44100), std::optional<std::string>("The audio stream ended unexpectedly"));
  EXPECT_EQ(record->all(), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(record->rates, (std::vector<uint32_t>{44100, 44100}));
}

TEST(CapturePump, StopsOnTheFlagOrAFinishedSink) {
  ScriptedBlocks blocks;
  auto record = std::make_shared<SinkRecord>();
  RecordingSink sink(record);
  std::atomic<bool> stop{false};
  // Only sets the flag and signals no Wakeup, so the pump has to notice the stop by itself while
  // no blocks come.
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop = true;
  });
  EXPECT_EQ(audio::capture_pump(stop, sink, blocks, 48000), std::nullopt);
  stopper.join();
  record->finished = true;
  // Cleared so that the finished sink alone can end the second run.
  stop = false;
  EXPECT_EQ(audio::capture_pump(stop, sink, blocks, 48000), std::nullopt);
}

}  // namespace
