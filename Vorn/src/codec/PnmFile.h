// Binary PGM ("P5") and PPM ("P6") writers for 8-bit pixel buffers, and the header-number
// scanner that the PGM/PPM readers (imagefile/PnmRead.h) share.
//
// Error texts: the path writers empty *error on entry; the FILE* writers touch it only on failure.
#pragma once

#include <cstdio>
#include <string>

// One decimal number of a PNM header, also every sample of the ASCII forms: skips white space
// and '#' comments (to the next line feed or carriage return), then needs a digit. False at the
// end of the file, on any other character, and for a number that does not fit in 32 bits.
bool readPnmHeaderNumber(FILE* file, unsigned* value);

// Code 9 (grey, 8-bit) only; any other code gives "unsupported format".
bool savePgmFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error);
bool writePgmStdio(FILE* file, const void* data, unsigned width, unsigned height, unsigned code,
                   std::string* error);

// Code 10 (RGB, 8-bit) only.
bool savePpmFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error);
bool writePpmStdio(FILE* file, const void* data, unsigned width, unsigned height, unsigned code,
                   std::string* error);
