// Units library: conversion throughput, algebra cache hits, parsing, values
// and the load time of the library.
#include <dimora/NonSI.h>
#include <dimora/SI.h>
#include <dimora/UnitFormat.h>
#include <dimora/ValueWithUnit.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using namespace dimora;

namespace
{
// Scales the metre by 1000.0 through multiply, so the unit comes from algebra on SI::Meter rather
// than from parsing text.
CUnitPtr kilometre()
{
    return SI::Meter()->multiply(1000.0);
}

// ml/min and m³/s made by algebra, not read from text.
CUnitPtr millilitrePerMinute()
{
    return NonSI::Liter()->multiply(0.001)->divide(NonSI::Minute());
}

// Metre raised to the third power over second, the target of both flow conversions.
CUnitPtr cubicMetrePerSecond()
{
    return SI::Meter()->pow(3)->divide(SI::Second());
}
} // namespace

static void BM_ConvertKilometreToMetre(benchmark::State& state)
{
    // Both units are built before the loop, so only convertValueToUnit is timed; with Threads(8)
    // each thread runs this setup and its own loop, and UseRealTime reports wall time.
    const CUnitPtr km = kilometre();
    const CUnitPtr m = SI::Meter();
    for (auto _ : state)
        benchmark::DoNotOptimize(km->convertValueToUnit(1.5, m));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertKilometreToMetre)->Threads(1)->Threads(8)->UseRealTime();

static void BM_ConvertFlowByAlgebra(benchmark::State& state)
{
    const CUnitPtr from = millilitrePerMinute();
    const CUnitPtr to = cubicMetrePerSecond();
    for (auto _ : state)
        benchmark::DoNotOptimize(from->convertValueToUnit(1.5, to));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertFlowByAlgebra)->Threads(1)->Threads(8)->UseRealTime();

static void BM_MultiplyCacheHit(benchmark::State& state)
{
    const CUnitPtr m = SI::Meter();
    const CUnitPtr s = SI::Second();
    // One call before the loop, its result dropped, so any first-time work for this product falls
    // outside the timed calls.
    m->multiply(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(m->multiply(s));
}
BENCHMARK(BM_MultiplyCacheHit);

static void BM_ParseMix(benchmark::State& state)
{
    const std::vector<string_t> texts = {"kg\xC2\xB7m\xC2\xB2/s\xC2\xB2", "\xC2\xB5l/min", "m<sup>2</sup>", "mm_Hg",
                                         "1/(m\xC2\xB7s)"};
    // i modulo the five texts picks the next text on each iteration, so the mix repeats every five
    // parses.
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CUnitFormat::parseUnit(texts[i++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMix);

// Long texts: the time should grow with the length, not with its square.
static void BM_ParseLongText(benchmark::State& state)
{
    const std::string piece = "kg\xC2\xB7m\xC2\xB2/s\xC2\xB2 ";
    std::string text;
    // Appends whole pieces only while they fit under range(0) bytes; the piece is 12 bytes, so
    // 1024 gives 85 copies (1020 bytes) and 65536 gives 5461 copies (65532 bytes).
    while (text.size() + piece.size() <= static_cast<std::size_t>(state.range(0)))
        text += piece;
    const string_t source(text.data(), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(CUnitFormat::parseUnit(source));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLongText)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

static void BM_ValueFromStringAndConvert(benchmark::State& state)
{
    const CUnitPtr to = cubicMetrePerSecond();
    for (auto _ : state)
        benchmark::DoNotOptimize(CValueWithUnit::fromString("2.5 ml/min").convertTo(to).value());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueFromStringAndConvert);

namespace
{
// Resident set size of this process in MB.
double residentMegabytes()
{
    // The second field of statm is the resident size in pages, turned into bytes with the page
    // size: 25600 pages of 4096 bytes give 100 MB; if the file can't be read both values stay 0.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
} // namespace

// 200,000 distinct texts parsed and dropped at once: the growth of the
// resident set, in MB.
static void BM_TransientParseMemory(benchmark::State& state)
{
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        for (int k = 1; k <= 200000; ++k)
        {
            // Each k gives a text no other k gives (k = 1 yields "m^1:2"), and each parse result
            // is discarded straight away.
            const std::string text = "m^" + std::to_string(k) + ":" + std::to_string(k + 1);
            benchmark::DoNotOptimize(CUnitFormat::parseUnit(string_t(text.data(), text.size())));
        }
        // The RSS difference across the pass; it can come out negative if pages were released.
        state.counters["rss_growth_mb"] = residentMegabytes() - before;
    }
}
BENCHMARK(BM_TransientParseMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace
{
std::string directoryOf(const std::string& path)
{
    // Everything before the last slash, or "." without one: "/a/b" gives "/a", "b" gives ".".
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Runs the probe once; the dlopen time in ms, or a negative number.
double loadOnce(const std::string& probe, const std::string& library)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    const pid_t child = fork();
    if (child == 0)
    {
        // The child sends stdout into the pipe and closes both original ends before exec; if execl
        // returns, _exit(127) ends the child at once.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(probe.c_str(), probe.c_str(), library.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end, or read would never reach end of file once the child exits.
    close(fds[1]);
    std::string output;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed fork, an abnormal end, a nonzero status (127 included) or empty output all give
    // -1.0.
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty())
        return -1.0;
    // stod reads the leading number of the probe's line, e.g. "12.345\n" gives 12.345.
    return std::stod(output);
}
} // namespace

// Median over 20 fresh processes of dlopen(libdimora), dependencies included.
static void BM_LibraryLoad(benchmark::State& state)
{
    Dl_info info{};
    // dladdr on a function of the library yields the file it was loaded from; that path is what
    // the probe loads.
    if (dladdr(reinterpret_cast<void*>(&hashFromString), &info) == 0 || info.dli_fname == nullptr)
    {
        state.SkipWithError("library path unknown");
        return;
    }
    char self[PATH_MAX] = {};
    // readlink adds no terminator, so length bounds the string; on failure the empty path makes
    // directoryOf give ".".
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string probe = directoryOf(std::string(self, length > 0 ? static_cast<std::size_t>(length) : 0)) +
                              "/dimora_load_probe";
    if (access(probe.c_str(), X_OK) != 0)
    {
        state.SkipWithError("dimora_load_probe not built");
        return;
    }
    for (auto _ : state)
    {
        std::vector<double> times;
        for (int i = 0; i < 20; ++i)
            times.push_back(loadOnce(probe, info.dli_fname));
        std::sort(times.begin(), times.end());
        // Failed runs return -1.0 and sort to the front, so one check covers all 20.
        if (times.front() < 0)
        {
            state.SkipWithError("probe failed");
            return;
        }
        // Median of 20 sorted times: the mean of the 10th and 11th, indices 9 and 10.
        state.counters["load_ms"] = (times[9] + times[10]) / 2;
    }
}
BENCHMARK(BM_LibraryLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
