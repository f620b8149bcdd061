// Output decoding, escape filtering, line cutting, blocks, versions and the two JSON parsers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/parsers.h"
#include "cli/text.h"

using namespace cli;

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character that the decoder puts in place of invalid
// input.
const std::string kFffd = "\xEF\xBF\xBD";

// Binary mode keeps carriage returns and line feeds exactly as stored. A file that can't be opened
// gives an empty string, so a wrong path shows up as failed chunk comparisons in the calling test.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(CLI_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one run of feed() leaves behind for the checks. Without a parser, finish keeps its default
// value.
struct Fed {
  std::vector<std::string> chunks;
  ParserFinish finish;
  bool plain_emitted = false;
  uint64_t bytes_examined = 0;  // by the line-feed search
  uint64_t dropped_lines = 0;   // cut at the line limit
};

// Feeds output through the decoder and split_output_lines in reads of `step` bytes.
Fed feed(const std::string& bytes, CliOutputParser* parser, size_t step = 7) {
  Fed fed;
  Utf8StreamDecoder decoder;
  // The decoder, line buffer and filter state live outside the loop because a read may end inside
  // a character, a line or an escape sequence, and the next read has to carry on from there.
  LineBuffer buffer;
  FilterState filter = 0;
  ChunkSink sink = [&](std::string c) { fed.chunks.push_back(std::move(c)); };
  for (size_t i = 0; i < bytes.size(); i += step)
    split_output_lines(sink, filter, decoder.decode(bytes.substr(i, step)), parser, buffer,
                       fed.plain_emitted, false);
  // The last call passes true for the end of output: the decoder gives up an incomplete character
  // and an unterminated last line reaches the parser. It has to come before parser->finish(), or
  // that line would be missing from the result. Empty output skips the loop and makes only this
  // call.
  split_output_lines(sink, filter, decoder.finish(), parser, buffer, fed.plain_emitted, true);
  fed.bytes_examined = buffer.bytes_examined;
  fed.dropped_lines = buffer.dropped_lines;
  if (parser) fed.finish = parser->finish();
  return fed;
}

using Chunks = std::vector<std::string>;

}  // namespace

TEST(CliText, DecoderKeepsIncompleteCharactersAndReplacesInvalidOnes) {
  Utf8StreamDecoder d;
  // 0xC3 opens a two-byte character, so nothing comes out until 0xA9 completes it as é.
  EXPECT_EQ(d.decode("\xC3"), "");
  EXPECT_EQ(d.pending(), 1u);
  EXPECT_EQ(d.decode("\xA9"), "\xC3\xA9");

  // 0xFF can't occur in UTF-8, so it is replaced at once instead of being held back for more
  // input.
  EXPECT_EQ(d.decode("\xFFok"), kFffd + "ok");
  // An incomplete character after an invalid byte is replaced at once, nothing is kept.
  EXPECT_EQ(d.decode("ok\xFF\xC3"), "ok" + kFffd + kFffd);
  EXPECT_EQ(d.pending(), 0u);

  // These are three of the four bytes of one character. At the end they become a single
  // replacement, not three, and a second finish() has nothing left to return.
  EXPECT_EQ(d.decode("a\xF0\x9F\x98"), "a");
  EXPECT_EQ(d.pending(), 3u);
  EXPECT_EQ(d.finish(), kFffd);
  EXPECT_EQ(d.finish(), "");

  // Surrogates and overlong forms can never become valid.
  EXPECT_EQ(d.decode("\xED\xA0"), kFffd + kFffd);
  // Each byte gets its own replacement: 0xC0 never starts a valid character, and 0xAF is then a
  // continuation byte with nothing before it.
  EXPECT_EQ(d.decode("\xC0\xAF"), kFffd + kFffd);
}

// Carriage returns and control characters such as 0x01 and 0x7F are dropped, while tab and line
// feed stay. Some literals are written in two pieces because a hex escape takes in every hex digit
// after it: "\x9B2" would be read as one escape.
TEST(CliText, EscapeFilter) {
  struct Case {
    std::vector<std::string> reads;
    std::string expected;
  } cases[] = {
      {{"\x1b[1mBold\x1b[0m\r\n"}, "Bold\n"},
      {{"a\x1b[3", "1mred"}, "ared"},                      // split across reads
      {{"\x1b]0;title\x07text"}, "text"},                   // OSC ended by BEL
      {{"\x1b]0;ti", "tle\x1b\\text"}, "text"},             // OSC ended by ESC backslash
      {{"\x1b(B"}, "B"},                                    // one character after ESC only
      {{"tab\there\x01\x7f"}, "tab\there"},
      {{"\xC2\x9B" "2Jclear \xC2\x85" "c1"}, "clear c1"},   // 8-bit CSI and NEL
      {{"caf\xC3\xA9 \xE2\x82\xAC"}, "caf\xC3\xA9 \xE2\x82\xAC"},
      {{"\x1b[2J\r\r"}, ""},
  };
  for (const auto& c : cases) {
    // The state starts at 0 for each case and is then carried through its reads, so "a\x1b[3"
    // followed by "1mred" still loses the whole sequence.
    FilterState state = 0;
    std::string out;
    for (const auto& r : c.reads) out += strip_terminal_escapes(state, r);
    EXPECT_EQ(out, c.expected) << c.reads[0];
  }
}

TEST(CliText, PlainOutputIsForwardedPerReadWithTheFilterCarried) {
  // Reads of four bytes put "\x1b[31" alone in the first one. It filters down to nothing, and the
  // loop below checks that no empty chunk is sent for it.
  Fed fed = feed("\x1b[31mred\x1b[0m and more\n", nullptr, 4);
  std::string joined;
  for (const auto& c : fed.chunks) {
    EXPECT_FALSE(c.empty());
    joined += c;
  }
  EXPECT_EQ(joined, "red and more\n");
  // More than one chunk shows that, without a parser, text is passed on as it is read and not held
  // until its line feed.
  EXPECT_GT(fed.chunks.size(), 1u);
  EXPECT_TRUE(fed.plain_emitted);

  // The second sequence is split right after its escape byte. Output that is filtered away
  // completely must not count as emitted.
  Fed only_escapes = feed("\x1b[0m\r\x1b[2K", nullptr, 3);
  EXPECT_TRUE(only_escapes.chunks.empty());
  EXPECT_FALSE(only_escapes.plain_emitted);
}

namespace {
// Records the lines a parser is handed.
struct LineRecorder : CliOutputParser {
  std::vector<std::string> lines;
  std::vector<std::string> line(std::string_view l) override {
    // The view doesn't own its characters, so the line is copied to outlast this call.
    lines.emplace_back(l);
    return {};
  }
  ParserFinish finish() override { return {}; }
};
}  // namespace

TEST(CliText, ParsedOutputIsCutAtLineFeeds) {
  LineRecorder rec;
  // With reads of two bytes, "\r" and "\n" of the first line arrive separately. Lines keep their
  // endings, and "last" is handed over only by the closing call.
  feed("one\r\ntwo\nlast", &rec, 2);
  EXPECT_EQ(rec.lines, (Chunks{"one\r\n", "two\n", "last"}));

  LineRecorder blank;
  // An unterminated rest of nothing but spaces is not handed to the parser.
  feed("one\n   ", &blank, 100);
  EXPECT_EQ(blank.lines, (Chunks{"one\n"}));
}

TEST(CliText, LongLinesAreSearchedOnce) {
  // A 3 MB answer in one stream-json line, read in the run's 16 KiB blocks: one chunk, and
  // the line-feed search looks at each byte once instead of again on every read.
  auto answer_line = [](size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += "megabytes of one answer line ";
    // The text holds no quotes or backslashes, so it can stand in the JSON string unescaped. It is
    // made of whole phrases and may run slightly past the requested size.
    return std::pair{text, R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" +
                               text + "\"}}}\n"};
  };
  auto [text, line] = answer_line(3u << 20);
  std::string out = line + line.substr(0, 100000);  // then an unterminated rest
  ClaudeStreamParser p;
  Fed fed = feed(out, &p, 16384);
  // The unterminated rest is cut-off JSON and adds no chunk, yet its bytes count as examined
  // below.
  ASSERT_EQ(fed.chunks.size(), 1u);
  EXPECT_EQ(fed.chunks[0], text);
  EXPECT_EQ(fed.bytes_examined, out.size());
  EXPECT_EQ(fed.dropped_lines, 0u);

  // A 20 MB line is cut at 4 MiB (what is left of it is no JSON: no chunk); the next line
  // comes through.
  auto [big_text, big_line] = answer_line(20u << 20);
  ClaudeStreamParser q;
  Fed cut = feed(big_line + line, &q, 16384);
  ASSERT_EQ(cut.chunks.size(), 1u);
  EXPECT_EQ(cut.chunks[0], text);
  // The line is about five times the limit but counts as one dropped line.
  EXPECT_EQ(cut.dropped_lines, 1u);

  // Lines split anywhere still come out whole, with the search resumed inside the buffer.
  for (size_t step : {1, 2, 3, 5, 64}) {
    LineRecorder rec;
    Fed small = feed("a\nbc\n\ndef\r\nghij", &rec, step);
    EXPECT_EQ(rec.lines, (Chunks{"a\n", "bc\n", "\n", "def\r\n", "ghij"})) << step;
    // The lines have 2, 3, 1, 5 and 4 bytes, 15 together.
    EXPECT_EQ(small.bytes_examined, 15u) << step;  // each byte once
  }
}

TEST(CliText, BlocksAreSetOffOnlyBetweenKeys) {
  BlockState s;
  // The first text gets no separator, although its key is new.
  EXPECT_EQ(append_block_text(s, "a", "x"), "x");
  // Empty text yields no value at all, so there is nothing to send.
  EXPECT_EQ(append_block_text(s, "a", ""), std::nullopt);
  EXPECT_EQ(append_block_text(s, "a", "y"), "y");
  EXPECT_EQ(append_block_text(s, "b", "z"), "\n\nz");
  // Keys are compared with case, so "B" after "b" starts another block.
  EXPECT_EQ(append_block_text(s, "B", "w"), "\n\nw");
}

TEST(CliText, JsonStrAt) {
  auto j = nlohmann::json::parse(R"({"a":{"b":"x","n":1},"s":"t"})");
  ASSERT_NE(json_str_at(j, {"a", "b"}), nullptr);
  EXPECT_EQ(*json_str_at(j, {"a", "b"}), "x");
  EXPECT_EQ(*json_str_at(j, {"s"}), "t");
  // A value that isn't a string gives null, as does a path that leads on through a string or names
  // a missing key.
  EXPECT_EQ(json_str_at(j, {"a", "n"}), nullptr);
  EXPECT_EQ(json_str_at(j, {"s", "x"}), nullptr);
  EXPECT_EQ(json_str_at(j, {"missing"}), nullptr);
}

TEST(CliText, TrimUnicode) {
  // The ends hold U+3000, U+00A0 and U+2028 besides ASCII white space. The space between x and y
  // stays.
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 \t x y\xC2\xA0\n\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE2\x80\x8A"), "");
  EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");  // é is not white space
}

// A version needs at least two numeric parts, so "v10" and "1.x" give none. Leading v's, brackets
// and a closing full stop are stripped, but "version:1.2.3" has no space before the number and
// doesn't match.
TEST(CliText, ParseVersion) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"tool v1.2.3", "1.2.3"},
      {"Version: 0.12.3.", "0.12.3"},
      {"build (2.0.14)", "2.0.14"},
      {"release 1.2.3-beta.4, stable", "1.2.3-beta.4"},
      {"VV2.0", "2.0"},
      {"2024.10", "2024.10"},
      {"v10", std::nullopt},
      {"1.x", std::nullopt},
      {"version:1.2.3", std::nullopt},
      {"no version here\r\nclaude 2.1.0 (Claude Code)\r\n", "2.1.0"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

// ---- Claude Code ------------------------------------------------------------------------------

TEST(CliClaudeParser, FixtureStreams) {
  struct Case {
    const char* file;
    Chunks chunks;
    std::optional<std::string> session;
    bool completed;
  } cases[] = {
      {"claude_partial.jsonl", {"Hel", "lo", "\n\nWorld"}, "s-1", true},
      {"claude_whole.jsonl", {"One", "Two", "\n\nThree"}, "from-user-event", true},
      {"claude_no_start.jsonl", {"x", "\n\nshown"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ClaudeStreamParser p;
    Fed fed = feed(fixture(c.file), &p, 13);
    EXPECT_EQ(fed.chunks, c.chunks) << c.file;
    EXPECT_EQ(fed.finish.session_id, c.session) << c.file;
    // Completion and failure are separate: the stream without completion is still not marked
    // failed and has no failure text.
    EXPECT_EQ(fed.finish.completed, c.completed) << c.file;
    EXPECT_FALSE(fed.finish.failed) << c.file;
    EXPECT_EQ(fed.finish.failure_text, std::nullopt) << c.file;
    EXPECT_TRUE(fed.finish.emitted_text) << c.file;
  }
}

// The failure text comes from the error list first, skipping entries that aren't strings, then
// from a result that isn't blank, then from a general message with the subtype or "unknown". A
// successful result becomes a chunk only if no text was shown before, so "hidden" stays out.
TEST(CliClaudeParser, Results) {
  struct Case {
    const char* lines;
    Chunks chunks;
    std::optional<std::string> failure;
    bool failed;
  } cases[] = {
      {R"({"type":"result","is_error":false,"result":"final"})", {"final"}, std::nullopt, false},
      {R"({"type":"result","subtype":"error_max_turns","result":"  "})", {},
       "Claude Code reported an error (error_max_turns)", true},
      {R"({"type":"result","subtype":"success_but_error","result":"ok"})", {"ok"}, std::nullopt, false},
      {R"({"type":"result","is_error":true,"errors":["one",2,"two"],"result":"x"})", {}, "one\ntwo", true},
      {R"({"type":"result","is_error":true})", {}, "Claude Code reported an error (unknown)", true},
      {R"({"type":"result","is_error":true,"result":" text "})", {}, " text ", true},
      {"{\"type\":\"assistant\",\"message\":{\"id\":\"a\",\"content\":[{\"type\":\"text\",\"text\":\"shown\"}]}}\n"
       R"({"type":"result","is_error":false,"result":"hidden"})",
       {"shown"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ClaudeStreamParser p;
    Fed fed = feed(c.lines, &p);
    EXPECT_EQ(fed.chunks, c.chunks) << c.lines;
    EXPECT_EQ(fed.finish.failure_text, c.failure) << c.lines;
    EXPECT_EQ(fed.finish.failed, c.failed) << c.lines;
    // A failed result still completes the run.
    EXPECT_TRUE(fed.finish.completed) << c.lines;
  }
}

TEST(CliClaudeParser, NonJsonLinesBecomeTheFailureTextOnlyWithoutAResult) {
  std::string out;
  for (int i = 1; i <= 25; ++i) out += "  line " + std::to_string(i) + " \n";
  ClaudeStreamParser p;
  Fed fed = feed(out, &p);
  std::string expected;
  // Only the first 20 of the 25 lines are kept, each trimmed and joined without a trailing line
  // feed.
  for (int i = 1; i <= 20; ++i) expected += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(fed.finish.failure_text, expected);
  EXPECT_FALSE(fed.finish.completed);

  ClaudeStreamParser with_result;
  Fed ok = feed("oops\n{\"type\":\"result\",\"result\":\"r\"}\n", &with_result);
  EXPECT_EQ(ok.finish.failure_text, std::nullopt);
}

TEST(CliParsers, FailureTextsAreCapped) {
  // However much a tool writes, the failure text a run keeps (and sends in its done event)
  // stays within 64 KiB, cut before a character, never inside one.
  const std::string huge(3u << 20, 'x');
  // In a text of two-byte characters, a cut at an odd offset would split one.
  const std::string wide = [] {
    std::string s;
    while (s.size() < (1u << 20)) s += "\xC3\xA9";
    return s;
  }();
  auto lines = [](const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\n";
    return out;
  };
  // The 3 MiB text stays below the 4 MiB line limit even inside its JSON, so these lines reach the
  // parser whole and the failure text cap is what shortens them.
  struct Case {
    const char* name;
    bool codex;
    std::string output;
    std::string starts;
  } cases[] = {
      {"claude: long non-JSON lines", false, lines(huge, 25), "xxx"},
      {"claude: two-byte characters", false, lines(wide, 3), "\xC3\xA9"},
      {"claude: error list", false,
       R"({"type":"result","is_error":true,"errors":[")" + huge + R"(","and another"]})" "\n", "xxx"},
      {"claude: error result", false, R"({"type":"result","subtype":"error_x","result":")" + huge + "\"}\n", "xxx"},
      {"codex: failed turn", true, R"({"type":"turn.failed","error":{"message":")" + huge + "\"}}\n", "xxx"},
      {"codex: error event", true, R"({"type":"error","message":")" + wide + "\"}\n", "\xC3\xA9"},
      {"codex: long non-JSON lines", true, lines(huge, 3), "xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeStreamParser claude;
    CodexEventParser codex;
    // The cast gives both branches a common type, since pointers to the two parser classes don't
    // convert to each other.
    CliOutputParser* parser = c.codex ? static_cast<CliOutputParser*>(&codex) : &claude;
    Fed fed = feed(c.output, parser, 16384);
    ASSERT_TRUE(fed.finish.failure_text);
    const std::string& text = *fed.finish.failure_text;
    EXPECT_LE(text.size(), kMaxFailureText);
    // A UTF-8 character has at most four bytes, so stopping before one that doesn't fit loses at
    // most three.
    EXPECT_GE(text.size(), kMaxFailureText - 3);
    EXPECT_EQ(text.substr(0, c.starts.size()), c.starts);
    // Decoding changes nothing only if the text is valid UTF-8, which proves that no character was
    // cut in half.
    EXPECT_EQ(utf8_lossy(text), text);
  }
}

// ---- Codex --------------------------------------------------------------------------------------

TEST(CliCodexParser, FixtureStreams) {
  {
    CodexEventParser p;
    Fed fed = feed(fixture("codex_new.jsonl"), &p, 11);
    EXPECT_EQ(fed.chunks, (Chunks{"A", "\n\nB"}));
    EXPECT_EQ(fed.finish.session_id, "t1");
    EXPECT_TRUE(fed.finish.completed);
    EXPECT_FALSE(fed.finish.failed);
    EXPECT_EQ(fed.finish.failure_text, std::nullopt);
  }
  {
    CodexEventParser p;
    Fed fed = feed(fixture("codex_legacy.jsonl"), &p, 5);
    EXPECT_EQ(fed.chunks, (Chunks{"Hel", "lo"}));
    EXPECT_TRUE(fed.finish.completed);
    EXPECT_FALSE(fed.finish.failed);
  }
}

// A failed turn stays failed even if a completed one follows. An error event alone neither
// completes nor fails the run; its message is kept as failure text, and a completed turn
// afterwards clears it. Valid JSON that isn't an object, such as [1], is ignored and not taken for
// a stray line.
TEST(CliCodexParser, Failures) {
  struct Case {
    const char* lines;
    std::optional<std::string> failure;
    bool completed, failed;
  } cases[] = {
      {R"({"type":"turn.failed"})" "\n" R"({"type":"turn.completed"})", "Codex reported a failed turn", true, true},
      {R"({"type":"turn.failed","error":{"message":"quota"}})", "quota", true, true},
      {R"({"type":"error","message":"boom"})", "boom", false, false},
      {"not json\n" R"({"type":"error","message":"boom"})" "\n" R"({"type":"error"})", "not json", false, false},
      {R"({"type":"error","message":"boom"})" "\n" R"({"type":"turn.completed"})", std::nullopt, true, false},
      {R"({"msg":{"type":"stream_error","message":"legacy"}})", "legacy", false, false},
      {R"({"type":"item.completed","item":{"type":"error","message":"item err"}})", "item err", false, false},
      {"[1]\n\"text\"\n", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    CodexEventParser p;
    Fed fed = feed(c.lines, &p);
    // Error messages are reported through the failure text and never appear as answer chunks.
    EXPECT_TRUE(fed.chunks.empty()) << c.lines;
    EXPECT_EQ(fed.finish.failure_text, c.failure) << c.lines;
    EXPECT_EQ(fed.finish.completed, c.completed) << c.lines;
    EXPECT_EQ(fed.finish.failed, c.failed) << c.lines;
  }
}

TEST(CliCodexParser, LegacyWholeMessageWithoutDeltasAndOddItems) {
  CodexEventParser p;
  // A whole message is emitted when no deltas came before it. The command item is skipped despite
  // its text, and so is the agent message whose text is a number.
  Fed fed = feed(R"({"msg":{"type":"agent_message","message":"whole"}})" "\n"
                 R"({"type":"item.completed","item":{"type":"command_execution","text":"ls"}})" "\n"
                 R"({"type":"item.completed","item":{"type":"agent_message","text":7}})" "\n"
                 R"({"type":"thread.started","thread_id":""})" "\n",
                 &p);
  EXPECT_EQ(fed.chunks, (Chunks{"whole"}));
  // An empty thread id is kept as an empty string, which differs from having no session id.
  EXPECT_EQ(fed.finish.session_id, "");
}
