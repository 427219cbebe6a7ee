// Reading TIFF files into images: the file's sample format, bits per sample, photometric
// interpretation and samples per pixel choose one of 36 pixel types (unsigned 8/16/32-bit,
// signed 8/16-bit and 32-bit float samples; 1 to 4 grey samples as T or SVector<N,T>, RGB and
// RGBA), in either planar configuration, from strips or tiles. TIFF row r becomes memory row r,
// so the file's top row is the image's top row; the window is [0, width) x [0, length).
#pragma once

#include <cstdio>
#include <string>

namespace Vorn {
class ImageA;
}

// A new image owned by the caller, or null with *error set (it is written only on failure).
Vorn::ImageA* loadTiffFile(const std::string& path, std::string* error);

// Decodes the length bytes at the current position of file as a TIFF file (through a private
// temporary file) and leaves file after them. A short read or a temporary file that cannot be
// made gives null with *error untouched; a decoding failure gives the reader's message, and data
// libtiff cannot open "libtiff cannot read its header or first directory" (no message names the
// temporary file). The image is new and owned by the caller.
Vorn::ImageA* readTiffFromStream(FILE* file, int length, std::string* error);
