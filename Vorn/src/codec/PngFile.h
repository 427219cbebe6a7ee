// PNG files over libpng, on plain pixel buffers (see PixelFormat.h for the buffer, code and
// error-text conventions).
//
// Writers take buffers of the codes 9, 10, 12, 17, 18, 20, 40, 48, 72 and 80 and write the
// matching colour type and depth (B, G, R buffers are written as RGB, 16-bit samples are taken
// in machine byte order). Any other code fails with "unsupported format".
//
// The reader delivers what the file holds, converted as far as the request asks: palettes are
// expanded (to RGBA when they have transparency), grey below 8 bits becomes 8-bit grey (grey +
// alpha with transparency), 16-bit samples are kept only when the request has bit 16, grey
// becomes RGB when the request accepts no grey layout, colour becomes grey when it accepts no
// colour layout, alpha is dropped when it accepts no alpha layout, and B, G, R order is given
// when the request has bit 4 without bit 2 (delivered as 12 or 20).
//
// libpng's warnings are appended to the error text as "warning: " lines and do not fail a call;
// its errors as a last "error: " line. Unknown chunks are reported on standard output as
// "PNG chunk: <name> of length <n>".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class PixelDestination;

// Writes to file when it is not null, else into *out (which is emptied first).
bool writePngCore(std::FILE* file, std::vector<unsigned char>* out, const void* data,
                  unsigned width, unsigned height, unsigned code, std::string* error, int level);

// Creates or replaces the file; "failed to open " + path when it cannot be opened.
bool savePngFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error, int level);
// Path as UTF-16 units; "failed to open file" when it cannot be opened.
bool savePngFile(const std::wstring& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error, int level);
// Writes at the file's current position; the file stays open.
bool writePngStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error, int level);
bool encodePngMemory(std::vector<unsigned char>* out, const void* data, unsigned width,
                     unsigned height, unsigned code, std::string* error, int level);

// Reads one PNG from the file's current position. *code is the request on entry and the
// delivered code on return. "not a PNG file" when the signature is missing.
bool readPngStdio(std::FILE* file, std::vector<unsigned char>* out, unsigned* width,
                  unsigned* height, unsigned* code, std::string* error);
bool loadPngFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error);
bool loadPngFile(const std::wstring& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error);

// The same with the picture written into a destination's memory (PixelFormat.h) instead of a
// vector. A picture above 64 MiB is gathered row by row first (so that a small file claiming a
// huge picture fails at its end of data before claiming it) and then copied there.
bool readPngStdio(std::FILE* file, PixelDestination* out, unsigned* width, unsigned* height,
                  unsigned* code, std::string* error);
bool loadPngFile(const std::string& path, PixelDestination* out, unsigned* width, unsigned* height,
                 unsigned* code, std::string* error);
bool loadPngFile(const std::wstring& path, PixelDestination* out, unsigned* width, unsigned* height,
                 unsigned* code, std::string* error);
