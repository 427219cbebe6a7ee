// Uncompressed Windows bitmaps (8-bit with a colour map, 24-bit) and 24-bit TGA, exchanged as
// pixel buffers (top row first, no row padding) with a pixel format code.
//
// Error texts: every function empties *error on entry and assigns one message on failure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads path into *out. *code is the request on entry (9 grey, 10 RGB, 11 grey or RGB as the
// file is, 12 BGR, 13 grey or BGR) and the delivered code (9, 10 or 12) on success.
bool loadBmpFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error);

// Codes 10 and 12 give a 24-bit file, 9 an 8-bit file with a grey colour map.
bool saveBmpFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error);

// saveBmpFile into an open stream, from its position; the stream stays open, the caller's.
bool writeBmpStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error);

// saveBmpFile with an error text of its own, reported on standard error on failure.
bool saveBmpOrWarn(const std::string& path, const void* data, unsigned width, unsigned height,
                   unsigned code);

// Code 10 only; width and height at most 65535 (the header holds 16 bits).
bool saveTgaFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error);

// saveTgaFile into an open stream, from its position; the stream stays open, the caller's.
bool writeTgaStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error);
