// Tool runs with fake tools: command lines and environment through a recorder, outcomes,
// cancellation, time limit, draining, large outputs and start failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/mod.h"
#include "cli/tools.h"
#include "util/base64.h"

using namespace cli_test;
using app::CliTool;
using Args = std::vector<std::string>;

namespace {

const std::string kPngB64 = sv::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8));

// Sets an environment variable of the host for one test.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
  // Removes the variable instead of putting back an earlier value, so this suits only variables
  // that the test process does not need afterwards.
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// Changes the host's working folder for one test.
struct ScopedCwd {
  // Initialized before the constructor body runs, so it holds the folder from before the change.
  fs::path saved = fs::current_path();
  explicit ScopedCwd(const fs::path& dir) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(saved); }
};

}  // namespace

TEST(CliCommandLines, ToolsFoundThroughRelativeSearchFoldersStart) {
  // The run starts the tool in its workspace, so a path relative to the host's working
  // folder would name nothing there.
  struct Case {
    // The three cases name the same bin folder from the root, from inside it and from a sibling
    // folder.
    const char* cwd;  // below the tools' root
    const char* search;
  } cases[] = {{"", "bin:/usr/bin:/bin"}, {"bin", ".:/usr/bin"}, {"ws", "../bin:/usr/bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    Tools tools;
    // The recorder notes its arguments, standard input, working folder and environment in files
    // beside the script, and plays back a ".out" file as its output.
    auto claude = tools.add("claude", kRecorder);
    write_text(claude.string() + ".out", "{\"type\":\"result\",\"result\":\"ok\"}\n");
    tools.search = c.search;
    // Declared after `tools` and therefore destroyed first, so the process has left the temporary
    // folders before they go.
    ScopedCwd cwd(tools.root / c.cwd);
    auto info = cli::detect_cli_tool(CliTool::ClaudeCode, tools.search_path(), std::chrono::seconds(5));
    EXPECT_TRUE(info.installed);
    ASSERT_TRUE(info.path);
    // The reported path may still contain "." or "..", so both sides are normalized before they
    // are compared.
    EXPECT_EQ(fs::path(*info.path).lexically_normal(), claude.lexically_normal());
    auto res = run_tool(tools, request(CliTool::ClaudeCode, "the prompt"));
    EXPECT_TRUE(res.done.ok) << res.done.error.value_or("");
    EXPECT_EQ(read_text(claude.string() + ".stdin"), "the prompt");
    // The tool runs in the workspace and not in the folder that the search path was relative to.
    EXPECT_EQ(read_text(claude.string() + ".cwd"), tools.workspace.string() + "\n");
  }
}

TEST(CliCommandLines, ClaudeCode) {
  Tools tools;
  auto claude = tools.add("claude", kRecorder);
  write_text(claude.string() + ".out", "{\"type\":\"result\",\"result\":\"ok\"}\n");
  // One variable the run has to remove, one with a similar name it has to keep, and one it has to
  // overwrite.
  ScopedEnv agent("CLAUDE_CODE_ENTRYPOINT", "cli"), kept("CLAUDE_CODE", "1"), color("FORCE_COLOR", "3");

  // Blank help: every help-guarded flag, no snapshot flag; model trimmed, blank session skipped.
  auto r = request(CliTool::ClaudeCode, "the prompt");
  r.model = " my-model ";
  r.session_id = "  ";
  auto res = run_tool(tools, r);
  EXPECT_TRUE(res.done.ok) << res.done.error.value_or("");
  // The empty string after --tools is an argument of its own and must reach the tool as one.
  EXPECT_EQ(recorded_args(claude), (Args{"-p", "--output-format", "stream-json", "--verbose",
                                         "--include-partial-messages", "--model", "my-model", "--tools", ""}));
  EXPECT_EQ(read_text(claude.string() + ".stdin"), "the prompt");
  EXPECT_EQ(read_text(claude.string() + ".cwd"), tools.workspace.string() + "\n");
  auto env = recorded_env(claude.string() + ".env");
  // The tool gets the complete search path, so that it can find its own helper programs in the
  // same folders.
  EXPECT_EQ(env["PATH"], tools.search_path());
  EXPECT_EQ(env["NO_COLOR"], "1");
  EXPECT_EQ(env["FORCE_COLOR"], "0");
  EXPECT_EQ(env.count("CLAUDE_CODE_ENTRYPOINT"), 0u);
  EXPECT_EQ(env["CLAUDE_CODE"], "1");
  // The help probe keeps the agent variables and the host's FORCE_COLOR.
  auto help_env = recorded_env(claude.string() + ".help-env");
  EXPECT_EQ(help_env["CLAUDE_CODE_ENTRYPOINT"], "cli");
  EXPECT_EQ(help_env["FORCE_COLOR"], "3");
  EXPECT_EQ(help_env["NO_COLOR"], "1");

  // A help text without the optional flags; system prompt and session sent untrimmed; images.
  write_text(claude.string() + ".help", "Usage: claude [options]\n  --system-prompt-snapshot <mode>\n");
  // The blank help of the first run is not cached, so the new help text takes effect here. It
  // names neither --include-partial-messages nor --tools, and both disappear from the arguments.
  r = request(CliTool::ClaudeCode, "look");
  r.system_prompt = "  be brief ";
  r.session_id = " s1 ";
  // Bare base64 and a data URL are both accepted for images.
  r.images = std::vector<std::string>{kPngB64, "data:image/png;base64," + kPngB64};
  res = run_tool(tools, r);
  // The folder holding this run's images. It lies outside what the prompt names, so it is passed
  // with --add-dir and each file is listed by its full path.
  std::string t = tools.temp.string();
  EXPECT_EQ(recorded_args(claude),
            (Args{"-p", "--output-format", "stream-json", "--verbose", "--resume", " s1 ", "--append-system-prompt",
                  "  be brief ", "--system-prompt-snapshot", "off", "--add-dir", t, "--allowedTools", "Read"}));
  EXPECT_EQ(read_text(claude.string() + ".stdin"),
            "look\n\n[Attached image file(s) \xE2\x80\x94 view each with the Read tool before answering]\n- " + t +
                "/image-1.png\n- " + t + "/image-2.png\n");
}

TEST(CliCommandLines, GeminiQwenAndCodex) {
  Tools tools;
  auto gemini = tools.add("gemini", kRecorder);
  auto r = request(CliTool::GeminiCli, "q");
  // No separate flag carries the system prompt for this tool, so it is trimmed and merged into the
  // prompt on standard input.
  r.system_prompt = " sys ";
  r.images = std::vector<std::string>{kPngB64};
  auto res = run_tool(tools, r);
  EXPECT_TRUE(res.done.ok);
  EXPECT_EQ(recorded_args(gemini), Args{});
  // Images are named relative to the workspace, which is the tool's working folder, each behind an
  // "@".
  EXPECT_EQ(read_text(gemini.string() + ".stdin"),
            "<instructions>\nsys\n</instructions>\n\nq\n\nAttached images: @.lumeray-tmp/r1/image-1.png\n");

  auto qwen = tools.add("qwen", kRecorder);
  r = request(CliTool::QwenCode, "q");
  r.model = "qwen3";
  // A blank system prompt adds no instructions block, so standard input is the bare prompt.
  r.system_prompt = "   ";
  run_tool(tools, r);
  EXPECT_EQ(recorded_args(qwen), (Args{"-m", "qwen3"}));
  EXPECT_EQ(read_text(qwen.string() + ".stdin"), "q");

  auto codex = tools.add("codex", kRecorder);
  // The help lists four flags but not --json, so the run cannot ask for JSON events.
  write_text(codex.string() + ".help", "--skip-git-repo-check --sandbox --color --ephemeral\n");
  write_text(codex.string() + ".out", "plain answer\n");
  r = request(CliTool::Codex, "q");
  r.model = "o4";
  r.images = std::vector<std::string>{kPngB64};
  res = run_tool(tools, r);
  // The flags found in the help are passed, and the image goes in as a file argument instead of a
  // note in the prompt.
  EXPECT_EQ(recorded_args(codex), (Args{"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--color", "never",
                                        "--ephemeral", "-m", "o4", "-i", tools.temp.string() + "/image-1.png"}));
  EXPECT_EQ(res.text(), "plain answer\n");  // without --json the output is plain
  EXPECT_TRUE(res.done.ok);
}

TEST(CliCommandLines, CustomTool) {
  Tools tools;
  auto mine = tools.add("my-tool", kRecorder);
  // The {{MODEL}} inside the prompt is filled too, because the model is inserted after the prompt.
  auto r = request(CliTool::Custom, "P {{MODEL}}");
  r.command = " my-tool ";
  // With {{PROMPT}} among the arguments the prompt travels there. No argument has a place for the
  // system prompt, so it is merged in front.
  r.args = Args{"--ask", "{{PROMPT}}"};
  r.model = "m";
  r.system_prompt = "S";
  run_tool(tools, r);
  EXPECT_EQ(recorded_args(mine), (Args{"--ask", "<instructions>\nS\n</instructions>\n\nP m"}));
  EXPECT_EQ(read_text(mine.string() + ".stdin"), "");  // the null device

  r = request(CliTool::Custom, "P");
  r.command = mine.string();
  // The system prompt has its own placeholder and is not repeated in the prompt. The prompt itself
  // is in no argument, so it goes to standard input along with the image note.
  r.args = Args{"--system", "{{SYSTEM_PROMPT}}", "-"};
  r.system_prompt = "S";
  r.images = std::vector<std::string>{kPngB64};
  run_tool(tools, r);
  EXPECT_EQ(recorded_args(mine), (Args{"--system", "S", "-"}));
  EXPECT_EQ(read_text(mine.string() + ".stdin"),
            "P\n\nAttached image files:\n- " + tools.temp.string() + "/image-1.png\n");

  // Without any arguments the merged prompt goes to standard input and the command line stays
  // empty.
  r = request(CliTool::Custom, "P");
  r.command = "my-tool";
  r.system_prompt = "S";
  run_tool(tools, r);
  EXPECT_EQ(recorded_args(mine), Args{});
  EXPECT_EQ(read_text(mine.string() + ".stdin"), "<instructions>\nS\n</instructions>\n\nP");
}

TEST(CliCommandLines, FailuresBeforeTheStart) {
  Tools tools;
  tools.add("spare", "exit 0\n");
  auto bad_interp = tools.add("broken", "");
  // The script exists and is executable, so the lookup succeeds. The start fails because its first
  // line names an interpreter that does not exist, and the system reports that as a missing file.
  write_text(bad_interp, "#!/nonexistent/interpreter\n", true);

  struct Case {
    CliTool tool;
    std::optional<std::string> command;
    std::vector<std::string> images;
    std::string error;
  } cases[] = {
      {CliTool::QwenCode, {}, {}, "Qwen Code is not installed or not on your PATH (could not find `qwen`)."},
      {CliTool::ClaudeCode, {}, {}, "Claude Code is not installed or not on your PATH (could not find `claude`)."},
      {CliTool::Ollama, {}, {kPngB64}, "Ollama is used through its local HTTP API (http://localhost:11434), not via cli_run."},
      {CliTool::Custom, {}, {}, "A custom CLI needs a command"},
      {CliTool::Custom, " \t ", {}, "A custom CLI needs a command"},
      {CliTool::Custom, " nope ", {}, "Could not find `nope` on your PATH."},
      {CliTool::Custom, "spare", {kPngB64, "%%%"}, "Image 2 is not valid base64: "},
      {CliTool::Custom, bad_interp.string(), {}, "Could not start Custom: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = request(c.tool);
    r.command = c.command;
    // Left unset when a case has no images, so such requests look like ones without the field.
    if (!c.images.empty()) r.images = c.images;
    auto res = run_tool(tools, r);
    EXPECT_FALSE(res.done.ok);
    EXPECT_EQ(res.done.exit_code, std::nullopt);
    EXPECT_EQ(res.done.session_id, std::nullopt);
    ASSERT_TRUE(res.done.error);
    // Only the expected length is compared, as the base64 message goes on with details.
    EXPECT_EQ(res.done.error->substr(0, c.error.size()), c.error);
    // A failure before the start leaves only the done event: no log line and no chunk, unlike a
    // tool that ran and failed.
    EXPECT_TRUE(res.logs.empty()) << c.error;
    EXPECT_TRUE(res.chunks.empty());
  }
  // Ollama's images were written before the refusal.
  EXPECT_TRUE(fs::exists(tools.temp / "image-1.png"));
}

TEST(CliRunOutcomes, PlainTools) {
  // Exit 0 with only standard error counts as a failure, but the same noise beside real output is
  // ignored, and no output at all is a success. Error text loses its colours and outer blanks and
  // keeps its inner line breaks. Death by signal 9 is reported as 128 + 9 = 137.
  struct Case {
    const char* body;
    bool ok;
    std::optional<int> exit;
    std::optional<std::string> error;
    std::string text;
  } cases[] = {
      {"printf '\\033[1mAnswer\\033[0m\\r\\n'\n", true, 0, {}, "Answer\n"},
      {"echo ' the problem ' >&2\n", false, 0, "the problem", ""},
      {"exit 0\n", true, 0, {}, ""},
      {"exit 3\n", false, 3, "Gemini CLI exited with code 3", ""},
      {"printf '\\033[31m  bad things\\n  happened \\033[0m\\n' >&2; echo partial; exit 3\n", false, 3,
       "bad things\n  happened", "partial\n"},
      {"echo out; echo noise >&2; exit 0\n", true, 0, {}, "out\n"},
      {"kill -9 $$\n", false, 137, "Gemini CLI exited with code 137", ""},
  };
  for (const auto& c : cases) {
    Tools tools;
    tools.add("gemini", c.body);
    auto res = run_tool(tools, request(CliTool::GeminiCli));
    EXPECT_EQ(res.done.ok, c.ok) << c.body;
    EXPECT_EQ(res.done.exit_code, c.exit) << c.body;
    EXPECT_EQ(res.done.error, c.error) << c.body;
    EXPECT_EQ(res.text(), c.text) << c.body;
    EXPECT_EQ(res.done.session_id, std::nullopt);
    if (c.error) {
      ASSERT_EQ(res.logs.size(), 1u);
      // The log takes only the first line of the error. Without a line break find gives npos, and
      // substr then returns the whole text.
      std::string first = c.error->substr(0, c.error->find('\n'));
      EXPECT_EQ(res.logs[0], "[cli] Gemini CLI r1: " + first);
    } else {
      EXPECT_TRUE(res.logs.empty());
    }
  }
}

TEST(CliRunOutcomes, ParsedTools) {
  std::string dir = std::string(CLI_TEST_DIR) + "/fixtures/";
  // For these tools the parsed events count more than the exit code: the first case succeeds with
  // exit 1, and a failed Codex turn fails with exit 0. For the error text, a result's own message
  // comes before standard error, and plain lines on standard output are used when no event
  // explains the failure.
  struct Case {
    CliTool tool;
    std::string body;
    bool ok;
    int exit;
    std::optional<std::string> error;
    std::optional<std::string> session;
    std::string text;
  } cases[] = {
      {CliTool::ClaudeCode, "cat '" + dir + "claude_partial.jsonl'; exit 1\n", true, 1, {}, "s-1", "Hello\n\nWorld"},
      {CliTool::ClaudeCode,
       "echo '{\"type\":\"system\",\"session_id\":\"s-9\"}'\n"
       "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"quota reached\"}'\necho err >&2; exit 2\n",
       false, 2, "quota reached", "s-9", ""},
      {CliTool::ClaudeCode, "echo 'Not logged in'; echo 'Run claude login'\nexit 1\n", false, 1,
       "Not logged in\nRun claude login", {}, ""},
      {CliTool::ClaudeCode, "echo '  stderr says no ' >&2; exit 1\n", false, 1, "stderr says no", {}, ""},
      {CliTool::ClaudeCode, "exit 0\n", false, 0, "Claude Code exited with code 0", {}, ""},
      // Text and exit 0 without a result still counts; an unterminated last line is parsed.
      {CliTool::ClaudeCode,
       "printf '{\"type\":\"assistant\",\"message\":{\"id\":\"a\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}}'\n",
       true, 0, {}, {}, "hi"},
      {CliTool::Codex, "cat '" + dir + "codex_new.jsonl'\n", true, 0, {}, {}, "A\n\nB"},
      {CliTool::Codex, "echo '{\"type\":\"turn.failed\",\"error\":{\"message\":\"quota\"}}'\n", false, 0, "quota", {}, ""},
  };
  for (const auto& c : cases) {
    Tools tools;
    std::string name = c.tool == CliTool::Codex ? "codex" : "claude";
    // A help text that allows everything (--json included).
    tools.add(name, "for last; do :; done\n[ \"$last\" = --help ] && exit 0\ncat > /dev/null\n" + c.body);
    auto res = run_tool(tools, request(c.tool));
    EXPECT_EQ(res.done.ok, c.ok) << c.body;
    EXPECT_EQ(res.done.exit_code, c.exit) << c.body;
    EXPECT_EQ(res.done.error, c.error) << c.body;
    EXPECT_EQ(res.done.session_id, c.session) << c.body;
    EXPECT_EQ(res.text(), c.text) << c.body;
    // One log line for each failed run and none for a good one.
    EXPECT_EQ(res.logs.size(), c.error ? 1u : 0u) << c.body;
  }
}

TEST(CliRunStops, CancelMidStreamEndsTheTree) {
  Tools tools;
  auto pids = tools.root / "pids";
  // The script notes its child and itself before it prints "ready", then keeps writing so that the
  // cancel lands in the middle of a stream.
  tools.add("gemini", "sleep 1000 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() +
                          "'\necho ready\nwhile :; do sleep 0.05; echo more; done\n");
  std::vector<pid_t> seen;
  auto res = run_tool(tools, request(CliTool::GeminiCli), {}, [&](cli::CancelSender& sender, auto text) {
    // Once "ready" has arrived, both process ids are in the file.
    ASSERT_TRUE(wait_until([&] { return text().find("ready") != std::string::npos; }));
    std::string ids = wait_for_file(pids);
    // atoi stops at the line break, so the first call reads the child's id and the second reads
    // the shell's, which begins after the break.
    seen = {static_cast<pid_t>(std::atoi(ids.c_str())),
            static_cast<pid_t>(std::atoi(ids.substr(ids.find('\n') + 1).c_str()))};
    sender.fire();
  });
  EXPECT_FALSE(res.done.ok);
  EXPECT_EQ(res.done.error, "Cancelled");
  // A cancelled run has no exit code, even though the process was ended and has a status.
  EXPECT_EQ(res.done.exit_code, std::nullopt);
  EXPECT_EQ(res.done.session_id, std::nullopt);
  EXPECT_EQ(res.logs, (std::vector<std::string>{"[cli] Gemini CLI r1: Cancelled"}));
  ASSERT_EQ(seen.size(), 2u);
  // The background child has to be gone as well, not only the shell that was started.
  for (pid_t pid : seen) EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << pid;
}

TEST(CliRunStops, CancelBeforeTheStartAndTimeLimit) {
  Tools tools;
  auto pid_file = tools.root / "pid";
  // exec keeps the process id, so the id written by the shell is also that of the sleep.
  tools.add("gemini", "echo $$ > '" + pid_file.string() + "'\nexec sleep 1000\n");
  // The last argument has the run cancelled from the outset, so no callback is needed to fire it.
  auto cancelled = run_tool(tools, request(CliTool::GeminiCli), {}, nullptr, true);
  EXPECT_EQ(cancelled.done.error, "Cancelled");

  // Removed so that the wait below cannot pick up an id written by the cancelled run.
  std::filesystem::remove(pid_file);
  // timeoutSecs 1 gives the smallest limit, 5 units; a unit is shortened to 40 ms here.
  auto r = request(CliTool::GeminiCli);
  r.timeout_secs = 1;
  cli::RunLimits limits;
  limits.second = std::chrono::milliseconds(40);
  auto timed = run_tool(tools, r, limits);
  // The message gives the limit in units, so it says 5 s although the wait was only 5 × 40 ms =
  // 200 ms.
  EXPECT_EQ(timed.done.error, "Gemini CLI did not finish within 5 s and was stopped.");
  EXPECT_EQ(timed.done.exit_code, std::nullopt);
  pid_t pid = std::atoi(wait_for_file(pid_file).c_str());
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
}

TEST(CliRunStops, OutputHeldOpenOrClosedEarly) {
  {
    // A grandchild keeps standard output open after the tool has exited: the drain ends it.
    Tools tools;
    auto pid_file = tools.root / "pid";
    tools.add("gemini", "sleep 1000 &\necho $! > '" + pid_file.string() + "'\necho done\nexit 5\n");
    cli::RunLimits limits;
    limits.drain = std::chrono::milliseconds(200);
    limits.stderr_wait = std::chrono::milliseconds(200);  // the grandchild holds stderr too
    auto res = run_tool(tools, request(CliTool::GeminiCli), limits);
    // The tool's own exit code counts. Ending the drain early does not turn the run into a
    // time-out.
    EXPECT_EQ(res.done.exit_code, 5);
    EXPECT_EQ(res.text(), "done\n");
    EXPECT_EQ(res.done.error, "Gemini CLI exited with code 5");
    pid_t pid = std::atoi(wait_for_file(pid_file).c_str());
    // The background sleep may still be running, so the test ends it. The check matters because
    // kill with 0 would signal the test's own process group.
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  {
    // The tool closes standard output and goes on: the run waits for its exit.
    Tools tools;
    // Standard output ends 0.3 s before the process does, so the end of output must not be taken
    // for the end of the run.
    tools.add("gemini", "echo early\nexec >&-\nsleep 0.3\nexit 4\n");
    auto res = run_tool(tools, request(CliTool::GeminiCli));
    EXPECT_EQ(res.done.exit_code, 4);
    EXPECT_EQ(res.text(), "early\n");
  }
}

TEST(CliRunStops, LargeStreams) {
  Tools tools;
  // 1 MB of two-byte characters on standard error: the tail keeps the last 65,536 bytes.
  std::string big;
  // 524,288 characters of two bytes make 1,048,576 bytes.
  for (int i = 0; i < 524288; ++i) big += "\xC3\xA9";
  write_text(tools.root / "big", big + "END");
  tools.add("gemini", "cat '" + (tools.root / "big").string() + "' >&2\nexit 1\n");
  auto res = run_tool(tools, request(CliTool::GeminiCli));
  ASSERT_TRUE(res.done.error);
  const std::string& tail = *res.done.error;
  // Before "END" the tail has room for 65,533 bytes, an odd number, so it begins inside a
  // character. The lone byte becomes U+FFFD, which takes three bytes, and 65,532 bytes of whole
  // characters follow.
  EXPECT_EQ(tail.substr(0, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(tail.substr(tail.size() - 5), "\xC3\xA9" "END");
  EXPECT_EQ(tail.size(), 3 + 65532 + 3u);

  // 8 MB of one non-JSON line from a parsed tool: the line is cut at 4 MiB and the failure
  // text, capped the same way, says so.
  write_text(tools.root / "line", std::string(8u << 20, 'n') + "\n");
  tools.add("claude", "cat '" + (tools.root / "line").string() + "'\nexit 1\n");
  auto parsed = run_tool(tools, request(CliTool::ClaudeCode));
  ASSERT_TRUE(parsed.done.error);
  const std::string cut = " (1 line of Claude Code's output longer than 4 MiB was cut there; the rest was dropped.)";
  // The notice comes on top of the capped text, so the total may exceed 65,536 bytes by its
  // length.
  EXPECT_LE(parsed.done.error->size(), 65536u + cut.size());
  // Here the beginning of the output is kept, whereas the standard error case above keeps the end.
  EXPECT_EQ(parsed.done.error->substr(0, 3), "nnn");
  EXPECT_EQ(parsed.done.error->substr(parsed.done.error->size() - cut.size()), cut);

  // A stream-json line of 6 MiB before the answer: cut and dropped, and the answer after it
  // still arrives.
  write_text(tools.root / "huge", "{\"type\":\"assistant\",\"message\":{\"id\":\"x\",\"content\":[{\"type\":\"text\",\"text\":\"" +
                                      std::string(6u << 20, 'h') + "\"}]}}\n");
  // The answer after the huge line shows that the reader finds the next line start again once the
  // rest has been dropped.
  tools.add("claude", "cat '" + (tools.root / "huge").string() + "'\n"
                      "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"a\",\"content\":[{\"type\":\"text\",\"text\":\"after\"}]}}'\n"
                      "echo '{\"type\":\"result\",\"is_error\":false,\"result\":\"after\"}'\n");
  auto huge = run_tool(tools, request(CliTool::ClaudeCode));
  EXPECT_TRUE(huge.done.ok) << huge.done.error.value_or("");
  // The only text that should arrive is "after", which contains no "h", so a single one would come
  // from the cut line.
  EXPECT_EQ(huge.text().find('h'), std::string::npos) << "the cut line reached the page";
  EXPECT_NE(huge.text().find("after"), std::string::npos) << huge.text().substr(0, 200);

  // A tool that exits at once under a 1 MB prompt: the write fails quietly.
  Tools quick;
  quick.add("fast", "exit 0\n");
  // A prompt of 1 MB is more than a pipe holds, so the host is still writing when the tool exits
  // without reading. That must not change the result of the tool.
  auto r = request(CliTool::Custom, std::string(1 << 20, 'p'));
  r.command = "fast";
  auto fast = run_tool(quick, r);
  EXPECT_TRUE(fast.done.ok);
  EXPECT_EQ(fast.done.exit_code, 0);
}

// A page that is behind holds the run back: standard output is not read while what the page
// has not taken reaches the limit, so the tool waits on its full pipe. What the page takes
// later still arrives whole, also after the tool has exited meanwhile (that wait is no drain),
// and a cancel ends a run that the page holds back for good.
TEST(CliRunStops, APageThatIsBehindHoldsTheRunBack) {
  // The custom tool "big" that first notes its process id, run against a page that is behind.
  struct Behind {
    // Declared first because pid_file is built from its root, and members are initialized in order
    // of declaration.
    Tools tools;
    fs::path pid_file = tools.root / "pid";
    SlowPage page;
    cli::RunLimits limits;
    Behind(const std::string& body, size_t max_waiting) {
      tools.add("big", "echo $$ > '" + pid_file.string() + "'\n" + body);
      limits.max_waiting = max_waiting;
    }
    // Waits for the file, since the tool writes its id at some point after the run has started.
    pid_t pid() { return std::atoi(wait_for_file(pid_file).c_str()); }
    RunResult run(const std::function<void(cli::CancelSender&)>& during) {
      auto r = request(CliTool::Custom);
      r.command = "big";
      // The callback acts while the run is in progress. The accessor for the text so far is
      // ignored, because these cases look at the page instead.
      return run_tool(tools, r, limits, [&](cli::CancelSender& sender, auto) { during(sender); }, false, &page);
    }
  };
  {
    // The page takes everything whenever the limit is reached.
    Behind b("head -c 1048576 /dev/zero | tr '\\0' x\n", 65536);
    auto res = b.run([&](cli::CancelSender&) {
      while (b.page.handed_so_far() < (1u << 20)) {
        // Taking only at the limit makes the run stop and resume repeatedly. Each take removes at
        // least 65,536 bytes, so 1 MiB needs at most 16 of them.
        if (b.page.waiting() >= b.limits.max_waiting) b.page.take_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_TRUE(res.done.ok) << res.done.error.value_or("");
    EXPECT_EQ(res.text(), std::string(1u << 20, 'x'));
    EXPECT_LT(b.page.most_waiting, b.limits.max_waiting);
  }
  {
    // The tool writes what its pipe holds and exits; the page takes it well after the drain.
    Behind b("head -c 49152 /dev/zero | tr '\\0' y\nexit 3\n", 16384);
    b.limits.drain = std::chrono::milliseconds(100);
    auto res = b.run([&](cli::CancelSender&) {
      pid_t pid = b.pid();
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(wait_until([&] { return process_gone(pid); }));
      // Four times the drain limit, 400 ms, with the tool gone and the page still behind. A drain
      // counted from the exit would have cut the output by now.
      std::this_thread::sleep_for(b.limits.drain * 4);
      // Each attempt empties the page, which lets the run read the next part from the pipe, until
      // all 49,152 bytes have been handed over.
      ASSERT_TRUE(wait_until([&] {
        b.page.take_all();
        return b.page.handed_so_far() == 49152;
      }));
    });
    EXPECT_EQ(res.done.exit_code, 3);
    EXPECT_EQ(res.text(), std::string(49152, 'y'));
  }
  {
    // The page never takes anything: the run is held back until it is cancelled.
    Behind b("head -c 1048576 /dev/zero | tr '\\0' z\n", 65536);
    auto res = b.run([&](cli::CancelSender& sender) {
      ASSERT_TRUE(wait_until([&] { return b.page.waiting() >= b.limits.max_waiting; }));
      sender.fire();
    });
    EXPECT_EQ(res.done.error, "Cancelled");
    // The limit is checked between reads, so the last read may pass it; the test allows 16,384
    // bytes for that.
    EXPECT_LT(b.page.handed_so_far(), b.limits.max_waiting + 16384);
    pid_t pid = b.pid();
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  }
}

TEST(CliProbes, BoundedRunsAndHelpCache) {
  Tools tools;
  auto pids = tools.root / "pids";
  auto hang = tools.add("hang", "sleep 1000 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() +
                                    "'\necho partial\nexec sleep 1000\n");
  cli::ProcessSpec spec;
  spec.program = hang.string();
  spec.env.search_path = tools.search_path();
  // A run that hits its limit returns nothing at all, not even the "partial" it had already
  // printed.
  EXPECT_EQ(cli::run_with_timeout(spec, std::chrono::milliseconds(300)), std::nullopt);
  std::istringstream ids(read_text(pids));
  pid_t pid;
  int count = 0;
  while (ids >> pid) {
    ++count;
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << pid;
  }
  // Guards the loop above, which would pass without checking anything if the file were empty.
  EXPECT_EQ(count, 2);

  spec.program = tools.add("fails", "echo out; echo err >&2; exit 1\n").string();
  // Exit code 1 is no failure at this level: the caller gets both streams, kept apart.
  auto out = cli::run_with_timeout(spec, std::chrono::seconds(5));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "out\n");
  EXPECT_EQ(out->stderr_text, "err\n");

  // Help texts: a blank one is not kept, a real one is probed once.
  auto calls = tools.root / "calls";
  // Each call adds a line to the shared file, so its length shows how often the programs were
  // really started.
  auto quiet = tools.add("quiet", "echo x >> '" + calls.string() + "'\n");
  auto talker = tools.add("talker", "echo x >> '" + calls.string() + "'\necho \"usage: $*\"\n");
  cli::HelpCache cache;
  // The text is standard output, a line break, then standard error. A silent tool therefore gives
  // "\n", which is blank.
  EXPECT_EQ(cli::probe_cli_help(quiet.string(), {}, tools.search_path(), cache), "\n");
  EXPECT_EQ(cli::probe_cli_help(quiet.string(), {}, tools.search_path(), cache), "\n");
  EXPECT_EQ(cli::probe_cli_help(talker.string(), {"exec"}, tools.search_path(), cache), "usage: exec --help\n\n");
  // Answered from the cache, because the first probe returned real text.
  EXPECT_EQ(cli::probe_cli_help(talker.string(), {"exec"}, tools.search_path(), cache), "usage: exec --help\n\n");
  // Two calls from the quiet tool, whose blank help is probed again each time, and one from the
  // talker.
  EXPECT_EQ(read_text(calls), "x\nx\nx\n");
  // A program that cannot be started gives an empty text and leaves no entry either.
  EXPECT_EQ(cli::probe_cli_help((tools.bin / "missing").string(), {}, tools.search_path(), cache), "");
  EXPECT_EQ(cache.entries.size(), 1u);
  // The key is the program, a slash and the subcommand, so the help of "tool" and of "tool exec"
  // are kept apart.
  EXPECT_EQ(cache.entries.count(talker.string() + "/exec"), 1u);
  // Without a subcommand the slash stays at the end.
  EXPECT_EQ(cli::help_cache_key("/bin/claude", {}), "/bin/claude/");

  // These arguments are built as plain data, so the Windows form can be checked on Linux too. /T
  // includes the child processes and /F forces the end.
  EXPECT_EQ(cli::taskkill_arguments(4242), (Args{"/PID", "4242", "/T", "/F"}));
  EXPECT_EQ(cli::kCreateNoWindow, 0x08000000ul);
}
