#pragma once
// X images as the capture code takes them. Includes Xlib: include it after other headers
// (its macros clash with names elsewhere).
#include "capture/source.h"
#include <X11/Xlib.h>

namespace capture {

// Its pixels converted to RGBA (alpha 255), channels of other widths scaled to 8 bits.
Image x_image_rgba(XImage* image);
// The image's pixels in its own memory when they are 32 bits with each colour one whole byte
// (the usual 24-bit-depth screen, in any of the byte orders PixelOrder names); otherwise
// x_image_rgba's, kept in `converted`.
Pixels x_image_pixels(XImage* image, Image& converted);

}  // namespace capture
