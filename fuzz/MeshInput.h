#pragma once
// The mesh readers open files by path: each input is written to files in one scratch folder of
// the process (made on first use, reused for every input).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace fuzzmesh {

inline const std::string& folder()
{
    static const std::string path = [] {
        std::string pattern = "/tmp/vm_fuzzmesh_XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return path;
}

// Writes the bytes to folder()/name and returns the path.
inline std::string put(const std::string& name, const char* data, std::size_t size)
{
    const std::string path = folder() + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size != 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Keeps the readers' console lines out of the fuzzer's output while alive.
class Quiet {
public:
    Quiet() : out_(std::cout.rdbuf(sink_.rdbuf())), err_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~Quiet()
    {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    std::ostringstream sink_;
    std::streambuf* out_;
    std::streambuf* err_;
};

}  // namespace fuzzmesh
