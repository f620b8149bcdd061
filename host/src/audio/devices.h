#pragma once
// Device lists: the microphones (PulseAudio sources, monitors included) and the outputs
// (PulseAudio sinks) the user can pick, with the commands get_input_devices and
// get_output_devices.
#include <memory>
#include <string>
#include <vector>

#include "app/command_args.h"
#include "audio/driver.h"
#include "util/json.h"

namespace audio {

// `id` is what the UI passes back as deviceId: the sound system's name of the endpoint, or
// "windows_input_{n}" / "windows_output_{n}" when it cannot be read (positional; names no
// device). `name` falls back to "Microphone {n}" / "Speaker {n}".
struct DeviceInfo {
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const DeviceInfo&) const = default;
};
sv::Json to_json(const std::vector<DeviceInfo>& devices);  // [{"id", "name", "is_default"}]

// Active endpoints in the sound system's order; fails only when the enumeration does.
sv::Result<std::vector<DeviceInfo>> list_devices(Driver& driver, Flow flow);
inline sv::Result<std::vector<DeviceInfo>> list_input_devices(Driver& driver) {
  return list_devices(driver, Flow::Capture);
}
inline sv::Result<std::vector<DeviceInfo>> list_output_devices(Driver& driver) {
  return list_devices(driver, Flow::Render);
}

// Fills the get_input_devices and get_output_devices slots. Each call lists on the blocking
// pool; errors: "Failed to list input devices: {}", "Failed to list output devices: {}".
void install_device_commands(app::Commands& commands, std::shared_ptr<Driver> driver = pulse_driver());

}  // namespace audio
