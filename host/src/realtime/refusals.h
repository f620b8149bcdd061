#pragma once
// How a provider's refusals read, in the same words for every provider: a connect that
// failed, an upgrade refused with an HTTP status, a close frame, and a key that cannot go
// into a header. The provider names itself and reads its own error bodies.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "realtime/machinery.h"
#include "realtime/websocket.h"
#include "util/json.h"

namespace realtime {

// A reason read from a provider's JSON error body, when it holds one.
using BodyReason = std::function<std::optional<std::string>(const sv::Json&)>;

// A refused upgrade by its status: 401 and 403 the key, 402 payment ("{provider}: payment
// required — {payment_hint}"), 408 and 429 busy, other 4xx the stream settings, anything else
// unavailable. The body adds ": {reason}", the reason found in its JSON or else its first 200
// characters; nothing when it is missing or blank.
StreamError http_refusal(std::string_view provider, uint16_t status, const std::optional<std::string>& body,
                         const BodyReason& reason, std::string_view payment_hint);

// A close frame's text by the kind its code means: Fatal "closed the stream", Auth "rejected
// the API key", Idle "closed an idle session", Retryable "closed the connection"; with the
// code and the trimmed reason.
StreamError close_refusal(std::string_view provider, StreamErrorKind kind, uint16_t code, std::string_view reason);

// A connect that did not reach an open stream; an HTTP refusal is read by `refused`.
StreamError connect_failure(std::string_view provider, const ConnectError& error,
                            const std::function<StreamError(uint16_t, const std::optional<std::string>&)>& refused);

// A key fit for a header: no control character but the tab. Otherwise the error is
// "The {provider} API key contains invalid characters".
bool fits_a_header(std::string_view text);
StreamError unfit_key(std::string_view provider);

}  // namespace realtime
