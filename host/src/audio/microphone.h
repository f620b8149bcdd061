#pragma once
// The microphone: the capture function of the "mic" source (Listen and dictation).
//
// The device named by the UI's id (a `list_input_devices` id) is looked up by its name in
// the input library, else the default input device is used. The stream runs in the device's
// default configuration; each buffer of the library's callback thread becomes one mono block
// (the mean of the channels) in a queue of 512 blocks that the capture thread drains.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/driver.h"

namespace audio {

inline constexpr size_t kMicQueueBlocks = 512;

// Formats the microphone accepts, and the conversion of one buffer (`count` interleaved
// values) to a mono block: the mean of each frame's channels, a short last frame divided
// by the channel count as well.
bool microphone_format_supported(SampleFormat format);
std::vector<float> to_mono_block(SampleFormat format, const void* data, size_t count, uint16_t channels);

// The elapsed time of the start-up trace: the largest unit whose integer part is at least 1,
// then the rest of that unit's digits without trailing zeros ("1.5ms", "820µs", "1.000031s").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// The capture function. Open errors: "No microphone was found", "The microphone could not
// be opened: {}", "Unsupported microphone sample format {}", "The microphone could not be
// started: {}". A failure while running: "Microphone error: {}" (the latest one).
void open_microphone(Driver& driver, StopFlag stop, ReadySender ready, std::optional<std::string> device_id,
                     std::unique_ptr<CaptureSink> sink, ErrorCallback on_error);
CaptureRun microphone_capture(std::shared_ptr<Driver> driver = pulse_driver());

}  // namespace audio
