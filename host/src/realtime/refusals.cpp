/*
 * Turns a stream's connection failures into a StreamError: a kind plus a sentence that names the
 * provider. A failed connect enters through connect_failure, which hands an HTTP status to the
 * caller's `refused`, while a close frame goes to close_refusal with its kind already chosen. No
 * state is kept between calls.
 */
#include "realtime/refusals.h"

namespace realtime {

StreamError http_refusal(std::string_view provider, uint16_t status, const std::optional<std::string>& body,
                         const BodyReason& reason, std::string_view payment_hint) {
  std::string suffix;
  if (body) {
    std::string decoded = utf8_lossy(*body);
    std::string trimmed(trim_unicode(decoded));
    if (!trimmed.empty()) {
      std::optional<std::string> detail;
      // `reason` runs only on a body that parses. Plain text, and JSON in which it finds nothing,
      // both fall back to the raw text; only that fallback is cut to 200 characters.
      if (auto parsed = sv::parse_json(trimmed)) detail = reason(*parsed);
      suffix = ": " + (detail ? *detail : utf8_prefix(trimmed, 200));
    }
  }
  const std::string p(provider);
  const std::string code = std::to_string(status);
  if (status == 401 || status == 403)
    return {StreamErrorKind::Auth, p + " rejected the API key (HTTP " + code + suffix + ")"};
  if (status == 402)
    return {StreamErrorKind::Fatal,
            p + ": payment required \u2014 " + std::string(payment_hint) + " (HTTP 402" + suffix + ")"};
  // 402, 408 and 429 must be tested before the 4xx range below, which would turn a busy 429 into a
  // Fatal error.
  if (status == 408 || status == 429) return {StreamErrorKind::Retryable, p + " is busy (HTTP " + code + suffix + ")"};
  if (status >= 400 && status <= 499)
    return {StreamErrorKind::Fatal, p + " refused the stream settings (HTTP " + code + suffix + ")"};
  // Reached by 5xx and also by anything under 400.
  return {StreamErrorKind::Retryable, p + " is unavailable (HTTP " + code + suffix + ")"};
}

StreamError close_refusal(std::string_view provider, StreamErrorKind kind, uint16_t code, std::string_view reason) {
  auto trimmed = trim_unicode(reason);
  // Code 1008 with reason " bad " gives " (code 1008: bad)"; a blank reason gives " (code 1008)".
  const std::string tail = " (code " + std::to_string(code) + (trimmed.empty() ? "" : ": " + std::string(trimmed)) + ")";
  const char* what = "closed the connection";
  switch (kind) {
    case StreamErrorKind::Fatal: what = "closed the stream"; break;
    case StreamErrorKind::Auth: what = "rejected the API key"; break;
    case StreamErrorKind::Idle: what = "closed an idle session"; break;
    case StreamErrorKind::Retryable: break;
  }
  return {kind, std::string(provider) + " " + what + tail};
}

StreamError connect_failure(std::string_view provider, const ConnectError& error,
                            const std::function<StreamError(uint16_t, const std::optional<std::string>&)>& refused) {
  const std::string p(provider);
  switch (error.kind) {
    case ConnectError::Kind::Timeout: return {StreamErrorKind::Retryable, "Timed out connecting to " + p};
    case ConnectError::Kind::Http: return refused(error.status, error.body);
    case ConnectError::Kind::InvalidUrl: return {StreamErrorKind::Fatal, "Invalid " + p + " URL: " + error.text};
    case ConnectError::Kind::TlsSetup: return {StreamErrorKind::Fatal, error.text};
    case ConnectError::Kind::Connect: break;
  }
  return {StreamErrorKind::Retryable, "Couldn't connect to " + p + ": " + error.text};
}

bool fits_a_header(std::string_view text) {
  // Unsigned on purpose: where char is signed, UTF-8 bytes from 128 up would be negative and fail
  // the `c <= 8` test.
  for (unsigned char c : text)
    if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return false;
  return true;
}

StreamError unfit_key(std::string_view provider) {
  return {StreamErrorKind::Auth, "The " + std::string(provider) + " API key contains invalid characters"};
}

}  // namespace realtime
