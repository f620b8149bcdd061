/*
 * Reads the tools' line-by-line JSON output and turns it into text chunks plus a closing summary.
 * Each line passes through read_event, then a branch on its type either emits text through the
 * BlockEmitter or records session id, completion or failure. Lines must arrive in output order,
 * because later ones are judged by what was already streamed. finish is meant for the end of the
 * output, when the recorded facts are weighed against each other; lines that were not JSON serve
 * as failure text only when no proper ending was seen.
 */
#include "cli/parsers.h"

namespace cli {

namespace {

using nlohmann::json;

// A lasting null value that member can return by reference, which lets lookups be chained without
// checking each level.
const json kNull;

// The member `key` of an object, or JSON null.
const json& member(const json& value, const char* key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> opt(const std::string* s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::string_view or_empty(const std::string* s) { return s ? std::string_view(*s) : ""; }

// Parses one output line, trimmed. Blank: nullopt. Not JSON: kept as a failure text
// candidate, nullopt. JSON that is not an object: nullopt, not kept.
std::optional<json> read_event(std::string_view raw, NonJsonLines& non_json) {
  std::string_view trimmed = trim_unicode(raw);
  if (trimmed.empty()) return std::nullopt;
  // The last argument turns exceptions off, so bad input comes back as a discarded value.
  json value = json::parse(trimmed, nullptr, false);
  if (value.is_discarded()) {
    non_json.keep(trimmed);
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

// The start of UTF-8 text, at most `max` bytes, cut before a character, not inside one.
std::string_view utf8_head(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte cut off, and it exists because the text is longer than max. While
  // it is a continuation byte (bits 10xxxxxx), the cut moves back: a two-byte character with max 1
  // gives an empty result, not half a character.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string capped(std::string_view text) { return std::string(utf8_head(text, kMaxFailureText)); }

std::optional<std::string> capped(const std::string* text) {
  return text ? std::optional<std::string>(capped(*text)) : std::nullopt;
}

std::optional<std::string> join_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out;
  // The newline counts towards the limit too, so each line gets only the room still left, which
  // can be zero.
  for (size_t i = 0; i < lines.size() && out.size() < kMaxFailureText; ++i) {
    if (i) out += '\n';
    out += utf8_head(lines[i], kMaxFailureText - std::min(out.size(), kMaxFailureText));
  }
  return capped(out);
}

}  // namespace

void NonJsonLines::keep(std::string_view line) {
  // Limits both the number of lines and their total bytes. The first lines are kept and later ones
  // dropped, and the last one kept may be shortened to fit.
  if (lines.size() >= kMaxNonJsonLines || bytes >= kMaxFailureText) return;
  lines.emplace_back(utf8_head(line, kMaxFailureText - bytes));
  bytes += lines.back().size();
}

std::optional<std::string> NonJsonLines::joined() const { return join_lines(lines); }

void BlockEmitter::emit(std::vector<std::string>& out, std::string_view key, std::string_view text) {
  // The block text is tracked per key, and a chunk comes back only if there is something to send.
  // The flag therefore means that text really went out, not merely that an event arrived.
  if (auto chunk = append_block_text(blocks, key, text)) {
    out.push_back(std::move(*chunk));
    emitted_text = true;
  }
}

// ---- Claude Code ----------------------------------------------------------------------------

std::vector<std::string> ClaudeStreamParser::line(std::string_view raw) {
  std::vector<std::string> out;
  auto event = read_event(raw, non_json_lines_);
  if (!event) return out;
  const json& ev = *event;

  // Read from each event whatever its type, so the latest non-empty id wins.
  if (const std::string* sid = json_str_at(ev, {"session_id"}); sid && !sid->empty())
    session_id_ = *sid;
  const std::string* type = json_str_at(ev, {"type"});
  if (!type) return out;

  if (*type == "assistant") {
    const json& message = member(ev, "message");
    std::string_view id = or_empty(json_str_at(message, {"id"}));
    const std::string* model = json_str_at(message, {"model"});
    // A message whose deltas were streamed comes again as a whole; its id is in streamed_ids_, so
    // the repeat is skipped. Messages from the model "<synthetic>" are left out too.
    if ((model && *model == "<synthetic>") || streamed_ids_.count(id)) return out;
    const json& content = member(message, "content");
    if (!content.is_array()) return out;
    for (const json& element : content) {
      const std::string* etype = json_str_at(element, {"type"});
      if (!etype || *etype != "text") continue;
      out_.emit(out, id, or_empty(json_str_at(element, {"text"})));
    }
  } else if (*type == "stream_event") {
    const json& inner = member(ev, "event");
    const std::string* itype = json_str_at(inner, {"type"});
    if (!itype) return out;
    if (*itype == "content_block_delta") {
      const std::string* dtype = json_str_at(inner, {"delta", "type"});
      if (!dtype || *dtype != "text_delta") return out;
      // Deltas carry no message id of their own here, so they belong to the last message_start.
      // Before one is seen the key is empty, which equals the id used for an assistant message
      // without one.
      std::string key = current_message_id_.value_or("");
      streamed_ids_.insert(key);
      out_.emit(out, key, or_empty(json_str_at(inner, {"delta", "text"})));
    } else if (*itype == "message_start") {
      current_message_id_ = opt(json_str_at(inner, {"message", "id"}));
    }
  } else if (*type == "result") {
    saw_result_ = true;
    const json& is_error = member(ev, "is_error");
    const std::string* subtype = json_str_at(ev, {"subtype"});
    // Either sign is enough: a true is_error, or a subtype that begins with "error", such as
    // "error_x". A non-boolean is_error is ignored.
    bool failed = (is_error.is_boolean() && is_error.get<bool>()) ||
                  (subtype && subtype->rfind("error", 0) == 0);
    is_error_ = failed;
    const std::string* result_text = json_str_at(ev, {"result"});
    if (failed) {
      std::vector<std::string> errors;
      const json& list = member(ev, "errors");
      // Counts the bytes gathered so that a long error list stops early; join_lines then applies
      // the exact limit.
      size_t kept = 0;
      if (list.is_array())
        for (const json& e : list) {
          if (kept >= kMaxFailureText) break;
          if (!e.is_string()) continue;
          errors.push_back(capped(e.get_ref<const std::string&>()));
          kept += errors.back().size();
        }
      // The most specific source wins: the error list, then a non-blank result text, then a
      // sentence built from the subtype.
      if (!errors.empty())
        failure_text_ = join_lines(errors);
      else if (result_text && !is_blank(*result_text))
        failure_text_ = capped(*result_text);
      else
        failure_text_ = "Claude Code reported an error (" +
                        (subtype ? *subtype : std::string("unknown")) + ")";
    } else if (!out_.emitted_text && result_text) {
      // The result text is a fallback for runs that sent no text before; otherwise it would show
      // the answer twice.
      out_.emit(out, "result", *result_text);
    }
  }
  return out;
}

ParserFinish ClaudeStreamParser::finish() {
  ParserFinish f;
  f.failure_text = failure_text_;
  // Stray non-JSON lines explain a failure only if no result event came. After a result they are
  // mere noise.
  if (!f.failure_text && !saw_result_) f.failure_text = non_json_lines_.joined();
  f.session_id = session_id_;
  f.completed = saw_result_;
  f.failed = is_error_;
  f.emitted_text = out_.emitted_text;
  return f;
}

// ---- Codex ----------------------------------------------------------------------------------

void CodexEventParser::legacy(const json& msg, std::vector<std::string>& out) {
  // Handles events wrapped in "msg". Deltas and whole messages share the key "legacy", so they
  // count as one block.
  const std::string* type = json_str_at(msg, {"type"});
  if (!type) return;
  if (*type == "error" || *type == "stream_error") {
    // An error without a message clears the earlier one, because capped gives nullopt for a null
    // pointer.
    last_error_ = capped(json_str_at(msg, {"message"}));
  } else if (*type == "agent_message") {
    // Once deltas have been seen, the whole message would only repeat them.
    if (!saw_deltas_) out_.emit(out, "legacy", or_empty(json_str_at(msg, {"message"})));
  } else if (*type == "agent_message_delta") {
    saw_deltas_ = true;
    out_.emit(out, "legacy", or_empty(json_str_at(msg, {"delta"})));
  } else if (*type == "task_complete") {
    completed_ = true;
  }
}

std::vector<std::string> CodexEventParser::line(std::string_view raw) {
  std::vector<std::string> out;
  auto event = read_event(raw, non_json_lines_);
  if (!event) return out;
  const json& ev = *event;

  // The presence of "msg" alone selects the wrapped form, and the outer type is then not looked
  // at.
  if (auto it = ev.find("msg"); it != ev.end()) {
    legacy(*it, out);
    return out;
  }
  const std::string* type = json_str_at(ev, {"type"});
  if (!type) return out;
  if (*type == "error") {
    // Only remembered, not treated as the end: the turn may still complete, and finish then
    // ignores it.
    last_error_ = capped(json_str_at(ev, {"message"}));
  } else if (*type == "turn.failed") {
    const std::string* message = json_str_at(ev, {"error", "message"});
    turn_failure_ = message ? capped(*message) : std::string("Codex reported a failed turn");
  } else if (*type == "thread.started") {
    session_id_ = opt(json_str_at(ev, {"thread_id"}));
  } else if (*type == "item.completed") {
    const json& item = member(ev, "item");
    const std::string* itype = json_str_at(item, {"type"});
    if (!itype) return out;
    if (*itype == "agent_message")
      out_.emit(out, or_empty(json_str_at(item, {"id"})), or_empty(json_str_at(item, {"text"})));
    else if (*itype == "error")
      last_error_ = capped(json_str_at(item, {"message"}));
  } else if (*type == "turn.completed") {
    completed_ = true;
  }
  return out;
}

ParserFinish CodexEventParser::finish() {
  ParserFinish f;
  f.session_id = session_id_;
  f.emitted_text = out_.emitted_text;
  // A failed turn outranks everything else, even a completed one, and counts as completed because
  // the tool did report an ending. Without any ending, the last error is used, then the non-JSON
  // lines, and `completed` is not set.
  if (turn_failure_) {
    f.failure_text = turn_failure_;
    f.completed = true;
    f.failed = true;
  } else if (!completed_) {
    f.failure_text = last_error_ ? last_error_ : non_json_lines_.joined();
  } else {
    f.completed = true;
  }
  return f;
}

}  // namespace cli
