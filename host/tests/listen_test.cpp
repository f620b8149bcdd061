// Listen control and dictation on the headless backend, with scripted capture functions and
// the local TLS WebSocket peer playing Deepgram.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "deepgram/session.h"
#include "elevenlabs/tokens.h"
#include "support/listen_host.h"
#include "test_util.h"

using namespace listen_support;

namespace {

// Unwraps a result that should be a success. On a failure it records the error text without ending
// the test and returns the string "<error>", so the caller's comparison fails as well and value()
// is not called on an error.
Json ok(const sv::Result<Json>& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Json("<error>");
}
// The mirror of ok(): a success where a failure was expected comes back as "<ok>", which matches
// no expected error text, and error() is called only on a failed result.
std::string failure(const sv::Result<Json>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? "<ok>" : r.error();
}

const char* kNothing = "Nothing to capture: both microphone and system audio are off";

}  // namespace

// ---- listen_start / listen_stop ----------------------------------------------------------------

TEST(Listen, BothSourcesOffIdleAndRunning) {
  Host host;
  EXPECT_EQ(failure(host.start(off(), off())), kNothing);
  // A refused start from idle leaves no trace: no state event, and no device is opened even for a
  // moment.
  EXPECT_TRUE(host.ev.control().empty());
  EXPECT_EQ(host.mic_log->opens(), 0u);

  EXPECT_EQ(ok(host.start(on(), off())), Json(nullptr));
  EXPECT_EQ(host.status(), state(true, false));
  // The same refusal while a session runs still ends that session. The microphone capture ends and
  // a (false, false) state goes out, so the call works as a stop that also answers with an error.
  EXPECT_EQ(failure(host.start(off(), off())), kNothing);
  EXPECT_EQ(host.mic_log->ends(), 1u);
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(true, false)}, {"audio://state", state(false, false)}}));
  EXPECT_EQ(host.status(), state(false, false));
}

TEST(Listen, StopWhileIdleSendsNothing) {
  Host host;
  // Stopping with nothing running is a success, and since the state did not change no state event
  // is sent.
  EXPECT_EQ(ok(host.stop()), Json(nullptr));
  EXPECT_TRUE(host.ev.control().empty());
}

TEST(Listen, FailedStarts) {
  // One start with scripted open errors. The payload of the last event also serves as the expected
  // listen status, so each row has to end with a state event.
  struct Case {
    std::string mic_error, system_error;
    bool mic_on, system_on;
    std::string reply;  // empty: success
    Seen events;
  };
  // A start fails only when no requested source opened. With both broken, the reply joins the two
  // messages with "; ", microphone first. With one broken and the other running, the reply is a
  // success and the broken source is known only from its error event. Error events come before the
  // state event.
  std::vector<Case> cases = {
      {"No microphone was found", "Loopback broke", true, true,
       "Microphone: No microphone was found; System audio: Loopback broke",
       {{"audio://error", error("mic", "No microphone was found")},
        {"audio://error", error("system", "Loopback broke")},
        {"audio://state", state(false, false)}}},
      {"", "Loopback broke", false, true, "System audio: Loopback broke",
       {{"audio://error", error("system", "Loopback broke")}, {"audio://state", state(false, false)}}},
      {"", "Loopback broke", true, true, "",
       {{"audio://error", error("system", "Loopback broke")}, {"audio://state", state(true, false)}}},
  };
  for (const auto& c : cases) {
    Host host;
    // The capture has to be in place before start() runs, or the log line checked below would be
    // missed.
    testutil::LogCapture logs;
    host.mic->open_error = c.mic_error;
    host.system->open_error = c.system_error;
    auto r = host.start(c.mic_on ? on() : off(), c.system_on ? on() : off());
    if (c.reply.empty()) EXPECT_EQ(ok(r), Json(nullptr));
    else EXPECT_EQ(failure(r), c.reply);
    EXPECT_EQ(host.ev.control(), c.events) << c.reply;
    EXPECT_EQ(host.status(), c.events.back().second);
    // The system source is broken and requested in all rows, so the same log line is expected each
    // time, also where the start as a whole succeeds.
    bool logged = false;
    for (const auto& l : logs.lines()) logged |= l == "[audio] system error: Loopback broke";
    EXPECT_TRUE(logged);
  }
}

TEST(Listen, BothStartsRunAtOnceAndTheDeviceIdIsPassedOn) {
  Host host;
  // With each open taking 300 ms, opens run one after the other would put the system's open at
  // least 300 ms after the microphone's. Anything below that shows that the two overlap.
  host.mic->open_delay = 300ms;
  host.system->open_delay = 300ms;
  ASSERT_TRUE(host.start(on("alsa_input.pipe"), on()).ok());
  // The system start began before the microphone's open had finished.
  ASSERT_EQ(host.mic_log->opens(), 1u);
  EXPECT_LT(host.system_log->opened[0], host.mic_log->opened[0] + 300ms);
  // The chosen id reaches the capture function unchanged, and a source started without an id gets
  // an empty optional, not an empty string.
  EXPECT_EQ(host.mic_log->devices[0], std::optional<std::string>("alsa_input.pipe"));
  EXPECT_EQ(host.system_log->devices[0], std::nullopt);
}

TEST(Listen, RestartStopsTheOldSessionFirst) {
  Host host;
  ASSERT_TRUE(host.start(on(), on()).ok());
  ASSERT_TRUE(host.start(on(), off()).ok());
  ASSERT_EQ(host.mic_log->opens(), 2u);
  ASSERT_GE(host.mic_log->ended.size(), 1u);
  ASSERT_EQ(host.system_log->ends(), 1u);
  // Both old captures must have ended before the new microphone opens, also the system capture,
  // which has no successor in the new session. The counts asserted above keep these indexes in
  // range.
  EXPECT_LE(host.mic_log->ended[0], host.mic_log->opened[1]);
  EXPECT_LE(host.system_log->ended[0], host.mic_log->opened[1]);
  // A restart is not one merged change: listeners see the old session go down to (false, false)
  // before the new state comes up.
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(true, true)},
                                     {"audio://state", state(false, false)},
                                     {"audio://state", state(true, false)}}));
}

TEST(Listen, CaptureErrorsApplyOnlyToTheirOwnSession) {
  Host host;
  ASSERT_TRUE(host.start(on(), on()).ok());
  // Drops the start's own state event, so that the comparison below sees only what the error
  // callback causes. The callbacks are kept in open order, index 0 belonging to the first session
  // even after a restart.
  host.ev.clear();
  (*host.mic_log->callbacks[0])("Microphone error: unplugged");
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://error", error("mic", "Microphone error: unplugged")},
                                     {"audio://state", state(false, true)}}));
  EXPECT_EQ(host.status(), state(false, true));

  // Starting again replaces the half-dead session, and the microphone's flag comes back up
  // although its previous capture failed.
  ASSERT_TRUE(host.start(on(), on()).ok());
  EXPECT_EQ(host.status(), state(true, true));
  host.ev.clear();
  // The first session's system capture reports late: only the error goes out.
  (*host.system_log->callbacks[0])("The audio stream ended unexpectedly");
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://error", error("system", "The audio stream ended unexpectedly")}}));
  EXPECT_EQ(host.status(), state(true, true));
}

TEST(Listen, ACaptureFailingDuringItsStartKeepsItsFlagDown) {
  Host host;
  // The microphone opens after 50 ms and then fails, while the system is still opening until 300
  // ms. When the start completes it must not raise the microphone's flag again from the earlier
  // successful open.
  host.mic->run_error = "Microphone error: unplugged";
  host.mic->open_delay = 50ms;
  host.system->open_delay = 300ms;  // the microphone fails while the start still waits
  EXPECT_EQ(ok(host.start(on(), on())), Json(nullptr));
  // The failure is reported by the capture and may reach the status slightly after the start has
  // returned, so the test polls, for at most 5 s.
  auto deadline = SteadyClock::now() + 5s;
  while (host.status()["mic"] == true && SteadyClock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(host.status(), state(false, true));
  // Only the first and the last event are fixed. Whether another state event lies between them
  // depends on timing, so the list is not compared as a whole.
  auto events = host.ev.control();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (std::pair<std::string, Json>{"audio://error", error("mic", "Microphone error: unplugged")}));
  EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"audio://state", state(false, true)}));
}

TEST(Listen, StatusAnswersDuringAStart) {
  Host host;
  // Keeps the start blocked for a second. The open is counted when it begins, so the loop below
  // ends while the device is still opening and the flags are still down.
  host.mic->open_delay = 1000ms;
  std::atomic<bool> done{false};
  std::thread starter([&] {
    EXPECT_TRUE(host.start(on(), off()).ok());
    done = true;
  });
  while (host.mic_log->opens() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host.status(), state(false, false));
  // The exact text is compared as well, since two JSON objects can be equal while their keys are
  // written in another order.
  EXPECT_EQ(host.status().dump(), R"({"mic":false,"system":false})");
  // Shows that the status calls above were answered during the start. Had the start finished
  // already, they would prove nothing about blocking.
  EXPECT_FALSE(done.load());
  starter.join();
  EXPECT_EQ(host.status(), state(true, false));
}

// ---- live transcription set-up -----------------------------------------------------------------

TEST(Listen, MissingBlankOrUnreadableKeyFallsBackPerSource) {
  // The prepare step runs after the host points at the peer and before the start, so it decides
  // only what the key store holds.
  struct Case {
    std::string name;
    std::function<void(Host&)> prepare;
    std::string message;
  };
  const std::string none = "No Deepgram API key is saved \u2014 using standard transcription.";
  std::vector<Case> cases = {
      {"missing", [](Host&) {}, none},
      {"blank", [](Host& h) { h.set_key(" \t\u00a0"); }, none},
      {"unreadable",
       [](Host& h) {
         h.set_key("dg-key");  // the store is open; then its file goes bad
         secrets_test::write_file(h.home.enc(), "garbage that is not a secrets file at all, long enough"); },
       "Couldn't read the Deepgram API key (The encrypted secrets file could not be read (not an Sorvanta secrets "
       "file or truncated).) \u2014 using standard transcription."},
  };
  for (const auto& c : cases) {
    Host host;
    testsupport::WsPeer peer;
    // The peer is reachable on purpose: a connection tried without a usable key would be counted
    // at the end of the case.
    host.st->deepgram_base = peer.url();
    c.prepare(host);
    EXPECT_EQ(ok(host.start(on(), on(), app::DeepgramArgs{"nova-3", "en"})), Json(nullptr)) << c.name;
    // The fallback is reported once for each source, and capture still comes up for both. A key
    // problem does not fail the start.
    EXPECT_EQ(host.ev.control(), (Seen{{"audio://error", stream_error("mic", c.message)},
                                       {"audio://error", stream_error("system", c.message)},
                                       {"audio://state", state(true, true)}}))
        << c.name;
    ASSERT_TRUE(host.stop().ok());
    // Read after the stop, so the count covers the whole session and not just its first moments.
    EXPECT_EQ(peer.connection_count(), 0u) << c.name;
  }
}

TEST(Listen, MicFailsSystemStreamsToDeepgram) {
  Host host;
  testsupport::WsPeer peer;
  serve_deepgram(host, peer);
  host.mic->open_error = "No microphone was found";
  EXPECT_EQ(ok(host.start(on(), on(), app::DeepgramArgs{"nova-3", "en"})), Json(nullptr));
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://error", error("mic", "No microphone was found")},
                                     {"audio://state", state(false, true)}}));
  // Exactly one connection shows that the failed microphone opened no stream. Waiting for samples,
  // not just for the upgrade, makes sure the stream is carrying audio before it is stopped.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 1 && c[0].upgraded && c[0].samples > 0; }));
  host.ev.clear();
  EXPECT_EQ(ok(host.stop()), Json(nullptr));
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(false, false)}}));
  auto connections = peer.connections();
  ASSERT_EQ(connections.size(), 1u);
  // The one connection belongs to the system source, whose URL asks for speaker separation.
  EXPECT_NE(connections[0].target.find("diarize=true"), std::string::npos) << connections[0].target;
  bool close_stream = false;
  for (const auto& f : connections[0].of_kind(testsupport::PeerFrame::Kind::Text))
    close_stream |= f.data.find("CloseStream") != std::string::npos;
  EXPECT_TRUE(close_stream);
}

TEST(Listen, AStreamThatDoesNotCloseIsAbortedOnce) {
  Host host;
  testutil::LogCapture logs;
  testsupport::WsPeer peer;
  serve_deepgram(host, peer, testsupport::DeepgramPlay{0, true, false});  // never answers CloseStream
  // The stream's own wait for the close is set to 10 s, far above the 300 ms that the stop allows
  // for closing. The outer limit therefore runs out first, and it is the abort that ends the
  // streams.
  host.st->tune_deepgram = [](deepgram::DeepgramSettings& s) { s.close_wait = 10s; };
  host.st->timings.stream_close = 300ms;
  ASSERT_TRUE(host.start(on(), on(), app::DeepgramArgs{"nova-3", "en"}).ok());
  // Both streams must be connected before the stop, or there would be no open connection left
  // waiting for an answer to CloseStream.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[0].upgraded && c[1].upgraded; }));
  host.ev.clear();
  EXPECT_EQ(ok(host.stop()), Json(nullptr));
  size_t aborted = 0;
  for (const auto& l : logs.lines()) aborted += l == "[realtime] streams did not close in time; aborting them";
  // Two streams hang, but they are aborted together with a single log line.
  EXPECT_EQ(aborted, 1u);
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(false, false)}}));
  // The abort has to reach the sockets: the peer sees both clients go although it never answered
  // them.
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone && c[1].client_gone; }));
}


// A Deepgram stand-in that "transcribes" each loud run of samples by its zero crossings.
struct ToneTranscriber {
  // on_frame() holds this while it works through a frame, and the tests hold it to read the
  // counters. flush() runs with it already held and must not lock it again, as the mutex is not
  // recursive.
  std::mutex mutex;
  // All four count samples or events at the stream's 16 kHz: received is the position in the whole
  // stream, run_start and run_len place the current loud run in it, and crossings counts the sign
  // changes inside that run.
  uint64_t received = 0, run_start = 0, run_len = 0, crossings = 0;
  int16_t last = 0;
  bool in_run = false;
  int finalize = 0, close_stream = 0, answered = 0;
  bool drop_after_first = false;

  // Ends the open run, if there is one, and answers it with a final result. A sine crosses zero
  // twice per period: 1 s at 440 Hz is 16000 samples with about 880 crossings, and 880 / 2 / 1.0
  // gives 440. The limit of 660 lies halfway between the two test tones. With no run open it does
  // nothing, so a repeated Finalize adds no second result.
  void flush(testsupport::PeerLink& link) {
    if (!in_run) return;
    double secs = double(run_len) / 16000.0;
    double freq = double(crossings) / 2.0 / secs;
    std::string text = freq < 660 ? "tone 440" : "tone 880";
    // The word list must match the text: substr(5) skips "tone " and leaves "440" or "880" as the
    // second word.
    link.send_text(testsupport::deepgram_results(double(run_start) / 16000.0, secs, text, true, true, false,
                                                 {{"tone", std::nullopt}, {text.substr(5), std::nullopt}}));
    in_run = false;
    // The answer is sent before the drop, so the client can get the first final and then lose the
    // connection.
    if (++answered == 1 && drop_after_first) link.drop();
  }
  void on_frame(testsupport::PeerLink& link, const testsupport::PeerFrame& frame) {
    std::lock_guard lock(mutex);
    if (frame.kind == testsupport::PeerFrame::Kind::Text) {
      // Both parts belong to the condition: the comma makes one statement of counting the request
      // and flushing the run.
      if (frame.data.find("Finalize") != std::string::npos) ++finalize, flush(link);
      if (frame.data.find("CloseStream") != std::string::npos) {
        ++close_stream;
        // The last run is answered before the close frame, as no text can follow that frame. Code
        // 1000 is the normal closure.
        flush(link);
        link.send_close(uint16_t{1000});
      }
      return;
    }
    if (frame.kind != testsupport::PeerFrame::Kind::Binary) return;
    size_t n = frame.data.size() / 2;
    double sum = 0;
    uint64_t zc = 0;
    for (size_t i = 0; i < n; ++i) {
      // Samples arrive as 16-bit little-endian: the bytes 0x00 0xF0 give 0xF000, which is -4096.
      // The casts to uint8_t keep a negative char from spreading its sign over the other byte.
      int16_t v = int16_t(uint8_t(frame.data[2 * i]) | uint8_t(frame.data[2 * i + 1]) << 8);
      sum += double(v) * v;
      // The last sample is carried over from the previous frame, so a crossing that falls between
      // two frames is counted too.
      if ((v >= 0) != (last >= 0)) ++zc;
      last = v;
    }
    // Loudness is the root mean square of the whole frame. A tone of amplitude 0.5 comes to about
    // 11600 and silence to 0, so 1000 separates them clearly. An empty frame counts as quiet and
    // avoids a division by zero.
    bool loud = n > 0 && std::sqrt(sum / double(n)) > 1000;
    if (loud) {
      // The run starts at the beginning of this frame, which is why received is advanced only at
      // the end. Run borders are therefore as coarse as the frames.
      if (!in_run) run_start = received, run_len = 0, crossings = 0;
      in_run = true;
      run_len += n;
      crossings += zc;
    } else {
      flush(link);
    }
    received += n;
  }
};

// A sine of amplitude 0.5 starting at phase zero. tone(440, 1.0) gives 48000 samples at the
// default rate; a fraction of a sample at the end is cut off.
std::vector<float> tone(double freq, double secs, uint32_t rate = 48000) {
  std::vector<float> out(size_t(secs * rate));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.5 * std::sin(2 * M_PI * freq * double(i) / rate));
  return out;
}

// 1 s at 440 Hz, 3 s of silence, 1 s at 880 Hz, then `tail` seconds of silence (48 kHz).
std::vector<float> two_tones(double tail) {
  auto audio = tone(440, 1.0);
  // The length is set to 4 s in total, not extended by 4 s, so the second tone starts at exactly
  // 4000 ms. The tests measure their offsets against that.
  audio.resize(48000 * 4, 0.0f);
  auto second = tone(880, 1.0);
  audio.insert(audio.end(), second.begin(), second.end());
  audio.resize(audio.size() + size_t(tail * 48000), 0.0f);
  return audio;
}

// The script shares ownership of the transcriber, so it stays alive for late frames while the test
// keeps its own pointer to read the counters.
testsupport::ConnectionScript tone_script(std::shared_ptr<ToneTranscriber> transcriber) {
  testsupport::ConnectionScript script;
  script.on_frame = [transcriber](testsupport::PeerLink& link, const testsupport::PeerFrame& f) {
    transcriber->on_frame(link, f);
  };
  return script;
}

// Connections after the scripted ones are refused with 401 (the stream gives up on them).
void refuse_later_connections(Host& host, testsupport::WsPeer& peer) {
  // The default script serves only connections without a numbered script of their own, so a test
  // can set script 0 before or after this call. With no script 0, the very first connection is
  // refused.
  testsupport::ConnectionScript refuse;
  refuse.mode = testsupport::ConnectionScript::Mode::Http;
  refuse.http_status = 401;
  refuse.http_body = "unauthorized";
  peer.default_script(refuse);
  host.st->deepgram_base = peer.url();
  host.set_key("dg-key");
}

TEST(ListenEndToEnd, TonesThroughTheMicrophoneBecomeTranscripts) {
  Host host;
  testsupport::WsPeer peer;
  auto transcriber = std::make_shared<ToneTranscriber>();
  peer.default_script(tone_script(transcriber));
  host.st->deepgram_base = peer.url();
  host.set_key("dg-key");
  host.mic->audio = two_tones(0.5);
  ASSERT_TRUE(host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok());
  // 16000 * 55 / 10 is 88000 samples, or 5.5 s at 16 kHz: the whole clip of two tones, the pause
  // and the 0.5 s tail has reached the peer before the stop.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c.empty() && c[0].samples >= 16000 * 55 / 10; },
                            std::chrono::seconds(15)));
  {
    std::lock_guard lock(transcriber->mutex);
    EXPECT_GE(transcriber->finalize, 1);  // during the silence
  }
  ASSERT_TRUE(host.stop().ok());
  {
    std::lock_guard lock(transcriber->mutex);
    EXPECT_EQ(transcriber->close_stream, 1);
  }
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(true, false)}, {"audio://state", state(false, false)}}));
  // While the stream works, speech reaches the page as transcripts and not as segments, yet the
  // local detector goes on marking where speech starts and ends.
  EXPECT_TRUE(host.ev.of("audio://segment").empty());
  EXPECT_FALSE(host.ev.of("audio://speech-start").empty());
  EXPECT_FALSE(host.ev.of("audio://speech-end").empty());
  std::vector<std::string> texts;
  std::vector<int64_t> offsets;
  // Times in the events are absolute, so they are measured from the first audio block. This is
  // read only now because the value exists only once the capture has delivered something.
  const auto t0 = int64_t(host.mic_log->first_block_ms);
  for (const auto& t : host.ev.of("audio://transcript")) {
    if (!t["isFinal"].get<bool>()) continue;
    texts.push_back(t["text"]);
    offsets.push_back(t["startedAt"].get<int64_t>() - t0);
  }
  // Must hold before the offsets are indexed: exactly two finals, in the order spoken, with
  // interim texts left out.
  ASSERT_EQ(texts, (std::vector<std::string>{"tone 440", "tone 880"}));
  EXPECT_NEAR(double(offsets[0]), 0.0, 300.0);
  EXPECT_NEAR(double(offsets[1]), 4000.0, 300.0);
}

TEST(ListenEndToEnd, AStreamThatGivesUpLeavesTheNextToneToSegments) {
  Host host;
  testsupport::WsPeer peer;
  auto transcriber = std::make_shared<ToneTranscriber>();
  // The first connection transcribes the 440 Hz tone and then drops. The reconnects are answered
  // with 401, so the stream gives up during the 3 s pause, before the second tone.
  transcriber->drop_after_first = true;
  peer.script(0, tone_script(transcriber));
  refuse_later_connections(host, peer);
  host.mic->audio = two_tones(2.5);
  ASSERT_TRUE(host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok());
  // A function and not a value: the first block's time is not known yet at this point, since the
  // capture has only just started.
  const auto t0 = [&] { return int64_t(host.mic_log->first_block_ms); };
  // Counts segments that start later than 3 s. The first tone lies at 0 to 1 s and the second
  // starts at 4 s, so the limit keeps them apart even when a segment includes some audio from
  // before its speech.
  auto second_tone_segments = [&] {
    size_t n = 0;
    for (const auto& seg : host.ev.of("audio://segment")) n += seg["startedAt"].get<int64_t>() - t0() > 3000;
    return n;
  };
  auto deadline = SteadyClock::now() + 15s;
  while (second_tone_segments() == 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(host.stop().ok());
  std::vector<Json> stream_errors;
  for (const auto& e : host.ev.of("audio://error"))
    if (e.contains("kind")) stream_errors.push_back(e);
  // One report for the whole give-up, not one for each refused reconnect.
  ASSERT_EQ(stream_errors.size(), 1u);
  EXPECT_EQ(stream_errors[0]["kind"], "deepgram");
  EXPECT_EQ(stream_errors[0]["fallback"], true);
  std::vector<std::string> texts;
  for (const auto& t : host.ev.of("audio://transcript"))
    if (t["isFinal"].get<bool>()) texts.push_back(t["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"tone 440"}));
  // The second tone comes as a segment; the first one, transcribed by the stream, does not
  // come back as one, even when its stretch was still open as the stream gave up.
  ASSERT_EQ(second_tone_segments(), 1u);
  EXPECT_EQ(host.ev.of("audio://segment").size(), 1u);
  auto last = host.ev.of("audio://segment").back();
  // The tolerance is wider than for transcripts because a segment also holds up to about 279 ms
  // from before the speech, so it may start near 3720 ms.
  EXPECT_NEAR(double(last["startedAt"].get<int64_t>() - t0()), 4000.0, 500.0);
}

// The stream gives up while a stretch of speech is open (in the middle of a tone, or in the
// silence after it): that stretch goes on and ends as a segment of its own, holding what the
// stream gave no final text for; audio the stream did transcribe is not sent again.
TEST(ListenEndToEnd, AStretchOpenWhenTheStreamGivesUpEndsAsItsSegment) {
  // The audio is split where the stream gives up: the scripted microphone plays the first part,
  // waits for the stream's error event and then plays the rest.
  struct Case {
    const char* name;
    std::vector<float> before, after;  // audio before and after the give-up
    double final_secs;                 // the stream's one final covers [0, final_secs); 0: none
    std::vector<std::string> speech;   // speech events in order
    std::vector<double> segment_ms;    // the segments' durations
  };
  auto join = [](std::vector<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto silence = [](double secs) { return std::vector<float>(size_t(secs * 48000), 0.0f); };
  // The pattern where one stretch runs across the give-up: a single start, and the segment takes
  // the place of the speech-end event.
  const std::vector<std::string> one = {"speech-start", "segment"};
  // A segment: up to 12 hops of pre-speech, the speech, 150 ms of the silence after it.
  const double pre = 12 * 1115 / 48.0;
  // A hop is 1115 samples, so 12 hops are about 279 ms. A tone at the very start has nothing
  // before it: 500 + 500 + 150 = 1150 ms. A final for the first 300 ms leaves 200 + 500 + 150 =
  // 850. A tone covered completely by a final ends with speech-end and no segment. A tone after
  // silence gives 279 + 500 + 150 = 929.
  const std::vector<Case> cases = {
      {"in the tone", tone(440, 0.5), join({tone(880, 0.5), silence(1.5)}), 0, one, {1000 + 150}},
      {"in the silence after it", join({tone(440, 0.5), silence(0.3)}),
       join({silence(1.5), tone(880, 0.5), silence(1.5)}), 0,
       {"speech-start", "segment", "speech-start", "segment"}, {500 + 150, pre + 500 + 150}},
      {"in the tone, after a final for its first 300 ms", tone(440, 0.5), join({tone(880, 0.5), silence(1.5)}),
       0.3, one, {200 + 500 + 150}},
      {"in the silence after a final for the whole tone", join({tone(440, 0.5), silence(0.3)}),
       join({silence(1.5), tone(880, 0.5), silence(1.5)}), 0.5,
       {"speech-start", "speech-end", "speech-start", "segment"}, {pre + 500 + 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    testsupport::WsPeer peer;
    refuse_later_connections(host, peer);
    // Without a final the peer has no script for connection 0, so the first attempt already gets
    // the 401 and the stream never transcribes anything.
    if (c.final_secs > 0) {
      // The first connection answers one final once it has the audio, then drops; the
      // stream's reconnects are refused, so it gives up.
      testsupport::ConnectionScript first;
      auto received = std::make_shared<uint64_t>(0);  // the peer's read loop is one thread
      const double secs = c.final_secs;
      first.on_frame = [received, secs](testsupport::PeerLink& link, const testsupport::PeerFrame& f) {
        if (f.kind != testsupport::PeerFrame::Kind::Binary) return;
        const uint64_t before = *received;
        *received += f.data.size() / 2;
        const auto needed = uint64_t(secs * 16000);
        // Lets through only the frame in which the count passes the goal, so the final is sent
        // once. For 0.3 s that is 4800 samples: a frame taking the count from 4000 to 5000
        // triggers it, and the frames before and after do not.
        if (before >= needed || *received < needed) return;
        link.send_text(testsupport::deepgram_results(0, secs, "the words", true, true, false,
                                                     {{"the", std::nullopt}, {"words", std::nullopt}}));
        link.drop();
      };
      peer.script(0, first);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Events* events = &host.ev;
    // Replaces the host's scripted microphone with one that can pause for the stream. It refers to
    // the current case and the host's events directly, which holds because both outlive the
    // session stopped at the end of this iteration.
    host.st->capture->mic = [&c, done, events](audio::StopFlag stop, audio::ReadySender ready,
                                               std::optional<std::string>, std::unique_ptr<audio::CaptureSink> sink,
                                               audio::ErrorCallback) {
      ready.ok();
      // In real time, so that the stream's times and the detector's agree.
      auto next = SteadyClock::now();
      // Sends blocks of 480 samples, which is 10 ms at 48 kHz; 0.5 s makes 50 blocks, and a
      // shorter rest is sent as it is. Each sleep aims at a fixed time, so delays in on_samples()
      // do not add up.
      auto play = [&](const std::vector<float>& audio) {
        for (size_t pos = 0; pos < audio.size(); pos += 480) {
          sink->on_samples(std::span<const float>(audio.data() + pos, std::min<size_t>(480, audio.size() - pos)),
                           48000);
          next += 10ms;
          std::this_thread::sleep_until(next);
        }
      };
      play(c.before);
      // Until the stream has given up (its flag is down before its error goes out).
      const auto deadline = SteadyClock::now() + 10s;
      while (events->of("audio://error").empty() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(2ms);
      // Starts the clock again after the wait. With the old value the next blocks would all be
      // overdue and go out in one burst, no longer in real time.
      next = SteadyClock::now();
      play(c.after);
      // Tells the test that all audio is out. The capture then stays open until it is asked to
      // stop, so the end of the audio does not end the session by itself.
      done->store(true);
      while (!stop->load()) std::this_thread::sleep_for(5ms);
      sink->on_end();
    };
    ASSERT_TRUE(host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok());
    const auto deadline = SteadyClock::now() + 20s;
    while (!done->load() && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(host.stop().ok());
    ASSERT_EQ(host.ev.of("audio://error").size(), 1u);
    EXPECT_EQ(host.ev.of("audio://error")[0]["fallback"], true);
    std::vector<std::string> speech;
    for (const auto& [name, payload] : host.ev.all())
      if (name == "audio://speech-start" || name == "audio://speech-end" || name == "audio://segment")
        speech.push_back(name.substr(8));
    EXPECT_EQ(speech, c.speech);
    auto segments = host.ev.of("audio://segment");
    // Checked before the loop below, which uses the same index for both lists.
    ASSERT_EQ(segments.size(), c.segment_ms.size());
    // Give or take a hop (23 ms) at either end, and the stream's placing of its final.
    for (size_t i = 0; i < segments.size(); ++i)
      EXPECT_NEAR(segments[i]["durationMs"].get<double>(), c.segment_ms[i], 60.0) << i;
    size_t finals = 0;
    for (const auto& t : host.ev.of("audio://transcript")) finals += t["isFinal"].get<bool>();
    // The scripted final must come through exactly once, and no final may appear in the cases
    // without one.
    EXPECT_EQ(finals, c.final_secs > 0 ? 1u : 0u);
  }
}

// Deepgram drops the connection as CloseStream arrives, before any text: the page gets the
// speech as a segment of the source, from the start of the audio.
TEST(ListenEndToEnd, AStreamDroppedAtStopBeforeAnyTextLeavesItsAudioAsASegment) {
  Host host;
  testsupport::WsPeer peer;
  testsupport::ConnectionScript script;
  // Audio frames are taken without an answer. The drop comes in place of both the final text and
  // the close frame that CloseStream would normally bring.
  script.on_frame = [](testsupport::PeerLink& link, const testsupport::PeerFrame& f) {
    if (f.kind == testsupport::PeerFrame::Kind::Text && f.data.find("CloseStream") != std::string::npos) link.drop();
  };
  peer.default_script(script);
  host.st->deepgram_base = peer.url();
  host.set_key("dg-key");
  host.mic->audio = tone(440, 1.0);
  ASSERT_TRUE(host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok());
  // 16000 * 12 / 10 is 19200 samples, or 1.2 s, so the peer has the whole 1 s tone and some
  // silence after it before the stop.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c.empty() && c[0].samples >= 16000 * 12 / 10; },
                            std::chrono::seconds(15)));
  ASSERT_TRUE(host.stop().ok());
  // The stop may return before the leftover audio has been turned into a segment, so the event is
  // awaited for up to 10 s.
  const auto deadline = SteadyClock::now() + 10s;
  while (host.ev.of("audio://segment").empty() && SteadyClock::now() < deadline) std::this_thread::sleep_for(10ms);
  auto segments = host.ev.of("audio://segment");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0]["source"], "mic");
  EXPECT_NEAR(double(segments[0]["startedAt"].get<int64_t>() - int64_t(host.mic_log->first_block_ms)), 0.0, 300.0);
  // The segment covers everything that was sent, silence included, and not just the 1 s of tone:
  // no final text had accounted for any part of it.
  EXPECT_GE(segments[0]["durationMs"].get<int64_t>(), 1200);
  EXPECT_FALSE(segments[0]["wavBase64"].get<std::string>().empty());
  EXPECT_TRUE(host.ev.of("audio://transcript").empty());
  // A connection lost during the stop is not reported as an error; the segment is the only sign of
  // it.
  EXPECT_TRUE(host.ev.of("audio://error").empty());
}

// ---- real capture: the shared PulseAudio fixture ------------------------------------------------

// Writes 48 kHz samples (both channels alike) into the fixture's pipe source at the real-time
// pace, then silence until stopped.
class ToneFifo {
 public:
  ToneFifo(const std::string& path, std::vector<float> audio) : audio_(std::move(audio)) {
    // Opening a FIFO for writing without blocking fails when nobody reads it, which ok() then
    // reports. The same flag keeps a full pipe from blocking write(), so the thread can still
    // notice the stop.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    thread_ = std::thread([this] {
      size_t pos = 0;
      auto next = SteadyClock::now();
      while (!stop_) {
        std::vector<int16_t> buf;
        // One round is 480 sample pairs, 10 ms of stereo. Past the end of the audio pos keeps
        // counting and the value is 0, so the source goes on with silence and does not run dry.
        for (int i = 0; i < 480; ++i, ++pos) {
          float v = pos < audio_.size() ? audio_[pos] : 0.0f;
          auto s = int16_t(std::lround(v * 32767.0f));
          buf.push_back(s);
          buf.push_back(s);
        }
        const char* p = reinterpret_cast<const char*>(buf.data());
        // Counted in bytes: 960 values of 2 bytes make 1920.
        size_t left = buf.size() * 2;
        while (left > 0 && !stop_) {
          // A pipe may take only part of a buffer, so the rest is sent from where it left off.
          // Skipping it would shift the samples. When nothing is taken, usually because the pipe
          // is full, it tries again after 1 ms.
          ssize_t n = ::write(fd_, p, left);
          if (n > 0) p += n, left -= size_t(n);
          else std::this_thread::sleep_for(1ms);
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~ToneFifo() {
    // The order matters: the flag ends both loops, the join waits for the thread, and only then is
    // the descriptor closed, so the thread never writes to a closed one.
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  std::vector<float> audio_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Run by ctest under the PulseAudio fixture (prefix "audio_pulse."); skipped elsewhere.
TEST(ListenPulse, TonesFromThePipeSourceBecomeTranscripts) {
  const char* dir_env = std::getenv("SORVANTA_PULSE_DIR");
  if (!dir_env) GTEST_SKIP() << "run under the PulseAudio fixture";
  std::string dir = dir_env;
  // The directory alone is not enough, the server's socket must exist too. A missing socket skips
  // the test, unless the environment demands the server with the value "1"; then it is a failure,
  // so a broken fixture cannot pass as a skip.
  if (::access((dir + "/pa.sock").c_str(), F_OK) != 0) {
    const char* required = std::getenv("LUMERAY_REQUIRE_PULSE");
    if (required && std::string(required) == "1") FAIL() << "the PulseAudio test server is not running";
    GTEST_SKIP() << "no PulseAudio test server";
  }
  ::setenv("PULSE_SERVER", ("unix:" + dir + "/pa.sock").c_str(), 1);
  // Runs once with the default source and once with the source asked for by name. Both must give
  // the same transcripts.
  for (std::optional<std::string> device : {std::optional<std::string>(), std::optional<std::string>("sorvanta_test_mic")}) {
    Host host;
    host.st->capture.reset();  // PulseAudio's capture functions
    testsupport::WsPeer peer;
    auto transcriber = std::make_shared<ToneTranscriber>();
    peer.default_script(tone_script(transcriber));
    host.st->deepgram_base = peer.url();
    host.set_key("dg-key");
    ASSERT_TRUE(host.start(on(device), off(), app::DeepgramArgs{"nova-3", "en"}).ok()) << device.value_or("default");
    {
      // Created only after the start, so the capture is already open when the first tone is
      // written. The scope ends the writer before the session is stopped.
      ToneFifo fifo(dir + "/mic.fifo", two_tones(0.5));
      ASSERT_TRUE(fifo.ok());
      auto deadline = SteadyClock::now() + 20s;
      // Counts only final transcripts; the wait ends with the second one or after 20 s.
      auto finals = [&] {
        size_t n = 0;
        for (const auto& t : host.ev.of("audio://transcript")) n += t["isFinal"].get<bool>();
        return n;
      };
      while (finals() < 2 && SteadyClock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(host.stop().ok());
    std::vector<std::string> texts;
    for (const auto& t : host.ev.of("audio://transcript"))
      if (t["isFinal"].get<bool>()) texts.push_back(t["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"tone 440", "tone 880"})) << device.value_or("default");
  }
}

// ---- exit --------------------------------------------------------------------------------------

TEST(Listen, ShutdownEndsListenAndDictationWithoutEvents) {
  Host host;
  ASSERT_TRUE(host.start(on(), on()).ok());
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());  // the same microphone at once
  // Listen and dictation each open the microphone for themselves, so the one log holds two
  // captures.
  ASSERT_EQ(host.mic_log->opens(), 2u);
  host.ev.clear();
  audio::shutdown_audio(host.h.app());
  // Both captures have ended by the time the shutdown returns, with no waiting here.
  EXPECT_EQ(host.mic_log->ends(), 2u);
  EXPECT_EQ(host.system_log->ends(), 1u);
  for (const auto& [name, payload] : host.ev.all()) EXPECT_NE(name, "audio://state");
  // The dictation is gone, not just silenced: a later stop finds no recording.
  EXPECT_EQ(failure(host.commands.dictation_stop(host.h.app(), {})), "Dictation is not running");
}

TEST(Listen, ShutdownDropsLiveStreamsWithoutCloseStream) {
  Host host;
  testsupport::WsPeer peer;
  serve_deepgram(host, peer);
  ASSERT_TRUE(host.start(on(), on(), app::DeepgramArgs{"nova-3", "en"}).ok());
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[0].upgraded && c[1].upgraded; }));
  host.ev.clear();
  audio::shutdown_audio(host.h.app());
  EXPECT_EQ(host.mic_log->ends(), 1u);
  EXPECT_EQ(host.system_log->ends(), 1u);
  // Only when both clients are gone can no more frames arrive, so the search for CloseStream below
  // sees everything that was sent. An ordinary stop does send it; the shutdown just drops the
  // connections.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone && c[1].client_gone; }));
  for (const auto& c : peer.connections())
    for (const auto& f : c.of_kind(testsupport::PeerFrame::Kind::Text))
      EXPECT_EQ(f.data.find("CloseStream"), std::string::npos);
  for (const auto& [name, payload] : host.ev.all()) EXPECT_NE(name, "audio://state");
}

TEST(Listen, ElevenLabsWinsOverDeepgram) {
  Host host;
  testsupport::WsPeer deepgram_peer, eleven_peer;
  host.st->deepgram_base = deepgram_peer.url();
  host.st->elevenlabs_base = eleven_peer.url("/v1/speech-to-text/realtime");
  host.set_key("dg-key");
  ASSERT_TRUE(host.commands.secrets_set(host.h.app(), {"elevenlabs:API_KEY", "el-key"}).ok());
  app::ListenStartArgs args;
  args.mic = on();
  args.system = off();
  // Both services are requested and both have a saved key, so neither falls out for lack of one
  // and the choice is a real one.
  args.deepgram = app::DeepgramArgs{"nova-3", "en"};
  args.elevenlabs = app::ElevenLabsArgs{"scribe_v2_realtime", "en", std::nullopt, std::nullopt};
  EXPECT_EQ(ok(host.commands.listen_start(host.h.app(), args)), Json(nullptr));
  EXPECT_TRUE(eleven_peer.wait_for([](const auto& c) { return c.size() >= 1; }));
  EXPECT_EQ(ok(host.stop()), Json(nullptr));
  // Checked after the stop, so a late connection to the other service would be counted too.
  EXPECT_EQ(deepgram_peer.connection_count(), 0u);
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(true, false)}, {"audio://state", state(false, false)}}));
}

TEST(Listen, ManagedElevenLabsReadsNoKeyAndAsksForATokenOnConnect) {
  Host host;
  testsupport::WsPeer peer;
  host.st->elevenlabs_base = peer.url("/v1/speech-to-text/realtime");
  // A key read would fail loudly: the store's file is broken.
  host.set_key("dg-key");
  secrets_test::write_file(host.home.enc(), "garbage that is not a secrets file at all, long enough");
  // The token request travels as an event to the page, so it needs this listener, a window
  // labelled "main" and a page that listens for the event. The window stays hidden.
  realtime::register_token_listener(host.h.app());
  platform::WindowOptions main_window;
  main_window.label = "main";
  main_window.visible = false;
  (void)host.h.app().create_window(main_window);
  host.h.page_listen("main", elevenlabs::kTokenRequestEvent);
  app::ListenStartArgs args;
  args.mic = on();
  args.system = off();
  // The third field is what differs from the test above: with true, the credential comes from a
  // token and the saved key is not used.
  args.elevenlabs = app::ElevenLabsArgs{"scribe_v2_realtime", "de", true, std::nullopt};
  EXPECT_EQ(ok(host.commands.listen_start(host.h.app(), args)), Json(nullptr));
  // No error event, although the secrets file is broken: this is how the test sees that no key was
  // read.
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://state", state(true, false)}}));
  // The event reaches the page only while the backend is pumped, so the test pumps until the
  // request shows up.
  ASSERT_TRUE(host.h.backend().pump_until(
      [&] { return !host.h.events("main", elevenlabs::kTokenRequestEvent).empty(); }));
  auto request = host.h.events("main", elevenlabs::kTokenRequestEvent)[0];
  EXPECT_EQ(request["source"], "mic");
  EXPECT_EQ(request["language"], "de");
  EXPECT_EQ(peer.connection_count(), 0u);  // no credential yet
}

TEST(Listen, ThroughTheDispatcher) {
  Host host;
  audio::install_commands(app::commands());
  host.h.app().set_command_handler(app::dispatch_command);
  auto missing = host.h.invoke("main", "listen_start", Json{{"system", {{"enabled", true}}}});
  // A reply must have come back at all before its error is looked at; a lost call would otherwise
  // look like a refusal.
  ASSERT_TRUE(missing.arrived);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.dump().find("missing required key mic"), std::string::npos) << missing.value;
  // Also shows that a null device id is accepted, just as leaving it out is for the microphone
  // here.
  auto nothing = host.h.invoke("main", "listen_start",
                               Json{{"mic", {{"enabled", false}}}, {"system", {{"enabled", false}, {"deviceId", nullptr}}}});
  EXPECT_EQ(nothing.value, Json(kNothing));
  EXPECT_EQ(host.mic_log->opens() + host.system_log->opens(), 0u);
  EXPECT_TRUE(host.ev.control().empty());
  auto started = host.h.invoke("main", "listen_start",
                               Json{{"mic", {{"enabled", true}, {"deviceId", "pipe"}}}, {"system", {{"enabled", false}}}});
  EXPECT_TRUE(started.ok) << started.value;
  EXPECT_EQ(host.h.invoke("main", "listen_status").value.dump(), R"({"mic":true,"system":false})");
  EXPECT_EQ(host.h.invoke("main", "listen_stop").value, Json(nullptr));
  // With no dictation running, cancel is a success and stop is an error.
  EXPECT_EQ(host.h.invoke("main", "dictation_cancel").value, Json(nullptr));
  EXPECT_EQ(host.h.invoke("main", "dictation_stop").value, Json("Dictation is not running"));
}

// The audio commands run on serial lanes of their own. A Listen start and a dictation start
// both waiting for their devices, and the calls queued behind them, hold no runtime worker:
// more async commands than the runtime has workers are answered meanwhile. Once the devices
// open, the queued calls run in the order they were made.
TEST(Listen, QueuedAudioCallsLeaveTheRuntimeFree) {
  Host host;
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  struct Release {  // also on the way out of a failed test, before the host goes
    // The gate may be opened only once, since a second set_value() throws. std::exchange returns
    // the old flag and sets it in one step, so the explicit call wins and the destructor then does
    // nothing.
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { (*this)(); }
  } release{opened};
  // Both capture functions wait on the same gate before their device opens, each with its own copy
  // of the shared future.
  host.mic->before_open = host.system->before_open = [gate] { gate.wait(); };
  // No microphone samples come in, which is why the queued dictation_stop has a fixed answer: no
  // audio was captured.
  host.mic->deliver = false;
  // The devices are held back on purpose, so the normal time limit for opening must not end the
  // starts first.
  host.st->capture_timings.open_timeout = 10min;
  audio::install_commands(app::commands());
  secrets::install_commands(app::commands());
  host.h.app().set_command_handler(app::dispatch_command);
  auto& backend = host.h.backend();

  auto send = [&](const std::string& command, const Json& args = Json::object()) {
    return host.h.send("main", command, args);
  };
  // The replies page "main" got so far, in arrival order: call id → {ok, value}.
  auto replies = [&] {
    std::vector<std::pair<uint64_t, Json>> out;
    for (const auto& d : backend.deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Reply) out.emplace_back(d.id, d.ok ? d.value : Json{{"error", d.value}});
    return out;
  };
  // Gives the replies in the order of the ids asked for and leaves out those not answered yet.
  // Equal sizes therefore mean that all calls have been answered.
  auto answered = [&](const std::vector<uint64_t>& ids) {
    std::vector<Json> out;
    for (uint64_t id : ids)
      for (const auto& [rid, value] : replies())
        if (rid == id) out.push_back(value);
    return out;
  };
  // Gives the same ids in the order their replies came in. Comparing that with the order of
  // sending shows whether a lane ran its calls one after the other.
  auto arrival = [&](const std::vector<uint64_t>& ids) {
    std::vector<uint64_t> out;
    for (const auto& [rid, value] : replies())
      if (std::find(ids.begin(), ids.end(), rid) != ids.end()) out.push_back(rid);
    return out;
  };

  // Listen uses only the system source here, so the system log counts Listen's opens and the
  // microphone log counts those of dictation.
  const Json system_only{{"mic", {{"enabled", false}}}, {"system", {{"enabled", true}}}};
  const std::vector<uint64_t> listen = {send("listen_start", system_only), send("listen_stop"),
                                        send("listen_start", system_only), send("listen_stop")};
  const std::vector<uint64_t> dictation = {send("dictation_start"), send("dictation_stop"), send("dictation_cancel")};
  std::vector<uint64_t> async;
  for (int i = 0; i < 6; ++i) async.push_back(send(i % 2 ? "secrets_list_keys" : "secrets_backend"));
  // These replies arrive while both gates are shut. If the waiting starts or the calls behind them
  // held the runtime's workers, this would time out.
  ASSERT_TRUE(backend.pump_until([&] { return answered(async).size() == async.size(); }))
      << "async commands waited behind the audio calls";
  for (const auto& value : answered(async)) EXPECT_FALSE(value.contains("error")) << value;
  // Both starts are at their devices, and stay there until the gate opens.
  ASSERT_TRUE(backend.pump_until([&] { return host.system_log->opens() == 1 && host.mic_log->opens() == 1; }));
  EXPECT_TRUE(answered(listen).empty());
  EXPECT_TRUE(answered(dictation).empty());
  // The second listen_start has not touched the device: it waits for the first start and the stop
  // behind it.
  EXPECT_EQ(host.system_log->opens(), 1u);
  EXPECT_TRUE(host.ev.control().empty());

  release();
  ASSERT_TRUE(backend.pump_until(
      [&] { return answered(listen).size() == listen.size() && answered(dictation).size() == dictation.size(); },
      20000));
  // Order is compared within each lane only, since replies of the two lanes may mix freely.
  EXPECT_EQ(arrival(listen), listen);
  EXPECT_EQ(arrival(dictation), dictation);
  EXPECT_EQ(answered(listen), (std::vector<Json>(4, Json(nullptr))));
  // The stop ends the dictation even though it answers with an error, so the cancel after it finds
  // nothing and succeeds.
  EXPECT_EQ(answered(dictation),
            (std::vector<Json>{Json(nullptr), Json{{"error", "No audio was captured from the microphone"}}, Json(nullptr)}));
  EXPECT_EQ(host.system_log->opens(), 2u);
  // Two complete start and stop pairs: no call was merged with another or skipped while it waited.
  EXPECT_EQ(host.ev.of("audio://state"),
            (std::vector<Json>{state(false, true), state(false, false), state(false, true), state(false, false)}));
}

// ---- dictation ---------------------------------------------------------------------------------

namespace {
std::string base64_decode(const std::string& in) {
  std::string out;
  // bits counts how many bits are ready beyond a full byte, so it starts at -8. For "TWFu": after
  // T (19) it is -2; after W (22) val is 1238 and bits is 4, and 1238 >> 4 is 77, the letter M.
  // The next two characters give "a" and "n".
  int val = 0, bits = -8;
  for (char c : in) {
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = std::strchr(table, c);
    // Stops at the padding or any other foreign character. strchr() also finds the table's own
    // terminator, so a zero character needs the second check.
    if (!p || c == 0) break;
    val = (val << 6) + int(p - table);
    bits += 6;
    if (bits >= 0) {
      out.push_back(char((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}
// Reads four bytes, lowest first: 80 3E 00 00 in hex is 0x3E80, or 16000. The top byte is widened
// to unsigned before the shift, as a value of 128 or more moved up by 24 bits does not fit a
// signed int.
uint32_t le32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
}  // namespace

TEST(Dictation, ErrorsAndCancel) {
  Host host;
  EXPECT_EQ(failure(host.commands.dictation_stop(host.h.app(), {})), "Dictation is not running");
  EXPECT_EQ(ok(host.commands.dictation_cancel(host.h.app(), {})), Json(nullptr));

  host.mic->deliver = false;
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());
  // A dictation that recorded nothing fails with its own message, which differs from the one for
  // no dictation at all.
  EXPECT_EQ(failure(host.commands.dictation_stop(host.h.app(), {})), "No audio was captured from the microphone");

  // A start that cannot open its device leaves nothing behind: the next stop finds no dictation.
  // The error comes only in the reply, not as an event.
  host.mic->open_error = "No microphone was found";
  EXPECT_EQ(failure(host.commands.dictation_start(host.h.app(), {})), "No microphone was found");
  EXPECT_EQ(failure(host.commands.dictation_stop(host.h.app(), {})), "Dictation is not running");
  EXPECT_TRUE(host.ev.control().empty());
}

TEST(Dictation, SecondStartDiscardsTheFirstAndCaptureErrorsKeepTheRecording) {
  Host host;
  host.mic->audio.assign(48000, 0.2f);
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());
  // Unlike a Listen restart, replacing a dictation sends no state event; the first recording is
  // just dropped.
  EXPECT_EQ(host.mic_log->ends(), 1u);
  EXPECT_TRUE(host.ev.control().empty());
  // Gives the second capture time to record something. The error then goes to callback 1, the
  // running capture, and the clip must still be there for the stop.
  std::this_thread::sleep_for(100ms);
  (*host.mic_log->callbacks[1])("Microphone error: gone");
  EXPECT_EQ(host.ev.control(), (Seen{{"audio://error", error("dictation", "Microphone error: gone")}}));
  auto r = host.commands.dictation_stop(host.h.app(), {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(r.value()["durationMs"].get<uint64_t>(), 0u);
}

TEST(Dictation, StopsAtTheLimitWithA16kHzClip) {
  Host host;
  // The audio is 121 s long, one second over the limit, so the recording is cut off and does not
  // simply run out.
  host.mic->audio.assign(48000 * 121, 0.25f);
  host.mic->fast = true;
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());
  while (host.mic_log->ends() == 0) std::this_thread::sleep_for(5ms);  // the limit ends the capture
  {
    // The outer lock keeps the dictation from being replaced while its recording is read, and the
    // inner one guards the samples. Both are released before the stop is called below.
    std::lock_guard lock(host.st->dictation_mutex);
    ASSERT_TRUE(host.st->dictation);
    std::lock_guard rec(host.st->dictation->recording->mutex);
    // 120 s at 48000 per second. The recording keeps the device's rate, and the conversion to 16
    // kHz shows only in the clip from the stop. The dictation still exists after its capture has
    // ended, so that stop succeeds.
    EXPECT_EQ(host.st->dictation->recording->samples.size(), 5760000u);
  }
  auto r = host.commands.dictation_stop(host.h.app(), {});
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> keys;
  for (auto it = r.value().begin(); it != r.value().end(); ++it) keys.push_back(it.key());
  // The keys keep this order in the reply; sorted by name, durationMs would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"wavBase64", "durationMs"}));
  EXPECT_EQ(r.value()["durationMs"], 120000);
  std::string wav = base64_decode(r.value()["wavBase64"].get<std::string>());
  // A 44-byte header plus 120 s of 16000 samples with 2 bytes each, 3840044 bytes in all.
  ASSERT_EQ(wav.size(), 44u + 120 * 16000 * 2);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  // In a WAV header of this size the sample rate is the 32-bit value at byte 24.
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(uint8_t(wav[22]), 1);   // mono
  EXPECT_EQ(uint8_t(wav[34]), 16);  // bits

  auto all = host.ev.all();
  size_t limits = 0;
  for (const auto& [name, payload] : all) {
    if (name == "audio://dictation-limit") {
      ++limits;
      EXPECT_EQ(payload, (Json{{"maxSecs", 120}}));
    }
    if (name == "audio://level") EXPECT_EQ(payload["source"], "dictation");
  }
  EXPECT_EQ(limits, 1u);
  // The last event is a level of 0, so a meter on the page does not stay at the last loud value
  // after the limit ends the capture.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().first, "audio://level");
  EXPECT_EQ(all.back().second["level"], 0.0);
}

TEST(Dictation, LaterBlocksAtAnotherRateAreResampled) {
  Host host;
  // The first block sets 16 kHz; then the script switches to 48 kHz blocks.
  auto s = std::make_shared<std::atomic<int>>(0);
  host.st->capture->mic = [s](audio::StopFlag stop, audio::ReadySender ready, std::optional<std::string>,
                              std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback) {
    ready.ok();
    // 160 samples at 16 kHz are 10 ms, and the 480 samples at 48 kHz below are 10 ms each. Taken
    // over without resampling, they would make 48160 samples at 16 kHz, or 3010 ms, far from the
    // 1010 ms expected.
    sink->on_samples(std::vector<float>(160, 0.1f), 16000);
    for (int i = 0; i < 100; ++i) sink->on_samples(std::vector<float>(480, 0.1f), 48000);
    // Set only after the last block, since the test stops the dictation as soon as it sees this
    // and a block sent later could be missing from the clip.
    s->store(1);
    while (!stop->load()) std::this_thread::sleep_for(5ms);
    sink->on_end();
  };
  ASSERT_TRUE(host.commands.dictation_start(host.h.app(), {}).ok());
  while (s->load() == 0) std::this_thread::sleep_for(2ms);
  auto r = host.commands.dictation_stop(host.h.app(), {});
  ASSERT_TRUE(r.ok()) << r.error();
  // 10 ms + 100 x 10 ms at the recording's 16 kHz, give or take the resampler's edges.
  EXPECT_NEAR(r.value()["durationMs"].get<double>(), 1010.0, 15.0);
}
