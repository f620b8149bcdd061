// The capture functions of the product: PulseAudio microphone and loopback.
#include "audio/capture.h"
#include "audio/microphone.h"
#include "audio/loopback.h"

namespace audio {

CaptureFunctions default_capture_functions() {
  return CaptureFunctions{microphone_capture(pulse_driver()), speaker::system_capture(pulse_driver())};
}

}  // namespace audio
