// Device lists and the get_input_devices / get_output_devices commands.
#include <gtest/gtest.h>

#include <thread>

#include "app/dispatcher.h"
#include "audio/devices.h"
#include "audio/scripted_driver.h"
#include "platform/headless/headless.h"

namespace {

using audio::DeviceInfo;
using audio::Flow;
using audio_test::ScriptedDriver;

// Checks how driver endpoints become device lists, and how those lists or their errors reach a
// caller of the two commands. The first tests hand a ScriptedDriver straight to the list
// functions. The fixture installs the commands over a driver of its own and sends invocations
// through the headless harness, so a test sets up the driver first and then reads the reply. The
// command table is shared with other code, so the fixture puts the earlier entries back after each
// test.
TEST(DeviceList, FallbackTextsDefaultsAndGaps) {
  ScriptedDriver d;
  d.default_ids.at(Flow::Capture) = std::string("mic.b");
  // Generated texts use the position in the driver's list, and the skipped unavailable endpoint
  // still counts: mic.c at position 2 becomes "Microphone 2" and the nameless id at 3
  // "windows_input_3". The default is matched by id, so only one of the two "Headset" entries is
  // marked.
  d.endpoints[Flow::Capture] = {
      {"mic.a", "Headset"}, {"x", "x", /*unavailable=*/true}, {"mic.c", std::nullopt}, {std::nullopt, "Array"},
      {"mic.b", "Headset"}};
  auto list = audio::list_input_devices(d);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<DeviceInfo>{{"mic.a", "Headset", false},
                                            {"mic.c", "Microphone 2", false},
                                            {"windows_input_3", "Array", false},
                                            {"mic.b", "Headset", true}}));

  // A failed default lookup does not fail the list; it only leaves every entry unmarked.
  d.default_ids.at(Flow::Render) = sv::err("no default");
  d.endpoints[Flow::Render] = {{"out.a", std::nullopt}, {std::nullopt, "TV"}};
  auto outputs = audio::list_output_devices(d);
  ASSERT_TRUE(outputs);
  EXPECT_EQ(*outputs, (std::vector<DeviceInfo>{{"out.a", "Speaker 0", false}, {"windows_output_1", "TV", false}}));

  // No endpoints is a successful empty list, not an error.
  ScriptedDriver empty;
  ASSERT_TRUE(audio::list_input_devices(empty));
  EXPECT_TRUE(audio::list_input_devices(empty)->empty());
}

TEST(DeviceList, JsonKeysAreSnakeCase) {
  const sv::Json j = audio::to_json({{"a", "A", true}});
  EXPECT_EQ(sv::dump_json(j), R"([{"id":"a","name":"A","is_default":true}])");
}

class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app().set_command_handler(app::dispatch_command);
    // Saved before install_device_commands replaces both entries; the other order would save the
    // scripted ones.
    saved_in = app::commands().get_input_devices;
    saved_out = app::commands().get_output_devices;
    audio::install_device_commands(app::commands(), driver);
  }
  void TearDown() override {
    app::commands().get_input_devices = saved_in;
    app::commands().get_output_devices = saved_out;
  }
  platform::headless::Harness h;
  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  app::Body<app::NoArgs> saved_in, saved_out;
};

TEST_F(DeviceCommands, AnswerListsOrTheirErrors) {
  driver->endpoints[Flow::Render] = {{"sink.a", "Speakers"}};
  driver->default_ids.at(Flow::Render) = std::string("sink.a");
  auto out = h.invoke("main", "get_output_devices");
  ASSERT_TRUE(out.arrived && out.ok) << out.value;
  EXPECT_EQ(out.value, sv::Json::parse(R"([{"id":"sink.a","name":"Speakers","is_default":true}])"));
  auto in = h.invoke("main", "get_input_devices");
  ASSERT_TRUE(in.ok);
  EXPECT_EQ(in.value, sv::Json::array());

  // The two flows fail at different steps, one at the collection and one at the count, and both
  // errors get the prefix of their own command.
  driver->collection_error[Flow::Capture] = "Connection refused";
  driver->count_error[Flow::Render] = "Timeout";
  in = h.invoke("main", "get_input_devices");
  EXPECT_FALSE(in.ok);
  EXPECT_EQ(in.value, "Failed to list input devices: Connection refused");
  out = h.invoke("main", "get_output_devices");
  EXPECT_EQ(out.value, "Failed to list output devices: Timeout");
}

TEST_F(DeviceCommands, TwoCallsRunInParallel) {
  // Each enumeration waits until both are inside; run one after the other they would not
  // get there and report the wait's failure instead.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  // Runs inside each enumeration. The second one to enter raises the count to 2 and wakes the
  // first, and both go on.
  driver->on_enumerate = [&] {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; }))
      throw std::runtime_error("ran alone");
  };
  // Uses handle_invoke because h.invoke hands back the finished answer, so a second call could not
  // start while the first was inside.
  for (const char* cmd : {"get_input_devices", "get_output_devices"}) {
    platform::Invocation inv;
    inv.label = "main";
    inv.url = "sorvanta://localhost/index.html";
    inv.command = cmd;
    // The character at index 4 is the first after "get_", so input gets 901 and output 902.
    inv.call_id = cmd[4] == 'i' ? 901 : 902;
    h.app().handle_invoke(std::move(inv));
  }
  auto replies = [&] {
    std::vector<platform::Delivery> r;
    for (const auto& d : h.backend().deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Reply && (d.id == 901 || d.id == 902)) r.push_back(d);
    return r;
  };
  ASSERT_TRUE(h.backend().pump_until([&] { return replies().size() == 2; }, 20000));
  // An enumeration that ran alone throws, which shows here as a reply that is not ok.
  for (const auto& r : replies()) EXPECT_TRUE(r.ok) << r.value;
}

}  // namespace
