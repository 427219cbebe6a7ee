#pragma once

namespace Vorn {

class ImageA;

// Sets every pixel to the background value of its type: all channels 0, and the alpha channel
// of RGBA and monoA pixels to the raw value 1. A null pointer or an image without pixels is
// left alone. Window, stride and error text are unchanged.
void clearImage(ImageA* img);

}  // namespace Vorn
