// The token broker on the headless platform; the test plays the UI's window "main".
#include <gtest/gtest.h>

#include <regex>

#include "app/hooks.h"
#include "elevenlabs/protocol.h"
#include "elevenlabs/tokens.h"
#include "platform/headless/headless.h"

namespace elevenlabs {
namespace {

using namespace std::chrono_literals;
using realtime::StreamErrorKind;
using sv::Json;

// Validation compares a credential's url with this text exactly: a slash, a query or upper-case
// letters make it unusable.
const std::string kEndpoint = "wss://127.0.0.1:9/v1/speech-to-text/realtime";

// The defaults give a credential that is usable if expires_at lies in the future, so a test
// changes just the field it is about.
app::Credential credential(uint64_t expires_at, std::string url = kEndpoint, std::string model = "scribe_v2_realtime",
                           std::string token = "tok") {
  return app::Credential{std::move(token), expires_at, std::move(url), std::move(model)};
}

Json credential_json(const app::Credential& c) {
  Json j = Json::object();
  j["token"] = c.token;
  j["expiresAt"] = c.expires_at;
  j["url"] = c.url;
  j["model"] = c.model;
  return j;
}

// A usable credential decides alone. Otherwise the code does: unauthorized and quota_exceeded are
// fatal and become the message, while network or no code at all gives the retryable managed
// message.
TEST(ElevenLabsTokens, ValidateReply) {
  // A fixed time in milliseconds makes the expiry limit exact: now + 1 is still usable, now itself
  // has expired.
  const uint64_t now = 1'700'000'000'000;
  const std::string german(kManagedMessage);
  struct Case {
    const char* name;
    std::optional<app::Credential> cred;
    std::optional<std::string> code;
    std::optional<StreamErrorKind> kind;  // none: success
    std::string message;
  } cases[] = {
      {"usable wins over a code", credential(now + 1), "unauthorized", std::nullopt, ""},
      {"expires now", credential(now), std::nullopt, StreamErrorKind::Retryable, german},
      {"network code", std::nullopt, "network", StreamErrorKind::Retryable, german},
      {"trailing slash", credential(now + 1, kEndpoint + "/"), std::nullopt, StreamErrorKind::Retryable, german},
      {"query", credential(now + 1, kEndpoint + "?a=1"), std::nullopt, StreamErrorKind::Retryable, german},
      {"upper-case host", credential(now + 1, "WSS://127.0.0.1:9/v1/speech-to-text/realtime"), std::nullopt,
       StreamErrorKind::Retryable, german},
      {"empty model", credential(now + 1, kEndpoint, ""), "quota_exceeded", StreamErrorKind::Fatal, "quota_exceeded"},
      {"empty token", credential(now + 1, kEndpoint, "m", ""), "unauthorized", StreamErrorKind::Fatal, "unauthorized"},
      {"nothing", std::nullopt, std::nullopt, StreamErrorKind::Retryable, german},
  };
  for (const auto& c : cases) {
    auto out = validate_token_reply(TokenResponse{"id", c.cred, c.code}, kEndpoint, now);
    // A row without a kind expects the credential, so the error checks below do not apply to it.
    if (!c.kind) {
      EXPECT_TRUE(std::holds_alternative<app::Credential>(out)) << c.name;
      continue;
    }
    auto* e = std::get_if<realtime::StreamError>(&out);
    // This must be an ASSERT, because the next lines dereference e.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->kind, *c.kind) << c.name;
    EXPECT_EQ(e->message, c.message) << c.name;
  }
}

TEST(ElevenLabsTokens, UnreadableRepliesAreDropped) {
  Json ok = {{"requestId", "r"}, {"credential", nullptr}, {"errorCode", nullptr}};
  EXPECT_TRUE(read_token_response(ok));
  // The payload may also be a JSON string holding the object's text. Unknown keys are ignored, and
  // missing credential and errorCode count like null.
  EXPECT_TRUE(read_token_response(Json(R"({"requestId":"r","extra":1})")));
  const char* bad[] = {
      R"({"credential":null})",
      R"({"requestId":"r","credential":{"token":"t","expiresAt":-1,"url":"u","model":"m"}})",
      R"({"requestId":"r","credential":{"token":"t","expiresAt":1.5,"url":"u","model":"m"}})",
      R"({"requestId":"r","credential":{"token":"t","url":"u","model":"m"}})",
      R"({"requestId":"r","errorCode":5})",
      R"({"requestId":"r"} x)",
      "not json",
  };
  for (const char* text : bad) {
    auto parsed = sv::parse_json(text);
    // Text that does not parse is passed on as a JSON string, so the reader itself has to reject
    // it.
    EXPECT_FALSE(read_token_response(parsed ? *parsed : Json(text))) << text;
  }
}

// A headless app with the broker registered. Both pages listen for requests, so a test can show
// that a request reaches main and not overlay.
struct Ui {
  platform::headless::Harness h;
  std::shared_ptr<TokenBroker> broker;
  Ui() {
    // Registration comes first, since the broker is then looked up in the app's state.
    realtime::register_token_listener(h.app());
    broker = h.app().try_state<TokenBroker>();
    platform::WindowOptions main_window;  // token requests go to the overlay window only
    main_window.label = "main";
    main_window.visible = false;
    (void)h.app().create_window(main_window);
    h.page_listen("main", kTokenRequestEvent);
    h.page_listen("overlay", kTokenRequestEvent);
  }
  // Pumping delivers queued events before the list is read. The list keeps earlier requests, so a
  // test's second request is at index 1.
  std::vector<Json> requests() {
    h.backend().pump();
    return h.events("main", kTokenRequestEvent);
  }
  // The sending window's label goes along with the reply, as the broker accepts answers from main
  // only.
  void answer(const std::string& from, Json payload) { h.app().emit_from_page(from, "", kTokenResponseEvent, payload); }
  // The wait sets how long a request may stay unanswered before its deadline.
  AppTokenProvider provider(std::optional<app::Credential> prefetched = std::nullopt, Clock::duration wait = 8s) {
    return AppTokenProvider(h.app(), "de", std::move(prefetched), kEndpoint, wait);
  }
};

TEST(ElevenLabsTokens, PrefetchedCredentialServesOneRequest) {
  Ui ui;
  auto provider = ui.provider(credential(unix_now_ms() + 60'000));
  auto first = provider.request_token(events::AudioSource::Mic);
  // The prefetched credential has 60 s left, so the request is ready at once and no event goes to
  // the page.
  ASSERT_TRUE(first->ready());
  EXPECT_EQ(std::get<app::Credential>(first->take()).token, "tok");
  EXPECT_TRUE(ui.requests().empty());

  // The prefetched credential is used up by the first request, although it has not expired, so
  // this one has to ask the UI.
  auto second = provider.request_token(events::AudioSource::System);
  EXPECT_FALSE(second->ready());
  auto sent = ui.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The 14 characters are the opening brace, the quoted key, the colon and the quote before the
  // id: requestId must come first.
  EXPECT_EQ(sent[0].dump().substr(0, 14), R"({"requestId":")");
  std::string id = sent[0]["requestId"];
  // The id is a lower-case version 4 UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Comparing the whole text fixes the order of the keys and rules out further ones.
  EXPECT_EQ(sent[0].dump(), R"({"requestId":")" + id + R"(","source":"system","language":"de"})");
  EXPECT_TRUE(ui.h.events("overlay", kTokenRequestEvent).empty());
  EXPECT_EQ(ui.broker->pending_count(), 1u);

  // Another window's answer is ignored; then main answers twice: the first wins.
  ui.answer("overlay", {{"requestId", id}, {"credential", credential_json(credential(unix_now_ms() + 60'000))}});
  EXPECT_FALSE(second->ready());
  ui.answer("main", {{"requestId", id}, {"errorCode", "quota_exceeded"}});
  ui.answer("main", {{"requestId", id}, {"credential", credential_json(credential(unix_now_ms() + 60'000))}});
  ASSERT_TRUE(second->ready());
  auto out = second->take();
  // Had the later credential replaced the error, std::get would throw here.
  EXPECT_EQ(std::get<realtime::StreamError>(out).message, "quota_exceeded");
  EXPECT_EQ(ui.broker->pending_count(), 0u);
}

TEST(ElevenLabsTokens, ExpiredPrefetchAsksTheUiAndTheCredentialIsNotKept) {
  Ui ui;
  // The expiry equals the current time, so it has been reached by the time of the request and the
  // prefetched credential is passed over.
  auto provider = ui.provider(credential(unix_now_ms()));
  auto pending = provider.request_token(events::AudioSource::Mic);
  auto sent = ui.requests();
  ASSERT_EQ(sent.size(), 1u);
  ui.answer("main", {{"requestId", sent[0]["requestId"]}, {"credential", credential_json(credential(unix_now_ms() + 60'000))}});
  ASSERT_TRUE(pending->ready());
  EXPECT_TRUE(std::holds_alternative<app::Credential>(pending->take()));
  auto again = provider.request_token(events::AudioSource::Mic);
  // The UI's credential still had 60 s left, yet it served its own request only; the next one
  // sends a second event.
  EXPECT_FALSE(again->ready());
  EXPECT_EQ(ui.requests().size(), 2u);
}

TEST(ElevenLabsTokens, TimeoutsAndAbandonedRequestsLeaveNothingPending) {
  Ui ui;
  // A wait of 50 ms lets the test run into the deadline quickly.
  auto provider = ui.provider(std::nullopt, 50ms);
  {
    auto abandoned = provider.request_token(events::AudioSource::Mic);
    EXPECT_EQ(ui.broker->pending_count(), 1u);
  }
  // Leaving the block destroys the request, which takes its entry out of the broker.
  EXPECT_EQ(ui.broker->pending_count(), 0u);

  auto pending = provider.request_token(events::AudioSource::Mic);
  auto sent = ui.requests();
  // The abandoned request had already been sent to the page, so the live one is sent[1].
  ASSERT_EQ(sent.size(), 2u);
  // Unknown id and an unreadable reply change nothing.
  ui.answer("main", {{"requestId", "nope"}, {"errorCode", "unauthorized"}});
  // The id matches, but the negative expiry makes the whole reply unreadable. It is dropped and
  // does not fail the request, which stays open until its deadline.
  ui.answer("main", {{"requestId", sent[1]["requestId"]},
                     {"credential", {{"token", "t"}, {"expiresAt", -1}, {"url", kEndpoint}, {"model", "m"}}}});
  EXPECT_FALSE(pending->ready());
  while (Clock::now() < pending->deadline()) std::this_thread::sleep_for(10ms);
  // Past the deadline, take() returns the retryable error without an answer and leaves no entry in
  // the broker.
  auto out = pending->take();
  auto& e = std::get<realtime::StreamError>(out);
  EXPECT_EQ(e.kind, StreamErrorKind::Retryable);
  EXPECT_EQ(e.message, std::string(kManagedMessage));
  EXPECT_EQ(ui.broker->pending_count(), 0u);
  // A late answer finds nothing.
  ui.answer("main", {{"requestId", sent[1]["requestId"]}, {"errorCode", "unauthorized"}});
  EXPECT_FALSE(pending->ready());
}

}  // namespace
}  // namespace elevenlabs

// Without the window main the request cannot be delivered. It is ready with an error immediately
// instead of using up its 8 s, and leaves no entry behind.
TEST(ElevenLabsTokens, RequestFailsAtOnceWhenTheOverlayCannotBeReached) {
  platform::headless::Harness h;  // no window "main"
  realtime::register_token_listener(h.app());
  elevenlabs::AppTokenProvider provider(h.app(), "de", std::nullopt, elevenlabs::kEndpoint, std::chrono::seconds(8));
  auto pending = provider.request_token(events::AudioSource::Mic);
  ASSERT_TRUE(pending->ready());
  auto out = pending->take();
  ASSERT_TRUE(std::holds_alternative<realtime::StreamError>(out));
  EXPECT_EQ(std::get<realtime::StreamError>(out).message,
            "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen");
  EXPECT_EQ(h.app().try_state<elevenlabs::TokenBroker>()->pending_count(), 0u);
}
