#pragma once
// Diagnostics: single lines on standard error with a bracketed component prefix, e.g.
// log_line("[setup] overlay: " + error). Tests may capture the lines through a sink.
#include <functional>
#include <string>

namespace sv {

void log_line(const std::string& line);
// Replaces the output (nullptr restores standard error). Returns the previous sink.
using LogSink = std::function<void(const std::string&)>;
LogSink set_log_sink(LogSink sink);

}  // namespace sv
