/*
 * Lists the driver's active audio endpoints and offers the result as two commands. A command body
 * runs list_devices as a blocking job, then turns the devices into JSON or puts the command's own
 * prefix before the error. Both commands share one Driver.
 */
#include "audio/devices.h"

#include <exception>
#include <string>

#include "platform/blocking.h"

namespace audio {

sv::Json to_json(const std::vector<DeviceInfo>& devices) {
  sv::Json list = sv::Json::array();
  for (const auto& d : devices) {
    sv::Json j = sv::Json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["is_default"] = d.is_default;
    list.push_back(std::move(j));
  }
  return list;
}

sv::Result<std::vector<DeviceInfo>> list_devices(Driver& driver, Flow flow) {
  const bool capture = flow == Flow::Capture;
  // A failure here is not returned: the list is still built, with no device marked as default.
  auto default_id = driver.default_endpoint_id(flow);
  auto collection = driver.active_endpoints(flow);
  if (!collection) return sv::err(collection.error());
  auto count = (*collection)->count();
  if (!count) return sv::err(count.error());

  std::vector<DeviceInfo> out;
  for (uint32_t i = 0; i < *count; ++i) {
    auto endpoint = (*collection)->item(i);
    // An unreadable endpoint is skipped but keeps its number: if item 1 of 3 fails, the fallback
    // names are "Microphone 0" and "Microphone 2".
    if (!endpoint) continue;
    const std::string n = std::to_string(i);
    DeviceInfo info;
    info.name = endpoint->name ? *endpoint->name : (capture ? "Microphone " : "Speaker ") + n;
    info.id = endpoint->id ? *endpoint->id : (capture ? "windows_input_" : "windows_output_") + n;
    info.is_default = default_id && *default_id == info.id;
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// "The device list task failed", with the job's own description when it has one.
std::string list_failure_text(std::exception_ptr error) {
  // Rethrowing is how the type behind an exception_ptr is recovered.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("The device list task failed: ") + e.what();
  } catch (...) {
    return "The device list task failed";
  }
}

app::Body<app::NoArgs> list_command(std::shared_ptr<Driver> driver, Flow flow) {
  return [driver, flow](platform::App& app, const app::NoArgs&) -> sv::Result<sv::Json> {
    // The job holds its own reference to the driver, so the driver lives as long as the job does.
    auto done = platform::run_blocking(app, [driver, flow] { return list_devices(*driver, flow); }, list_failure_text);
    // There are two layers of failure: done fails when the job itself does, with the text from
    // list_failure_text, while the inner list fails when the enumeration does.
    if (!done) return sv::err(done.error());
    const auto& list = *done;
    if (!list)
      return sv::err(std::string(flow == Flow::Capture ? "Failed to list input devices: "
                                                       : "Failed to list output devices: ") +
                     list.error());
    return to_json(*list);
  };
}

}  // namespace

void install_device_commands(app::Commands& commands, std::shared_ptr<Driver> driver) {
  commands.get_input_devices = list_command(driver, Flow::Capture);
  commands.get_output_devices = list_command(driver, Flow::Render);
}

}  // namespace audio
