// The rule that a raw picture is saved only when every sample came from the file, observed from
// outside the decoder rather than read off its checks: every file the raw loaders' tests decode,
// the raw variants (tests/support/RawVariants.h) and the real raws are decoded in two fresh
// processes (raw-heap-decode) whose heaps, and raw buffers, are filled two different ways, and
// each must give the same samples both times, or be refused both times. A loader that lays a
// sample it never read lays what the heap held, or leaves what the raw buffer held (the decoder
// clears it, so that such a sample is 0 in a saved picture: the fill shows it), which the two
// fills tell apart. In the Release build the loaders' files are also decoded under valgrind's
// memcheck, which sees what a fill cannot (a read past a buffer, a branch on memory nothing
// wrote, memory the stack held): any error fails, LibRaw's as ours. (Valgrind cannot run a
// program built with AddressSanitizer.) viewmint itself, as it ships (its own heap settings, its
// threads, every step to the JPEG), runs on a sample capture, the variants and the real raws by
// default and under both heap fills: the same lines, exit code and files each time, and a fill
// costing only itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Cr2Writer.h"
#include "RawVariants.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"
#include "platform/LargeMemory.h"
#include "raw_nikon_pentax_files.h"
#include "realdata.h"

namespace {

namespace fs = std::filesystem;
using vmtest::Bytes;

// A file the oracle decodes, and where it came from (for the messages).
struct OracleFile {
    std::string path;
    std::string origin;
};

// The two fillings. Every block the allocator hands out starts filled with a heap byte
// (complements of each other, so that every bit of a value read from such a block differs
// between the two runs); the raw buffer, whose samples are 16 bits, with a raw byte, whose
// samples (2570, 1285) lie inside the range of 12-, 14- and 16-bit pictures, so that they
// reach the saved picture apart (higher ones would both be clipped to white).
struct Fill {
    unsigned heap, raw;
};
constexpr Fill kFills[2] = {{0xA5, 0x0A}, {0x5A, 0x05}};

// The environment that fills the heap so. glibc fills a block with the complement of its
// perturb byte, but not one it hands back from its per-thread cache (which it keeps unfilled):
// that cache is turned off. AddressSanitizer's allocator takes the place of glibc's and fills
// blocks by its own options (by default only their first 4 KiB).
std::vector<std::pair<std::string, std::string>> heapFilledWith(const Fill& f)
{
    const unsigned fill = f.heap;
    // One thread: the pictures are small, and an OpenMP team's start and spinning cost more
    // than it saves (the heap's filling is the same on any).
#if VMTEST_ADDRESS_SANITIZER
    const char* const asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    options += "malloc_fill_byte=" + std::to_string(fill) + ":max_malloc_fill_size=2147483647";
    return {{"ASAN_OPTIONS", options}, {"OMP_NUM_THREADS", "1"}};
#else
    return {{"GLIBC_TUNABLES", "glibc.malloc.perturb=" + std::to_string(fill ^ 0xFF) +
                                   ":glibc.malloc.tcache_count=0"},
            {"OMP_NUM_THREADS", "1"}};
#endif
}

// raw-heap-decode's options for the fill: the raw buffer, which the decoder clears before a
// loader runs, filled with its byte.
std::vector<std::string> filledWith(const Fill& fill, std::vector<std::string> options)
{
    options.insert(options.begin(), {"--fill", std::to_string(fill.raw)});
    return options;
}

// Runs raw-heap-decode over the files (with the options before them) in a fresh process.
vmtest::RunResult decodeAll(const std::vector<OracleFile>& files,
                            const std::vector<std::string>& options,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const std::string& wrapper = std::string(),
                            const std::vector<std::string>& wrapperOptions = {})
{
    std::vector<std::string> args = wrapper.empty() ? std::vector<std::string>() : wrapperOptions;
    if (!wrapper.empty())
        args.push_back(RAW_HEAP_DECODE_PROGRAM);
    args.insert(args.end(), options.begin(), options.end());
    for (const OracleFile& f : files)
        args.push_back(f.path);
    vmtest::ScratchDir cwd;
    return vmtest::runProgram(wrapper.empty() ? RAW_HEAP_DECODE_PROGRAM : wrapper, args, cwd.path(),
                              environment, 540);
}

// raw-heap-decode's lines by file number and way ("sensor", "saved"): what each gave.
std::map<std::pair<std::size_t, std::string>, std::string> linesOf(const std::string& out)
{
    std::map<std::pair<std::size_t, std::string>, std::string> lines;
    for (const std::string& line : vmtest::textLines(out)) {
        std::istringstream in(line);
        std::size_t n = 0;
        std::string way;
        if (in >> n >> way)
            lines[{n, way}] = line;
    }
    return lines;
}

// Where the samples of one file decoded one way differ between the two fills: the first
// differing sample's column and row, and how many differ.
std::string whereTheyDiffer(const OracleFile& file, const std::string& way, bool sensorOnly)
{
    std::string dumps[2];
    unsigned width = 0;
    std::size_t pixelBytes = 1;
    for (int k = 0; k < 2; ++k) {
        vmtest::ScratchDir dump;
        std::vector<std::string> options = {"--dump", dump.path().string()};
        if (sensorOnly)
            options.push_back("--sensor-only");
        const vmtest::RunResult run =
            decodeAll({file}, filledWith(kFills[k], options), heapFilledWith(kFills[k]));
        dumps[k] = vmtest::readWholeFile(dump.path() / ("0." + way));
        std::istringstream line(linesOf(run.out)[{0, way}]);
        std::string n, w, verdict;
        line >> n >> w >> verdict >> width;
        unsigned height = 0;
        line >> height >> pixelBytes;
    }
    if (dumps[0].size() != dumps[1].size() || width == 0 || pixelBytes == 0)
        return "pictures of different sizes, or one refused";
    std::size_t first = dumps[0].size(), count = 0;
    const std::size_t sample = pixelBytes % 3 == 0 ? pixelBytes / 3 : pixelBytes;
    for (std::size_t i = 0; i < dumps[0].size(); i += sample)
        if (dumps[0].compare(i, sample, dumps[1], i, sample) != 0) {
            first = std::min(first, i);
            ++count;
        }
    if (count == 0)
        return "the same samples when decoded alone";
    const std::size_t pixel = first / pixelBytes;
    return std::to_string(count) + " samples differ, the first at column " +
           std::to_string(pixel % width) + ", row " + std::to_string(pixel / width);
}

// The oracle: each file decoded in two fresh processes, the heap filled one way and the other,
// gives the same samples both times (or is refused both times, for the same reason). Under
// AddressSanitizer only the sensor values: the loaders run the same, and the processing after
// them (LibRaw's, not instrumented) is held to it in the Release build, at a fraction of the
// cost.
void expectTheSameWhateverTheHeapHeld(const std::vector<OracleFile>& files)
{
    const bool sensorOnly = VMTEST_ADDRESS_SANITIZER;
    ASSERT_FALSE(files.empty());
    const std::vector<std::string> options =
        sensorOnly ? std::vector<std::string>{"--sensor-only"} : std::vector<std::string>();
    vmtest::RunResult runs[2];
    for (int k = 0; k < 2; ++k) {
        runs[k] = decodeAll(files, filledWith(kFills[k], options), heapFilledWith(kFills[k]));
        ASSERT_EQ(runs[k].exitCode, 0)
            << "raw-heap-decode with the heap filled with " << kFills[k].heap << ":\n"
            << runs[k].err;
    }
    const auto a = linesOf(runs[0].out), b = linesOf(runs[1].out);
    for (std::size_t n = 0; n < files.size(); ++n)
        for (const char* way : {"sensor", "saved"}) {
            if (sensorOnly && std::string(way) == "saved")
                continue;
            const auto key = std::make_pair(n, std::string(way));
            ASSERT_TRUE(a.count(key) && b.count(key))
                << files[n].origin << " (" << way << ") gave no line";
            if (a.at(key) != b.at(key))
                ADD_FAILURE() << files[n].origin << " (" << files[n].path << "), decoded as "
                              << (std::string(way) == "sensor" ? "sensor values"
                                                               : "the picture saved")
                              << ", gives other samples as memory holds other bytes: "
                              << whereTheyDiffer(files[n], way, sensorOnly) << "\n  " << a.at(key)
                              << "\n  " << b.at(key);
        }
}

// Writes the files into folder, each named by its origin; returns them.
std::vector<OracleFile> written(const fs::path& folder,
                                const std::vector<std::pair<std::string, Bytes>>& files)
{
    std::vector<OracleFile> out;
    for (const auto& [origin, bytes] : files) {
        std::string name = origin;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        const std::string path = (folder / (name + ".CR2")).string();
        vmtest::writeBytes(path, bytes);
        out.push_back({path, origin});
    }
    return out;
}

// ---- the raw loaders' tests' files ------------------------------------------------------------

// Every raw file the loaders' tests decode (raw_loader_values_test, run with the tests' keeping
// of copies turned on, raw_test_files.h): each family's sound files and the hostile ones its
// table refuses, so that a check loosened lets a file through whose samples the heap then
// shows; and the CR2 tests' strip layouts (one JPEG over strips that follow one another or lie
// apart, slices; the picture 3984 wide is the class table's below). Kept once for the suite.
const std::vector<OracleFile>& loaderTestFiles()
{
    static vmtest::ScratchDir kept;
    static std::vector<OracleFile> files;
    if (!files.empty())
        return files;
    const std::pair<const char*, const char*> programs[] = {
        {RAW_LOADER_TEST_PROGRAM, "--gtest_brief=1"},
        {IMAGE_LOADER_TEST_PROGRAM, "--gtest_filter=RawCr2.*-RawCr2.RowsOf3984*"}};
    for (const auto& [program, filter] : programs) {
        vmtest::ScratchDir cwd;
        const vmtest::RunResult run = vmtest::runProgram(
            program, {filter}, cwd.path(), {{"VIEWMINT_RAW_KEEP", kept.path().string()}}, 540);
        // Its own failures are its test's to report; here only the files count.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.out << run.err;
    }
    for (const std::string& name : vmtest::folderEntries(kept.path()))
        files.push_back({(kept.path() / name).string(), "the loader tests' " + name});
    return files;
}

TEST(RawHeapOracle, TheLoaderTestsFilesGiveTheSameSamplesWhateverTheHeapHeld)
{
    const std::vector<OracleFile>& files = loaderTestFiles();
    // Every family's tests keep their files: dozens, not a handful.
    ASSERT_GT(files.size(), 20u);
    expectTheSameWhateverTheHeapHeld(files);
}

// ---- files of the classes a loader has laid samples it never read ----------------------------

// Sony ARW2 data (compression 32767, laid by sony_arw2_load_raw whatever the make) of width x
// height bytes, each 16-byte block's header word naming the block's max and min and their
// indexes (as index, index + 1, or both the same), the rest of its bytes drawn from seed.
Bytes arw2(unsigned width, unsigned height, bool sameIndex, unsigned seed)
{
    using namespace nikonpentax;
    Bytes data(std::size_t(width) * height);
    std::uint32_t state = seed;
    for (unsigned char& b : data) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t at = row * width; at + 16 <= (row + 1) * width; at += 16) {
            const std::uint32_t index = (at / 16) % 15;
            const std::uint32_t word =
                1500u | 300u << 11 | index << 22 | (sameIndex ? index : index + 1) << 26;
            for (unsigned i = 0; i < 4; ++i)
                data[at + i] = static_cast<unsigned char>(word >> (8 * i));
        }
    return stripTiff({longEntry(0x100, width), longEntry(0x101, height), shortEntry(0x102, 8),
                      shortEntry(0x103, 32767), shortEntry(0x106, 32803), asciiEntry(0x10f, "SONY"),
                      asciiEntry(0x110, "TEST"), shortEntry(0x115, 1), longEntry(0x116, height)},
                     data);
}

// A Canon CR2 whose raw directory gives its size (tags before the strip's offset, which LibRaw
// then takes in place of the frame's): 3984 samples wide, the one width whose columns LibRaw
// 0.20's lossless_jpeg_load_raw shifts two to the left.
Bytes cr2Of3984()
{
    constexpr unsigned w = 3984, h = 24;
    std::vector<std::uint16_t> mosaic(std::size_t(w) * h);
    for (std::size_t i = 0; i < mosaic.size(); ++i)
        mosaic[i] = std::uint16_t(1000 + (i * 37) % 3000);
    Vorn::Cr2Info info;
    info.slices = {1, 1992, 1992};
    info.jpeg.precision = 14;
    info.rawTags = {{256, 4, {double(w)}}, {257, 4, {double(h)}}, {258, 3, {14}}};
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(Vorn::cr2Bytes(mosaic.data(), w, h, info, bytes, &error)) << error;
    return bytes;
}

// Files of the classes of samples a loader of LibRaw 0.20 lays unread: ARW2 widths its blocks of
// 32 columns do not lay whole, ARW2 blocks naming one index for max and min (the loader then
// reads a byte past its row), a CR2 of the width whose columns the lossless loader shifts.
std::vector<OracleFile> classFiles(const fs::path& folder)
{
    return written(folder, {
                               {"ARW2 64 x 32", arw2(64, 32, false, 1)},
                               {"ARW2 650 x 480", arw2(650, 480, false, 2)},
                               {"ARW2 34 x 100", arw2(34, 100, false, 3)},
                               {"ARW2 31 x 100", arw2(31, 100, false, 4)},
                               {"ARW2 of max and min at one index", arw2(64, 32, true, 5)},
                               {"CR2 3984 wide in two slices", cr2Of3984()},
                           });
}

TEST(RawHeapOracle, FilesOfTheClassesALoaderLaidUnreadGiveTheSameSamplesWhateverTheHeapHeld)
{
    vmtest::ScratchDir dir;
    expectTheSameWhateverTheHeapHeld(classFiles(dir.path()));
}

// ---- the raw variants ------------------------------------------------------------------------

// The variants of the suite's tables, some drawn from seeds (the boundaries among them), and a
// damaged copy of each.
std::vector<std::pair<std::string, Bytes>> variantFiles()
{
    std::vector<rawvariants::Variant> variants = rawvariants::tableOfVariants();
    for (const rawvariants::Variant& v : rawvariants::tableOfCr2Variants())
        variants.push_back(v);
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        variants.push_back(rawvariants::randomVariant(seed));
        variants.push_back(rawvariants::randomCr2Variant(seed));
    }
    for (std::uint64_t seed = 1; seed <= rawvariants::kBoundaries; ++seed)
        variants.push_back(rawvariants::boundaryVariant(seed));
    std::vector<std::pair<std::string, Bytes>> files;
    for (const rawvariants::Variant& v : variants) {
        std::string error;
        const Bytes bytes = rawvariants::bytesOf(v, &error);
        EXPECT_FALSE(bytes.empty()) << v.name << ": " << error;
        files.emplace_back(v.name, bytes);
        const rawvariants::Damaged d =
            rawvariants::damaged(bytes, std::hash<std::string>()(v.name));
        if (!d.what.empty())
            files.emplace_back(v.name + ", " + d.what, d.bytes);
    }
    return files;
}

TEST(RawHeapOracle, TheVariantsGiveTheSameSamplesWhateverTheHeapHeld)
{
    vmtest::ScratchDir dir;
    expectTheSameWhateverTheHeapHeld(written(dir.path(), variantFiles()));
}

// ---- the real raws ---------------------------------------------------------------------------

TEST(RawHeapOracle, TheRealRawsGiveTheSameSamplesWhateverTheHeapHeld)
{
    VM_REQUIRE_REALDATA();
    std::vector<OracleFile> files;
    for (const std::string& name : vmtest::folderEntries(vmtest::realdataDir() / "raw"))
        files.push_back({(vmtest::realdataDir() / "raw" / name).string(), "raw/" + name});
    expectTheSameWhateverTheHeapHeld(files);
}

// ---- viewmint itself -------------------------------------------------------------------------

// The files of a run's folder, by name: what it holds after the run.
std::map<std::string, std::string> filesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : vmtest::folderEntries(folder))
        files[name] = vmtest::readWholeFile(folder / name);
    return files;
}

// A run's lines in the order of their text: with a surface the images decode beside its load,
// and their lines come in the order they end.
std::vector<std::string> linesInOrder(const std::string& text)
{
    std::vector<std::string> lines = vmtest::textLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// viewmint as it ships (its heap configured at its start, every step to the saved JPEG) run with
// args on a copy of the folder capture, once as it runs by default and once under each heap
// fill: its exit code, the lines it prints and every file the folder then holds are the same
// each time, and a run under a fill holds far less than the span of the heap that the fill
// would write (heapSpanForHugePages) more than the run without. Gives the exit code and the
// JPEGs made, so that a test can tell that the run reached its images.
std::pair<int, std::size_t> expectViewmintTheSameWhateverTheHeapHeld(
    const fs::path& capture, const std::vector<std::string>& args)
{
    // By default: one thread as under the fills, and neither form of glibc's fill that the
    // suite's own environment may hold.
    const std::vector<std::pair<std::string, std::string>> environments[3] = {
        {{"MALLOC_PERTURB_", "0"}, {"GLIBC_TUNABLES", ""}, {"OMP_NUM_THREADS", "1"}},
        heapFilledWith(kFills[0]),
        heapFilledWith(kFills[1])};
    vmtest::RunResult runs[3];
    std::map<std::string, std::string> files[3];
    std::size_t jpegs = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k == 0 ? "by default"
                            : "the heap filled with " + std::to_string(kFills[k - 1].heap));
        vmtest::ScratchDir dir;
        fs::copy(capture, dir.path() / "cap", fs::copy_options::recursive);
        runs[k] = vmtest::runProgram(VIEWMINT_PROGRAM, args, dir.path(), environments[k], 540);
        EXPECT_FALSE(runs[k].timedOut);
        files[k] = filesOf(dir.path() / "cap");
        if (k == 0) {
            for (const auto& [name, bytes] : files[0])
                jpegs += fs::path(name).extension() == ".jpg";
            continue;
        }
        EXPECT_EQ(runs[k].exitCode, runs[0].exitCode);
        EXPECT_EQ(linesInOrder(runs[k].out), linesInOrder(runs[0].out));
        EXPECT_EQ(linesInOrder(runs[k].err), linesInOrder(runs[0].err));
        EXPECT_EQ(files[k].size(), files[0].size());
        for (const auto& [name, bytes] : files[0])
            EXPECT_TRUE(files[k].count(name) && files[k].at(name) == bytes)
                << name << " differs as memory holds other bytes";
#if !VMTEST_ADDRESS_SANITIZER
        EXPECT_LT(runs[k].maxRssKiB, runs[0].maxRssKiB + long(heapSpanForHugePages() / 2048))
            << "peak resident memory " << runs[k].maxRssKiB << " KiB, " << runs[0].maxRssKiB
            << " KiB by default";
#endif
    }
    return {runs[0].exitCode, jpegs};
}

// A sample capture of two images (its surface, cameras, "context" and "capture.cptr"), made once
// for the suite.
const fs::path& sampleCapture()
{
    static vmtest::ScratchDir dir;
    static const fs::path capture = [] {
        const vmtest::RunResult r = vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "cap", "--count", "2", "--width", "320", "--height", "240"}, dir.path(), {},
            120);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.path() / "cap";
    }();
    return capture;
}

// The sample capture's "context" and "capture.cptr" beside the files, each named .CR2 (those in
// folder already are): a folder viewmint -cf takes.
fs::path folderOf(const fs::path& folder, const std::vector<OracleFile>& files)
{
    for (const char* name : {"context", "capture.cptr"})
        fs::copy_file(sampleCapture() / name, folder / name);
    for (const OracleFile& f : files)
        if (fs::path(f.path).parent_path() != folder)
            fs::copy_file(f.path, folder / (fs::path(f.path).stem().string() + ".CR2"));
    return folder;
}

TEST(RawHeapOracle, ViewmintMakesTheSameFilesWhateverTheHeapHeld)
{
    // With the surface, the sample capture; without, the class files and the variants, of
    // which some are refused.
    EXPECT_EQ(expectViewmintTheSameWhateverTheHeapHeld(sampleCapture(), {"-3d", "cap/subject.tom"}),
              std::make_pair(0, std::size_t(2)));
    vmtest::ScratchDir dir;
    std::vector<OracleFile> files = classFiles(dir.path());
    for (const OracleFile& f : written(dir.path(), variantFiles()))
        files.push_back(f);
    const auto [exitCode, jpegs] =
        expectViewmintTheSameWhateverTheHeapHeld(folderOf(dir.path(), files), {"-cf", "cap"});
    EXPECT_EQ(exitCode, 1);
    EXPECT_GT(jpegs, 0u);
}

TEST(RawHeapOracle, ViewmintMakesTheSameFilesFromTheRealRawsWhateverTheHeapHeld)
{
    VM_REQUIRE_REALDATA();
    std::vector<OracleFile> files;
    for (const std::string& name : vmtest::folderEntries(vmtest::realdataDir() / "raw"))
        files.push_back({(vmtest::realdataDir() / "raw" / name).string(), "raw/" + name});
    vmtest::ScratchDir dir;
    EXPECT_EQ(expectViewmintTheSameWhateverTheHeapHeld(folderOf(dir.path(), files), {"-cf", "cap"}),
              std::make_pair(0, files.size()));
}

// ---- memcheck --------------------------------------------------------------------------------

// The files decoded under memcheck, one process (the sensor values: the loaders run the same):
// any error fails, shown with the file being decoded.
void expectCleanUnderMemcheck([[maybe_unused]] const std::vector<OracleFile>& files)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer: the Release build "
                    "runs this test";
#else
    ASSERT_TRUE(fs::exists(VALGRIND_PROGRAM))
        << "valgrind is not installed (scripts/packages.txt lists it; scripts/setup installs it)";
    // One thread: OpenMP's team adds nothing the loaders do, and costs under memcheck.
    const vmtest::RunResult run =
        decodeAll(files, {"--sensor-only"}, {{"OMP_NUM_THREADS", "1"}}, VALGRIND_PROGRAM,
                  {"--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--quiet"});
    // Memcheck's lines, each error after the file it came in.
    std::string errors, file;
    for (const std::string& line : vmtest::textLines(run.err)) {
        if (line.rfind("raw-heap-decode: decoding ", 0) == 0) {
            file = line;
        } else if (line.rfind("==", 0) == 0) {
            if (!file.empty())
                errors += file + "\n";
            file.clear();
            errors += line + "\n";
        }
    }
    EXPECT_EQ(run.exitCode, 0) << errors;
#endif
}

TEST(RawHeapOracle, TheLoaderTestsFilesDecodeCleanUnderMemcheck)
{
    const std::vector<OracleFile>& files = loaderTestFiles();
    ASSERT_GT(files.size(), 20u);
    expectCleanUnderMemcheck(files);
}

TEST(RawHeapOracle, FilesOfTheClassesALoaderLaidUnreadDecodeCleanUnderMemcheck)
{
    vmtest::ScratchDir dir;
    expectCleanUnderMemcheck(classFiles(dir.path()));
}

}  // namespace
