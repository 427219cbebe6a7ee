// Gaussian blur of float images and the luminance unsharp mask of 16-bit RGB images.
//
// Results are exact to the last bit of the plain definitions below, whatever the processor's
// vector width or the number of threads: every pixel keeps its own order of additions, the row
// pass sums in double, the column pass in double rounded to float at the end.
//
// Neither filter invents border values: the result window is the input window shrunk by the
// kernel's half-width m on every side (window coordinates are kept, never moved to the origin).
//
// Large images are split into bands of rows over the OpenMP team of a new parallel region
// (a single thread when called inside another region, unless nesting is enabled).
#pragma once

#include <vector>

#include "image/Image.h"

namespace Vorn {

// One-sided normalised Gaussian: kernel[0] weighs the centre sample, kernel[i] each of the two
// samples at distance i, and kernel[0] + 2 * (kernel[1] + ... ) == 1. Its size is
// ceil(n * sigma); a negative, NaN or int-overflowing n * sigma gives an empty kernel.
void gaussianKernel(std::vector<double>& kernel, double sigma, double n);

// Separable blur with gaussianKernel(sigma, n), only where the whole kernel fits: the result
// window is [x0+m, x1-m) x [y0+m, y1-m) (bounds may cross; no pixels then).
// sigma <= 0 (or NaN) or a kernel of fewer than 2 entries gives a copy of the input.
Image<float> gaussianBlur(const Image<float>& input, double sigma, double n);

// Sharpens through the luminance lum = (r + g + b) / 3 (float): with the blur of lum (n = 3) and
// d = lum - blur, a pixel with |d| <= threshold is copied, any other is scaled in all three
// channels by (float)(1 + d * amount / lum), clamped to [0, 65535] and truncated. A black pixel
// stays black; a NaN product (only from a NaN or infinite amount) gives 0. The result covers the
// source window shrunk by the blur's half-width on every side, with an empty error text.
Image<RGB<unsigned short>> unsharpMask(const Image<RGB<unsigned short>>& source, double sigma,
                                       double threshold, double amount);

// The same sharpening written back into the image: the pixels of the shrunk window become
// those of unsharpMask(image, sigma, threshold, amount), the border band keeps its values, and
// the window stays. Equal to copying unsharpMask's result back, without the second image.
void unsharpMaskInPlace(Image<RGB<unsigned short>>& image, double sigma, double threshold,
                        double amount);

// Which vector code the filters run. All paths give the same bits; tests and benchmarks pin
// one to compare them. Chosen once from the processor unless set.
enum class FilterPath { Scalar, Sse2, Avx2, Avx512 };
// The paths this processor can run, Scalar first.
std::vector<FilterPath> availableFilterPaths();
// Process-wide; call only while no filter runs.
void setFilterPath(FilterPath path);
FilterPath filterPath();
const char* filterPathName(FilterPath path);

}  // namespace Vorn
