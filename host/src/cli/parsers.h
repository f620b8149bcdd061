#pragma once
// Output parsers of the tools that write JSON lines: Claude Code's stream-json events and
// Codex's JSON events. Both pick the answer text out as chunks without showing any text twice.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/text.h"

namespace cli {

// Failure text candidates: the first lines of a stream that were not JSON.
inline constexpr size_t kMaxNonJsonLines = 20;
// A failure text never grows past this (the size of the kept standard error tail), however
// long the tool's lines are.
inline constexpr size_t kMaxFailureText = 65536;

// The first lines of a stream that were not JSON, at most kMaxFailureText bytes in all.
struct NonJsonLines {
  std::vector<std::string> lines;
  size_t bytes = 0;
  void keep(std::string_view line);
  std::optional<std::string> joined() const;
};

// Chunks of answer text, separated by block, and whether any was produced.
struct BlockEmitter {
  BlockState blocks;
  bool emitted_text = false;
  void emit(std::vector<std::string>& out, std::string_view key, std::string_view text);
};

class ClaudeStreamParser final : public CliOutputParser {
 public:
  std::vector<std::string> line(std::string_view line) override;
  ParserFinish finish() override;

 private:
  NonJsonLines non_json_lines_;
  BlockEmitter out_;
  std::optional<std::string> current_message_id_;
  std::set<std::string, std::less<>> streamed_ids_;
  std::optional<std::string> failure_text_;
  std::optional<std::string> session_id_;
  bool saw_result_ = false;
  bool is_error_ = false;
};

class CodexEventParser final : public CliOutputParser {
 public:
  std::vector<std::string> line(std::string_view line) override;
  ParserFinish finish() override;

 private:
  void legacy(const nlohmann::json& msg, std::vector<std::string>& out);

  NonJsonLines non_json_lines_;
  BlockEmitter out_;
  std::optional<std::string> session_id_;
  bool completed_ = false;
  std::optional<std::string> turn_failure_;
  std::optional<std::string> last_error_;
  bool saw_deltas_ = false;
};

}  // namespace cli
