#pragma once
// One tool run: the child started with the tools' environment, the prompt written to its
// standard input, its output streamed as chunks, the time limit and the cancel signal
// enforced, its process group ended when stopped, and the outcome decided.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/cancel.h"
#include "cli/command.h"
#include "cli/text.h"
#include "app/events.h"

namespace cli {

// The waits of a run. `second` is the unit of the time limit (tests shorten it).
struct RunLimits {
  std::chrono::milliseconds second{1000};
  std::chrono::milliseconds drain{1500};
  std::chrono::milliseconds stop_wait{2000};
  std::chrono::milliseconds stderr_wait{2000};
  // Standard output is not read while this much of the run's chunks (and whatever else is
  // on its way to the pages) waits to be taken: the tool then blocks on its full pipe.
  size_t max_waiting = size_t{4} << 20;
  // How often a held-back run looks whether the pages have made room.
  std::chrono::milliseconds room_check{10};
};

// 180 without a request value, else the value clamped to 5…3600.
uint64_t time_limit_secs(const std::optional<uint64_t>& timeout_secs);

// The last 65,536 bytes of standard error as text, read by a thread of its own.
class StderrTail {
 public:
  static std::shared_ptr<StderrTail> start(int fd);  // takes the descriptor
  // The text when the reader ends within `wait`, else the empty text.
  std::string collect(std::chrono::milliseconds wait);
  static constexpr size_t kLimit = 65536;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// Writes the text to the pipe on a detached thread and closes it; errors end it quietly.
void write_prompt_stdin(int fd, std::string text);

struct RunInputs {
  ChunkSink on_chunk;
  // Bytes handed to `on_chunk` (and other deliveries) that the pages have not taken yet;
  // absent: they take each chunk as it is handed over.
  std::function<size_t()> chunks_waiting;
  std::filesystem::path workspace;
  std::filesystem::path temp_dir;
  std::string search_path;
  HelpCache* help_cache = nullptr;
  const CliRunRequest* request = nullptr;
  CancelListener* cancel = nullptr;
  RunLimits limits;
};

// Never fails: every problem becomes a failure outcome. Logs "[cli] {name} {requestId}: …"
// for an outcome with an error after the tool has started.
events::CliDoneEvent run_cli(const RunInputs& in);

}  // namespace cli
