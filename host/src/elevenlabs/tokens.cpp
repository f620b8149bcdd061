/*
 * Obtains single-use credentials for managed streams and pairs each UI reply with the request
 * waiting for it. AppTokenProvider spends its pre-fetched credential first; after that it puts a
 * ReplySlot into the shared TokenBroker under a fresh id, emits the request and returns a
 * PendingToken. The reply comes in through the listener, is checked against the slot's endpoint
 * and completes the slot, which wakes the waiter. register_token_listener has to run first, or
 * such requests fail at once.
 */
#include "elevenlabs/tokens.h"

#include <chrono>

#include "app/hooks.h"
#include "elevenlabs/protocol.h"
#include "app/fsutil.h"

namespace elevenlabs {

using realtime::StreamError;
using realtime::StreamErrorKind;
using sv::Json;

StreamError managed_failure() { return {StreamErrorKind::Retryable, std::string(kManagedMessage)}; }

uint64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 would otherwise wrap to a huge unsigned time and make credentials look
  // expired.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool credential_usable(const app::Credential& c, const std::string& endpoint, uint64_t now_ms) {
  if (c.token.empty()) return false;
  if (!(now_ms < c.expires_at)) return false;
  if (c.url != endpoint) return false;
  return !c.model.empty();
}

std::optional<TokenResponse> read_token_response(const Json& payload) {
  const Json* value = &payload;
  Json parsed;
  // The payload may be the object or a string holding its JSON. parsed is declared outside the
  // branch because value points to it afterwards.
  if (payload.is_string()) {
    auto r = sv::parse_json(payload.get_ref<const std::string&>());
    if (!r) return std::nullopt;
    parsed = std::move(*r);
    value = &parsed;
  }
  if (!value->is_object()) return std::nullopt;
  TokenResponse out;
  auto id = value->find("requestId");
  if (id == value->end() || !id->is_string()) return std::nullopt;
  out.request_id = id->get<std::string>();
  auto cred = value->find("credential");
  if (cred != value->end() && !cred->is_null()) {
    auto c = app::read_credential(*cred);
    // A malformed credential voids the whole reply, so on_response leaves the request pending. A
    // null one counts as absent.
    if (!c) return std::nullopt;
    out.credential = std::move(*c);
  }
  auto code = value->find("errorCode");
  if (code != value->end() && !code->is_null()) {
    if (!code->is_string()) return std::nullopt;
    out.error_code = code->get<std::string>();
  }
  return out;
}

TokenOutcome validate_token_reply(const TokenResponse& reply, const std::string& endpoint, uint64_t now_ms) {
  // A usable credential wins even if an error code came with it. Only the two codes below are
  // Fatal; an expired credential without them ends as the Retryable managed failure.
  if (reply.credential && credential_usable(*reply.credential, endpoint, now_ms)) return *reply.credential;
  if (reply.error_code == "unauthorized") return StreamError{StreamErrorKind::Fatal, "unauthorized"};
  if (reply.error_code == "quota_exceeded") return StreamError{StreamErrorKind::Fatal, "quota_exceeded"};
  return managed_failure();
}

// ---- reply slot ---------------------------------------------------------------------------

void ReplySlot::complete(TokenOutcome outcome) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = std::move(outcome);
    wake = waker_;
  }
  // Called after unlocking, since a waker that calls ready or take would lock the same
  // non-recursive mutex.
  if (wake) wake();
}

std::optional<TokenOutcome> ReplySlot::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(value_);
  // Moving from an optional leaves it engaged, so without the reset ready would still report a
  // value.
  value_.reset();
  return out;
}

bool ReplySlot::ready() const {
  std::lock_guard lock(mutex_);
  return value_.has_value();
}

void ReplySlot::set_waker(std::function<void()> waker) {
  bool now;
  {
    std::lock_guard lock(mutex_);
    waker_ = waker;
    now = value_.has_value();
  }
  // Covers a reply that came before the waker was set, when complete had nothing to call.
  if (now && waker) waker();
}

// ---- broker ---------------------------------------------------------------------------------

void TokenBroker::insert(const std::string& id, std::shared_ptr<ReplySlot> slot) {
  // Declared outside the locked block so that a replaced slot, if this is its last owner, is
  // destroyed after the mutex is released.
  std::shared_ptr<ReplySlot> older;
  {
    std::lock_guard lock(mutex_);
    auto& entry = pending_[id];
    older = std::move(entry);
    entry = std::move(slot);
  }
}

std::shared_ptr<ReplySlot> TokenBroker::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  auto slot = std::move(it->second);
  pending_.erase(it);
  return slot;
}

size_t TokenBroker::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void TokenBroker::on_response(const Json& payload, const std::string& source_label) {
  // Requests go to "main" only, so only "main" may answer them.
  if (source_label != "main") return;
  auto reply = read_token_response(payload);
  if (!reply) return;
  // Removing before completing means a second reply with the same id finds no slot and is dropped,
  // as is one that comes after its PendingToken is gone.
  auto slot = remove(reply->request_id);
  if (!slot) return;
  slot->complete(validate_token_reply(*reply, slot->endpoint()));
}

// ---- pending request ------------------------------------------------------------------------

PendingToken::PendingToken(TokenOutcome outcome) : immediate_(std::move(outcome)) {}

PendingToken::PendingToken(std::shared_ptr<TokenBroker> broker, std::string id, std::shared_ptr<ReplySlot> slot,
                           Clock::time_point deadline)
    : broker_(std::move(broker)), id_(std::move(id)), slot_(std::move(slot)), deadline_(deadline) {}

PendingToken::~PendingToken() {
  // on_response may still hold the slot after this object is gone, so the waker is taken out of it
  // first.
  if (slot_) slot_->set_waker(nullptr);
  if (broker_) broker_->remove(id_);
}

bool PendingToken::ready() const { return immediate_.has_value() || (slot_ && slot_->ready()); }

void PendingToken::set_waker(std::function<void()> waker) {
  if (immediate_) {
    if (waker) waker();
    return;
  }
  if (slot_) slot_->set_waker(std::move(waker));
}

// Neither waits nor checks the deadline: the caller decides when to call, using ready and
// deadline. Without an answer it withdraws the request, so a late reply is dropped.
TokenOutcome PendingToken::take() {
  if (immediate_) {
    auto out = std::move(*immediate_);
    immediate_.reset();
    return out;
  }
  std::optional<TokenOutcome> got;
  if (slot_) got = slot_->take();
  if (broker_) broker_->remove(id_);
  if (got) return std::move(*got);
  return managed_failure();
}

// ---- provider -------------------------------------------------------------------------------

AppTokenProvider::AppTokenProvider(platform::App& app, std::string language, std::optional<app::Credential> prefetched,
                                   std::string endpoint, Clock::duration reply_timeout)
    : app_(app),
      language_(std::move(language)),
      prefetched_(std::move(prefetched)),
      endpoint_(std::move(endpoint)),
      reply_timeout_(reply_timeout) {}

std::unique_ptr<PendingToken> AppTokenProvider::request_token(events::AudioSource source) {
  std::optional<app::Credential> held;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so the pre-fetched credential is handed out at most once and the next
    // connect has to ask the UI.
    held = std::move(prefetched_);
    prefetched_.reset();
  }
  if (held && credential_usable(*held, endpoint_, unix_now_ms())) return std::make_unique<PendingToken>(std::move(*held));
  if (held) realtime::wipe_string(held->token);

  auto broker = app_.try_state<TokenBroker>();
  if (!broker) return std::make_unique<PendingToken>(managed_failure());
  std::string id = fsutil::uuid_v4();
  auto slot = std::make_shared<ReplySlot>(endpoint_);
  // Registered before the emission, because the reply is delivered on another thread and may come
  // before emit_to returns.
  broker->insert(id, slot);
  // The guard exists before the emission, so every path below removes the entry.
  auto pending = std::make_unique<PendingToken>(broker, id, slot, Clock::now() + reply_timeout_);
  Json request = Json::object();
  request["requestId"] = id;
  request["source"] = events::to_string(source);
  request["language"] = language_;
  auto emitted = app_.emit_to("main", kTokenRequestEvent, request);
  if (!emitted) return std::make_unique<PendingToken>(managed_failure());
  return pending;
}

}  // namespace elevenlabs

namespace realtime {

// The listener and the application state share one broker; request_token finds it through
// try_state.
uint64_t register_token_listener(platform::App& app) {
  auto broker = std::make_shared<elevenlabs::TokenBroker>();
  app.manage<elevenlabs::TokenBroker>(broker);
  return app.listen(elevenlabs::kTokenResponseEvent,
                    [broker](const sv::Json& payload, const std::string& source_label) {
                      broker->on_response(payload, source_label);
                    });
}

}  // namespace realtime
