#pragma once
// The sound system as the capture code sees it: one interface, one implementation per
// sound system (PulseAudio on Linux) and scripted ones in tests.
//
// Three groups of calls:
// - the endpoint enumerator (device lists and the loopback's id lookup): the default
//   endpoint of a data flow and the collection of its active endpoints;
// - the input library (microphone): input devices with their names, the default input
//   device, a device's default configuration, and input streams with a data callback;
// - loopback: a capture of what one render endpoint plays, as mono 32-bit floats.
// Every call may block; none keeps state between calls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace audio {

// The host's texts for a sound server it cannot use, shown to the user as they are (the UI
// matches them): none reachable (the server's reason follows in brackets), one that does
// not answer, one that went away while capturing, and a microphone that was unplugged or
// removed while capturing.
inline constexpr const char* kNoAudioServer = "No audio server is running";
inline constexpr const char* kAudioServerSilent = "The audio server does not respond";
inline constexpr const char* kAudioServerStopped = "The audio server stopped";
inline constexpr const char* kMicrophoneRemoved = "The microphone was disconnected";

enum class Flow { Capture, Render };

// ---- enumerator ------------------------------------------------------------------------------

struct Endpoint {
  sv::Result<std::string> id = sv::err("no id");
  sv::Result<std::string> name = sv::err("no name");
};

class EndpointCollection {
 public:
  virtual ~EndpointCollection() = default;
  virtual sv::Result<uint32_t> count() = 0;
  virtual sv::Result<Endpoint> item(uint32_t index) = 0;
};

// ---- input library ---------------------------------------------------------------------------

// Sample formats of the input library, named by their upper-case short names.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
const char* short_name(SampleFormat format);
size_t sample_bytes(SampleFormat format);

struct InputDevice {
  std::string key;                  // the sound system's own name of the device
  std::optional<std::string> name;  // the name shown to users; none when unreadable
};

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Interleaved samples of the stream's format, `count` values (not frames).
using InputDataCallback = std::function<void(const void* data, size_t count)>;
using InputErrorCallback = std::function<void(const std::string& error)>;

// An open input stream; destroying it stops it and releases it (no callback runs after).
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual sv::Status play() = 0;
};

// ---- loopback --------------------------------------------------------------------------------

class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual uint32_t sample_rate() const = 0;

  struct Wake {
    enum class Kind {
      Data,     // packets: little-endian 32-bit floats, everything readable now
      Timeout,  // nothing arrived in time
      Failed,   // a read failed (error); the stream goes on
      Gone,     // the stream or the server is gone for good (error)
    } kind = Kind::Timeout;
    std::vector<std::string> packets;
    std::string error;
  };
  // Waits at most `timeout` for audio, then drains every readable packet.
  virtual Wake wait(std::chrono::milliseconds timeout) = 0;
};

// ---- the interface ---------------------------------------------------------------------------

class Driver {
 public:
  virtual ~Driver() = default;

  virtual sv::Result<std::string> default_endpoint_id(Flow flow) = 0;
  virtual sv::Result<std::unique_ptr<EndpointCollection>> active_endpoints(Flow flow) = 0;

  virtual sv::Result<std::vector<InputDevice>> input_devices() = 0;
  // None when the server has no default microphone; an error when the server could not be asked.
  virtual sv::Result<std::optional<InputDevice>> default_input_device() = 0;
  virtual sv::Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  virtual sv::Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                      const InputConfig& config,
                                                                      InputDataCallback on_data,
                                                                      InputErrorCallback on_error) = 0;

  // Opens the loopback capture of a render endpoint (by id; none: the default endpoint),
  // mono 32-bit float at the endpoint's rate, already started.
  virtual sv::Result<std::unique_ptr<LoopbackStream>> open_loopback(const std::optional<std::string>& endpoint_id) = 0;
};

// The process's PulseAudio driver (each call opens its own short-lived connection).
std::shared_ptr<Driver> pulse_driver();

}  // namespace audio
