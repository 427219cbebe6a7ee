#include "platform/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VM_HAVE_CPUID 1
#endif

#include "platform/Console.h"
#include "platform/FileWrites.h"
#include "platform/StringUtil.h"

namespace {

std::vector<ProcessorInfo> g_processorInfo;
bool g_processorInfoGathered = false;

// The CPUs this process may run on, in ascending order.
std::vector<int> allowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    }
    return cpus;
}

std::uint32_t queryLogicalProcessors()
{
    std::size_t n = allowedCpus().size();
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    return static_cast<std::uint32_t>(n);
}

// Parses a sysfs CPU list such as "0-3,8,10-11"; false on anything else.
bool parseCpuList(const std::string& text, std::set<int>& cpus)
{
    std::string list = trim(text);
    if (list.empty())
        return false;
    for (const std::string& piece : splitAtChar(list, ',')) {
        auto dash = piece.find('-');
        try {
            std::size_t used = 0;
            int first = std::stoi(piece.substr(0, dash), &used);
            if (used != (dash == std::string::npos ? piece.size() : dash))
                return false;
            int last = first;
            if (dash != std::string::npos) {
                std::string tail = piece.substr(dash + 1);
                last = std::stoi(tail, &used);
                if (used != tail.size())
                    return false;
            }
            if (first < 0 || last < first || last - first > 65536)
                return false;
            for (int c = first; c <= last; ++c)
                cpus.insert(c);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

bool readFirstLine(const std::string& path, std::string& line)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

// Reads the first existing of two topology files of one CPU as a CPU list (newer kernels
// renamed the files; older ones have only the second name).
bool readTopologyList(const std::string& sysCpuDir, int cpu, const char* name, const char* oldName,
                      std::string& text)
{
    std::string dir = sysCpuDir + "/cpu" + std::to_string(cpu) + "/topology/";
    return readFirstLine(dir + name, text) || readFirstLine(dir + oldName, text);
}

#ifdef VM_HAVE_CPUID
struct CpuidRegs {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegs cpuid(unsigned leaf, unsigned subleaf = 0)
{
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// Runs cpuid on every allowed CPU in turn, as the APIC id differs per processor.
void gatherByCpuid(const std::vector<int>& cpus, std::vector<ProcessorInfo>& info)
{
    const std::uint32_t maxLeaf = cpuid(0).eax;
    const CpuidRegs leaf4 = maxLeaf >= 4 ? cpuid(4, 0) : CpuidRegs();

    cpu_set_t original;
    const bool haveOriginal = sched_getaffinity(0, sizeof original, &original) == 0;
    for (std::size_t i = 0; i < info.size(); ++i) {
        cpu_set_t one;
        CPU_ZERO(&one);
        bool pinned = false;
        if (i < cpus.size() && cpus[i] >= 0 && cpus[i] < CPU_SETSIZE) {
            CPU_SET(cpus[i], &one);
            pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        }
        if (!pinned) {
            // Its own thread may run beside workers that write too: one whole line under the lock.
            writeConsoleLine(ConsoleStream::err,
                             "failed to set proc affinity mask for proc " + std::to_string(i));
            continue;
        }
        sched_yield();
        ProcessorInfo& rec = info[i];
        rec.maxBasicLeaf = cpuid(0).eax;
        if (rec.maxBasicLeaf == 0) {
            writeConsoleLine(ConsoleStream::out,
                             "cpuid.1 not supported on proc " + std::to_string(i));
            continue;
        }
        const CpuidRegs leaf1 = cpuid(1);
        rec.apicId = (leaf1.ebx >> 24) & 0xFF;
        rec.hyperThreading = ((leaf1.edx >> 28) & 1) != 0;
        rec.logicalPerPackage = rec.hyperThreading ? ((leaf1.ebx >> 16) & 0xFF) : 1;
        rec.coresPerPackage = rec.maxBasicLeaf <= 3 ? 0 : ((leaf4.eax >> 26) & 0x3F) + 1;
    }
    // Leaving the thread pinned would also pin every thread it starts later.
    if (haveOriginal)
        sched_setaffinity(0, sizeof original, &original);
}
#endif

}  // namespace

std::uint32_t numLogicalProcessors()
{
    static const std::uint32_t count = queryLogicalProcessors();
    return count;
}

bool readCpuTopology(const std::string& sysCpuDir, const std::vector<int>& cpus,
                     std::vector<ProcessorInfo>& info)
{
    struct PackageCounts {
        std::uint32_t logical = 0;
        std::uint32_t cores = 0;
    };
    std::map<std::string, PackageCounts> packages;  // keyed by the package's CPU list text
    std::vector<ProcessorInfo> result(info.size());
    if (info.size() > cpus.size())
        return false;

    for (std::size_t i = 0; i < info.size(); ++i) {
        std::string packageText, threadText;
        std::set<int> packageCpus, threads;
        if (!readTopologyList(sysCpuDir, cpus[i], "package_cpus_list", "core_siblings_list",
                              packageText) ||
            !parseCpuList(packageText, packageCpus) ||
            !readTopologyList(sysCpuDir, cpus[i], "core_cpus_list", "thread_siblings_list",
                              threadText) ||
            !parseCpuList(threadText, threads))
            return false;

        auto found = packages.find(packageText);
        if (found == packages.end()) {
            // A core is known by the set of its hardware threads, which all its threads share.
            std::set<std::set<int>> cores;
            for (int cpu : packageCpus) {
                std::string text;
                std::set<int> coreThreads;
                if (!readTopologyList(sysCpuDir, cpu, "core_cpus_list", "thread_siblings_list",
                                      text) ||
                    !parseCpuList(text, coreThreads))
                    return false;
                cores.insert(coreThreads);
            }
            PackageCounts counts;
            counts.logical = static_cast<std::uint32_t>(packageCpus.size());
            counts.cores = static_cast<std::uint32_t>(cores.size());
            found = packages.emplace(packageText, counts).first;
        }
        result[i] = info[i];
        result[i].logicalPerPackage = found->second.logical;
        result[i].coresPerPackage = found->second.cores;
        result[i].hyperThreading = threads.size() > 1;
    }
    info = std::move(result);
    return true;
}

void gatherProcessorInfo()
{
    const std::uint32_t n = numLogicalProcessors();
    std::vector<int> cpus = allowedCpus();
    if (cpus.size() != n) {
        cpus.clear();
        for (std::uint32_t i = 0; i < n; ++i)
            cpus.push_back(static_cast<int>(i));
    }
    std::vector<ProcessorInfo> info(n);
    const bool fromSys = readCpuTopology("/sys/devices/system/cpu", cpus, info);
#ifdef VM_HAVE_CPUID
    // The topology from /sys counts what the kernel actually sees; cpuid supplies the rest and
    // stands in for it where /sys cannot be read.
    std::vector<ProcessorInfo> byCpuid(n);
    gatherByCpuid(cpus, byCpuid);
    for (std::uint32_t i = 0; i < n; ++i) {
        info[i].maxBasicLeaf = byCpuid[i].maxBasicLeaf;
        info[i].apicId = byCpuid[i].apicId;
        if (!fromSys)
            info[i] = byCpuid[i];
    }
#else
    (void)fromSys;
#endif
    g_processorInfo = std::move(info);
    g_processorInfoGathered = true;
}

const std::vector<ProcessorInfo>& processorInfo()
{
    return g_processorInfo;
}

std::uint32_t physicalCoresFromInfo(std::uint32_t n, const std::vector<ProcessorInfo>& info)
{
    long answer = -1;
    for (const ProcessorInfo& rec : info) {
        if (rec.coresPerPackage == 0)
            continue;
        const float ratio =
            static_cast<float>(rec.logicalPerPackage) / static_cast<float>(rec.coresPerPackage);
        if (ratio != 0.0f)
            answer = std::lround(static_cast<float>(n) / ratio);
        break;
    }
    if (answer < 0) {
        bool anyHyperThreading = false;
        for (const ProcessorInfo& rec : info)
            anyHyperThreading = anyHyperThreading || rec.hyperThreading;
        answer =
            anyHyperThreading ? std::lround(static_cast<float>(n) / 2.0f) : static_cast<long>(n);
    }
    return answer <= 0 ? 1u : static_cast<std::uint32_t>(answer);
}

std::uint32_t numPhysicalCores()
{
    static const std::uint32_t count = [] {
        const std::uint32_t n = numLogicalProcessors();
        if (n <= 1)
            return 1u;
        if (!g_processorInfoGathered) {
            // Gathering moves the running thread between processors: keep the caller's thread out
            // of it.
            std::thread worker(gatherProcessorInfo);
            worker.join();
        }
        return physicalCoresFromInfo(n, g_processorInfo);
    }();
    return count;
}

std::vector<std::string> getUtf8Args(int argc, const char* const* argv)
{
    std::vector<std::string> words(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (argv && argv[i])
            words[i] = argv[i];
    return words;
}

bool getUtf8Argv(int argc, char**& argv)
{
    struct Store {
        std::vector<std::vector<char>> buffers;
        std::vector<char*> pointers;
    };
    // Handed-out arrays stay valid until the process ends, also across later calls.
    static std::vector<std::unique_ptr<Store>> stores;

    std::vector<std::string> words = getUtf8Args(argc, argv);
    if (argc < 0 || words.size() != static_cast<std::size_t>(argc))
        return false;
    auto store = std::make_unique<Store>();
    store->pointers.assign(words.size() + 1, nullptr);
    for (std::size_t i = 0; i < words.size(); ++i) {
        store->buffers.push_back(toCharVector(words[i]));
        store->pointers[i] = store->buffers.back().data();
    }
    argv = store->pointers.data();
    stores.push_back(std::move(store));
    return true;
}

namespace {
// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* errorText(char* result, char*)
{
    return result;
}
[[maybe_unused]] const char* errorText(int result, char* buffer)
{
    return result == 0 ? buffer : "";
}
}  // namespace

std::string lastErrorMessage()
{
    const int code = errno;
    char buffer[512] = {};
    const char* text = errorText(strerror_r(code, buffer, sizeof buffer), buffer);
    return "GetLastError/FormatMessage gives: " + std::to_string(code) + ": " + text;
}

std::string openFailure(int error)
{
    return ": " + (error != 0 ? systemErrorText(error) : std::string("it could not be opened"));
}

namespace {

struct ErrorDetail {
    int code = 0;
    std::string detail;
};
thread_local ErrorDetail errorDetail;

std::atomic<int> startUmask{-1};

}  // namespace

void noteErrorDetail(int code, const std::string& detail)
{
    errorDetail = {code, detail};
}

std::string systemErrorText(int code)
{
    if (code == kMadeFileReplaced)
        return "another process moved or replaced what this run made under a temporary name";
    char buffer[512] = {};
    std::string text = errorText(strerror_r(code, buffer, sizeof buffer), buffer);
    if (code != 0 && errorDetail.code == code && !errorDetail.detail.empty()) {
        text += " (" + errorDetail.detail + ")";
        errorDetail = {};
    }
    if (injectedWriteFault(code))
        text += " (injected by VIEWMINT_WRITE_FAULT)";
    return text;
}

void printLastError(std::ostream& out)
{
    const std::string message = lastErrorMessage();
    ConsoleLock lock;
    out << message << std::endl;
}

std::wstring quoteArgument(const std::vector<std::wstring>& words)
{
    std::wstring line;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w)
            line.push_back(L' ');
        line.push_back(L'"');
        std::size_t backslashes = 0;
        for (wchar_t c : words[w]) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes only escape when a double quote follows them.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            line.push_back(c);
            backslashes = 0;
        }
        line.append(2 * backslashes, L'\\');
        line.push_back(L'"');
    }
    return line;
}

std::wstring buildCommandLine(const std::vector<std::string>& words)
{
    std::vector<std::wstring> wide;
    wide.reserve(words.size());
    for (const std::string& word : words)
        wide.push_back(utf8_to_utf16wstring(word));
    return quoteArgument(wide);
}

std::uint32_t processId()
{
    return static_cast<std::uint32_t>(getpid());
}

namespace {

// Called by the dynamic loader before every constructor of the program and of the libraries it
// loads: none of them may open a file while a standard descriptor is free.
// Elsewhere than in ELF programs startProgram does it, first.
#if defined(__ELF__)
void fillStandardDescriptorsFirst(int, char**, char**)
{
    fillStandardDescriptors();
}

__attribute__((section(".preinit_array"), used)) void (*const kFillStandardDescriptorsFirst)(
    int, char**, char**) = fillStandardDescriptorsFirst;
#endif

}  // namespace

void fillStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened;
        do {
            opened = ::open("/dev/null", O_RDWR);
        } while (opened < 0 && errno == EINTR);
        // The lowest free number is fd itself, those below it being open. Anything else: no
        // line may be written where a file could take its number, so none is.
        if (opened != fd)
            ::_exit(kNoStandardDescriptors);
    }
}

void startProgram()
{
    fillStandardDescriptors();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    standardErrorThroughDescriptor();
    readWriteFaultSetting();
    // Set back at once: no thread runs yet that could create a file meanwhile.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    startUmask.store(int(mask));
}

int umaskAtStart()
{
    return startUmask.load();
}
