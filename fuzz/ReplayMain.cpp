// Runs a fuzz target's entry point once over given inputs (files, or every regular file of a
// folder in name order), as libFuzzer does with -runs=0: the regression run of the seed corpora
// in the builds without libFuzzer (g++, or clang without VIEWMINT_FUZZ). It prints nothing but
// why it failed: a run that passes is silent, as the targets themselves are.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// libFuzzer never passes a null pointer, not even for an empty input.
void runInput(const std::vector<char>& bytes)
{
    static const std::uint8_t none[1] = {0};
    const auto* data = bytes.empty() ? none : reinterpret_cast<const std::uint8_t*>(bytes.data());
    LLVMFuzzerTestOneInput(data, bytes.size());
}

bool runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    runInput(bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // libFuzzer always tries the empty input first.
    runInput({});
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path arg(argv[a]);
        std::error_code ec;
        if (!std::filesystem::is_directory(arg, ec)) {
            if (!runFile(arg))
                return 1;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            if (!runFile(file))
                return 1;
    }
    return 0;
}
