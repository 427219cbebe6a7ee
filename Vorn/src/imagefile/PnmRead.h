// Reading PGM ("P5" binary, "P2" ASCII) and PPM ("P6", "P3") files straight into images. The
// sample type follows the maximum value: up to 255 8-bit, up to 65535 16-bit, larger (ASCII only)
// 32-bit. Samples are stored as the file holds them (not scaled to the maximum); the first file
// row is memory row 0, the top row; the window is [0, width) x [0, height).
//
// Each returns a new image that the caller owns (wrap it in a std::unique_ptr at once), or null.
// None of these empties the error text: a message is assigned only on failure (null result).
#pragma once

#include <cstdio>
#include <string>

namespace Vorn {
class ImageA;
}

// Image<unsigned char>, Image<unsigned short> or Image<unsigned int>.
Vorn::ImageA* loadPgmFile(const std::string& path, std::string* error);
Vorn::ImageA* readPgmStdio(FILE* file, std::string* error);

// Image<RGB<unsigned char>>, Image<RGB<unsigned short>> or Image<RGB<unsigned int>>.
Vorn::ImageA* loadPpmFile(const std::string& path, std::string* error);
Vorn::ImageA* readPpmStdio(FILE* file, std::string* error);
