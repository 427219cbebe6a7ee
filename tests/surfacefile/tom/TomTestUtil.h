#pragma once
// Small helpers of the TOM tests: files in memory as FILEs, and byte-wise record comparison.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "surfacefile/tom/Writer.h"

namespace vmtest {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding bytes, positioned at its start.
inline FilePtr fileWith(const std::string& bytes)
{
    FilePtr f(std::tmpfile());
    if (!bytes.empty())
        std::fwrite(bytes.data(), bytes.size(), 1, f.get());
    std::rewind(f.get());
    return f;
}

// Everything in the file, its position left at the end.
inline std::string fileBytes(std::FILE* f)
{
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::rewind(f);
    if (size > 0 && std::fread(bytes.data(), bytes.size(), 1, f) != 1)
        bytes.clear();
    return bytes;
}

// The bytes of a TOM file whose records body writes.
inline std::string tomWith(const std::function<void(TOM::Writer&)>& body)
{
    FilePtr f(std::tmpfile());
    {
        TOM::Writer w(f.get(), true);
        body(w);
        w.close();
    }
    return fileBytes(f.get());
}

template <class T>
bool sameRecords(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace vmtest
