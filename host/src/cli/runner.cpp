/*
 * Starts a tool child and follows it to a single outcome. One poll loop watches the cancel
 * descriptor, the child's exit and its standard output, while detached threads feed standard input
 * and read standard error, so a blocked prompt write does not keep the output from being read.
 * Output bytes pass through the stream decoder and split_output_lines to the chunk sink. If output
 * ends before the child does, a second loop waits for the exit. The stderr tail is collected after
 * that, and the outcome follows from the ending, the parser's verdict and the exit code.
 */
#include "cli/runner.h"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/parsers.h"
#include "app/log.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// Why watching stopped. None means undecided: the read loop may leave it so, and the second loop
// in run_cli runs until another value replaces it.
enum class Ending { None, Exited, Cancelled, TimedOut, LostTrack };

std::unique_ptr<CliOutputParser> make_parser(OutputFormat format) {
  switch (format) {
    case OutputFormat::ClaudeStream: return std::make_unique<ClaudeStreamParser>();
    case OutputFormat::CodexEvents: return std::make_unique<CodexEventParser>();
    // A null parser selects the plain branch of split_output_lines and lets the exit code decide
    // the outcome.
    case OutputFormat::Plain: return nullptr;
  }
  return nullptr;
}

// Milliseconds until `t` for poll, rounded up; 0 when due.
int ms_until(Clock::time_point t, Clock::time_point now) {
  // Rounding up matters: with 0.4 ms left, a timeout of 0 would make poll return at once, again
  // and again, until the time came; 1 lets it sleep.
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// A hang-up or error counts as ready too, so that the following read sees the end of the stream.
// Entries with descriptor -1 are ignored by poll.
bool ready(const pollfd& p) { return p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)); }

std::string first_line(const std::string& text) {
  size_t nl = text.find('\n');
  std::string line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// A request for 2 s gives 5, one for 9000 s gives 3600.
uint64_t time_limit_secs(const std::optional<uint64_t>& timeout_secs) {
  if (!timeout_secs) return 180;
  return std::clamp<uint64_t>(*timeout_secs, 5, 3600);
}

// ---- stderr tail and stdin writer --------------------------------------------------------

struct StderrTail::Shared {
  // Held by both the handle and the reader thread, so the thread can still finish after the handle
  // is gone. The mutex guards done and text.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

// The detached thread owns the descriptor, which read_to_end closes. If the thread cannot be
// created, the descriptor is closed here and done is set, so collect returns at once instead of
// waiting out its time.
std::shared_ptr<StderrTail> StderrTail::start(int fd) {
  auto tail = std::make_shared<StderrTail>();
  tail->s_ = std::make_shared<Shared>();
  auto shared = tail->s_;
  try {
    std::thread([shared, fd] {
      std::string bytes;
      read_to_end(fd, 4096, [&](std::string_view block) {
        bytes.append(block);
        // Cutting only beyond twice the limit keeps the moves rare: at 135,168 bytes the first
        // 69,632 go and 65,536 stay, then about as much again can arrive before the next cut.
        if (bytes.size() > 2 * kLimit) bytes.erase(0, bytes.size() - kLimit);
      });
      if (bytes.size() > kLimit) bytes.erase(0, bytes.size() - kLimit);
      // The cut may have split a character; its leftover bytes become replacement characters here,
      // before the lock is taken.
      std::string text = utf8_lossy(bytes);
      std::lock_guard lock(shared->mutex);
      shared->text = std::move(text);
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (...) {
    ::close(fd);
    std::lock_guard lock(shared->mutex);
    shared->done = true;  // the task failed: the tail is empty
  }
  return tail;
}

// Moves the text out, so a second call finds it gone. On a timeout the reader simply carries on
// with the shared state.
std::string StderrTail::collect(std::chrono::milliseconds wait) {
  std::unique_lock lock(s_->mutex);
  if (!s_->cv.wait_for(lock, wait, [&] { return s_->done; })) return {};
  return std::move(s_->text);
}

void write_prompt_stdin(int fd, std::string text) {
  // A pipe may take only part of the text, hence the loop. Closing the descriptor afterwards is
  // what tells the tool that the prompt is complete. SIGPIPE has to be ignored in the process, or
  // writing to a tool that has exited would end the host instead of failing with EPIPE.
  auto body = [fd](std::string data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  };
  try {
    std::thread(body, std::move(text)).detach();
  } catch (...) {
    ::close(fd);
  }
}

// ---- run_cli -------------------------------------------------------------------------------

events::CliDoneEvent run_cli(const RunInputs& in) {
  // The request, cancel and help_cache pointers are dereferenced unchecked, so the caller must set
  // all three and keep them alive for the whole call.
  const CliRunRequest& request = *in.request;
  CancelListener& cancel = *in.cancel;
  const std::string name = display_name(request.tool);
  events::CliDoneEvent outcome;
  outcome.request_id = request.request_id;

  auto built = build_tool_command(request, in.temp_dir, in.workspace, in.search_path, *in.help_cache);
  if (!built) {
    outcome.error = built.error();
    return outcome;
  }
  ToolCommand& command = *built;

  ProcessSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.env = ChildEnvironment{in.search_path, true, true};
  spec.cwd = in.workspace.native();
  spec.stdin_pipe = command.stdin_text.has_value();
  const uint64_t limit_secs = time_limit_secs(request.timeout_secs);

  auto started = ChildProcess::spawn(spec);
  if (!started) {
    outcome.error = "Could not start " + name + ": " + started.error();
    return outcome;
  }
  ChildProcess child = std::move(started.value());
  // The listener may signal this group only while the pid belongs to the child. The hook therefore
  // has to be in place before the first try_wait, which can reap the child and free the id for
  // reuse.
  cancel.set_group(child.pid());
  child.set_before_reap([&cancel] { cancel.clear_group(); });

  if (command.stdin_text) write_prompt_stdin(child.take_stdin(), std::move(*command.stdin_text));
  auto stderr_tail = StderrTail::start(child.take_stderr());

  int out_fd = child.take_stdout();
  auto parser = make_parser(command.format);
  Utf8StreamDecoder decoder;
  LineBuffer line_buffer;
  FilterState filter = 0;
  bool plain_emitted = false;
  // The limit is counted in units of limits.second: 180 at 1000 ms is three minutes, at 10 ms it
  // is 1.8 s.
  const auto deadline = Clock::now() + in.limits.second * static_cast<int64_t>(limit_secs);
  auto drain_deadline = Clock::time_point::max();
  std::optional<int> exit_code;
  Ending ending = Ending::None;
  std::string lost_error;
  std::vector<char> buffer(16384);

  // Returns true only when the child can no longer be tracked. While it still runs the result is
  // false and exit_code stays unset.
  auto note_exit = [&](const sv::Result<std::optional<int>>& r) {
    if (!r) {
      ending = Ending::LostTrack;
      lost_error = r.error();
      return true;
    }
    if (r->has_value()) exit_code = **r;
    return false;
  };

  // Read loop: after every wake-up the first ready source in this order wins: cancel, time
  // limit, drain (after the exit), the exit, standard output. While the pages have not taken
  // enough of what came before, standard output is left unread and looked at again shortly;
  // that wait does not count towards the drain.
  while (true) {
    auto now = Clock::now();
    const bool room = !in.chunks_waiting || in.chunks_waiting() < in.limits.max_waiting;
    // Each held-back pass leaves at least a full drain period ahead, so output still in the pipe
    // is not lost because the pages were slow.
    if (!room && exit_code) drain_deadline = std::max(drain_deadline, now + in.limits.drain);
    Clock::time_point wake = deadline;
    if (exit_code) wake = std::min(wake, drain_deadline);
    int timeout = ms_until(wake, now);
    // Once the exit is known the pidfd is left out: it stays readable and would wake poll at once
    // each time. Without a pidfd the exit is tested at least every 20 ms.
    bool watch_exit = !exit_code && child.pidfd() >= 0;
    if (!exit_code && child.pidfd() < 0) timeout = std::min(timeout, 20);
    if (!room) timeout = std::min(timeout, static_cast<int>(in.limits.room_check.count()));
    pollfd fds[3] = {{cancel.fd(), POLLIN, 0},
                     {watch_exit ? child.pidfd() : -1, POLLIN, 0},
                     {room ? out_fd : -1, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) break;
    now = Clock::now();

    if (cancel.cancelled()) {
      ending = Ending::Cancelled;
      break;
    }
    if (now >= deadline) {
      ending = Ending::TimedOut;
      break;
    }
    // A descendant may hold the pipe's write end open after the child has exited, so the end of
    // output cannot be relied on; the drain time bounds the wait.
    if (exit_code && now >= drain_deadline) break;
    if (!exit_code && (ready(fds[1]) || child.pidfd() < 0)) {
      auto r = child.try_wait();
      if (note_exit(r)) break;
      if (exit_code) {
        drain_deadline = Clock::now() + in.limits.drain;
        continue;
      }
      if (ready(fds[1])) continue;
    }
    if (ready(fds[2])) {
      ssize_t got = ::read(out_fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      split_output_lines(in.on_chunk, filter, decoder.decode({buffer.data(), static_cast<size_t>(got)}),
                         parser.get(), line_buffer, plain_emitted, false);
    }
  }
  ::close(out_fd);

  // Flush: the last characters and an unterminated last line, whatever ended the loop.
  split_output_lines(in.on_chunk, filter, decoder.finish(), parser.get(), line_buffer,
                     plain_emitted, true);

  // Covers both a finished drain and output that ended after the exit had been seen.
  if (ending == Ending::None && exit_code) ending = Ending::Exited;
  // Standard output ended while the child still runs: wait for its exit, the limit or cancel.
  while (ending == Ending::None) {
    auto now = Clock::now();
    int timeout = ms_until(deadline, now);
    if (child.pidfd() < 0) timeout = std::min(timeout, 20);
    pollfd fds[2] = {{cancel.fd(), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) {
      ending = Ending::LostTrack;
      lost_error = "poll failed";
      break;
    }
    if (cancel.cancelled()) ending = Ending::Cancelled;
    else if (Clock::now() >= deadline) ending = Ending::TimedOut;
    else if (ready(fds[1]) || child.pidfd() < 0) {
      if (!note_exit(child.try_wait()) && exit_code) ending = Ending::Exited;
    }
  }

  if (ending == Ending::Cancelled || ending == Ending::TimedOut) {
    // Stop: the whole group while the leader is unreaped, then the child itself.
    if (!child.reaped()) kill_process_tree(child.pid());
    // The outcome is already settled, so the result of this bounded wait is ignored.
    child.kill();
    (void)child.wait(in.limits.stop_wait);
  }

  // Standard error gets a filter state of its own, since the one for standard output may have
  // stopped inside an escape sequence.
  FilterState fresh = 0;
  std::string tail(trim_unicode(strip_terminal_escapes(fresh, stderr_tail->collect(in.limits.stderr_wait))));

  switch (ending) {
    case Ending::Cancelled:
      outcome.error = "Cancelled";
      break;
    case Ending::TimedOut:
      outcome.error = name + " did not finish within " + std::to_string(limit_secs) + " s and was stopped.";
      break;
    case Ending::LostTrack:
      outcome.error = "Lost track of " + name + ": " + lost_error;
      break;
    case Ending::Exited:
    case Ending::None: {
      int code = exit_code.value_or(-1);
      outcome.exit_code = code;
      // The parser's word outranks the exit code: a reported failure fails the run even with code
      // 0, and a reported completion succeeds even with another code. Without either, success
      // needs code 0 and some emitted text.
      if (parser) {
        ParserFinish f = parser->finish();
        if (request.tool == CliTool::ClaudeCode) outcome.session_id = f.session_id;
        if (f.failed) {
          if (f.failure_text) outcome.error = f.failure_text;
          else if (!tail.empty()) outcome.error = tail;
        } else if (f.completed || (code == 0 && f.emitted_text)) {
          outcome.ok = true;
        } else {
          outcome.error = exit_failure_text(f.failure_text ? f.failure_text
                                                           : (tail.empty() ? std::nullopt : std::optional(tail)),
                                            request.tool, code);
        }
      } else if (code != 0) {
        outcome.error = tail.empty() ? exit_failure_text(std::nullopt, request.tool, code) : tail;
      } else if (!plain_emitted && !tail.empty()) {
        // Code 0 with nothing printed but something on standard error counts as a failure. With
        // both streams empty the run is ok.
        outcome.error = tail;
      } else {
        outcome.ok = true;
      }
      break;
    }
  }

  if (line_buffer.dropped_lines > 0) {
    std::string note = std::to_string(line_buffer.dropped_lines) + (line_buffer.dropped_lines == 1 ? " line" : " lines") +
                       " of " + name + "'s output longer than 4 MiB " + (line_buffer.dropped_lines == 1 ? "was" : "were") +
                       " cut there; the rest was dropped.";
    // Cut lines do not fail a run: the note extends an existing error, and otherwise goes to the
    // log alone.
    if (outcome.error) *outcome.error += " (" + note + ")";
    sv::log_line("[cli] " + name + " " + request.request_id + ": " + note);
  }
  if (outcome.error)
    sv::log_line("[cli] " + name + " " + request.request_id + ": " + first_line(*outcome.error));
  return outcome;
}

}  // namespace cli
