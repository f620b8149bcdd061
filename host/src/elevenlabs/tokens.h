#pragma once
// Single-use credentials of managed streams. The UI fetches them from the managed service;
// the host asks with "lumeray://stt-token-request" (to the window "main") and the broker
// pairs each "lumeray://stt-token-response" with the request that waits for it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/command_args.h"
#include "app/events.h"
#include "platform/platform.h"
#include "realtime/machinery.h"
#include "realtime/websocket.h"

namespace elevenlabs {

using namespace std::chrono_literals;
using realtime::Clock;

inline constexpr const char* kTokenRequestEvent = "lumeray://stt-token-request";
inline constexpr const char* kTokenResponseEvent = "lumeray://stt-token-response";

using TokenOutcome = std::variant<app::Credential, realtime::StreamError>;

// Token given, not expired at `now_ms` (expiresAt == now is expired), url byte-equal to the
// endpoint, model given; tested in that order.
bool credential_usable(const app::Credential& credential, const std::string& endpoint, uint64_t now_ms);
uint64_t unix_now_ms();

// A reply of the UI.
struct TokenResponse {
  std::string request_id;
  std::optional<app::Credential> credential;
  std::optional<std::string> error_code;
};
// Null when the payload is not a valid reply (it is then dropped without a word).
std::optional<TokenResponse> read_token_response(const sv::Json& payload);
TokenOutcome validate_token_reply(const TokenResponse& reply, const std::string& endpoint, uint64_t now_ms);
inline TokenOutcome validate_token_reply(const TokenResponse& reply, const std::string& endpoint) {
  return validate_token_reply(reply, endpoint, unix_now_ms());
}

// The one-shot reply slot of a request. Completed from the UI-event thread.
class ReplySlot {
 public:
  explicit ReplySlot(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  void complete(TokenOutcome outcome);  // the first completion wins
  std::optional<TokenOutcome> take();
  bool ready() const;
  void set_waker(std::function<void()> waker);
  const std::string& endpoint() const { return endpoint_; }

 private:
  mutable std::mutex mutex_;
  std::optional<TokenOutcome> value_;
  std::function<void()> waker_;
  std::string endpoint_;
};

// One per application: request id → the slot of the request waiting for it.
class TokenBroker : public std::enable_shared_from_this<TokenBroker> {
 public:
  void insert(const std::string& id, std::shared_ptr<ReplySlot> slot);
  std::shared_ptr<ReplySlot> remove(const std::string& id);
  size_t pending_count() const;
  // The listener's work for one reply from window `source_label`.
  void on_response(const sv::Json& payload, const std::string& source_label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ReplySlot>> pending_;
};

// A token request in progress. Destroying it (on every path, an abandoned connect included)
// removes its entry from the broker.
class PendingToken {
 public:
  // Answered at once (a pre-fetched credential, a failed emission).
  explicit PendingToken(TokenOutcome outcome);
  PendingToken(std::shared_ptr<TokenBroker> broker, std::string id, std::shared_ptr<ReplySlot> slot,
               Clock::time_point deadline);
  ~PendingToken();
  PendingToken(const PendingToken&) = delete;
  PendingToken& operator=(const PendingToken&) = delete;

  bool ready() const;
  Clock::time_point deadline() const { return deadline_; }
  void set_waker(std::function<void()> waker);
  // The answer; after the deadline (or when nothing came) the German Retryable error.
  TokenOutcome take();

 private:
  std::optional<TokenOutcome> immediate_;
  std::shared_ptr<TokenBroker> broker_;
  std::string id_;
  std::shared_ptr<ReplySlot> slot_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// The source of single-use credentials of one managed stream.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual std::unique_ptr<PendingToken> request_token(events::AudioSource source) = 0;
};

// The application's provider: the pre-fetched credential once, then the UI.
class AppTokenProvider final : public TokenProvider {
 public:
  AppTokenProvider(platform::App& app, std::string language, std::optional<app::Credential> prefetched,
                   std::string endpoint, Clock::duration reply_timeout = 8s);
  std::unique_ptr<PendingToken> request_token(events::AudioSource source) override;

 private:
  platform::App& app_;
  std::string language_;
  std::mutex mutex_;
  std::optional<app::Credential> prefetched_;
  std::string endpoint_;
  Clock::duration reply_timeout_;
};

realtime::StreamError managed_failure();  // Retryable with the German message

}  // namespace elevenlabs
