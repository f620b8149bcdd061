/*
 * Sends each line to the installed sink, or to standard error without one, under one mutex.
 */
#include "app/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace sv {
namespace {
std::mutex g_mutex;
LogSink g_sink;
}  // namespace

void log_line(const std::string& line) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    // The sink runs with the non-recursive mutex held, so it must not call log_line or
    // set_log_sink itself.
    g_sink(line);
    return;
  }
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace sv
