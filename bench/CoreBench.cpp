// Microbenchmarks of the three steps that decide the speed of a correction:
// reading a coordinate text, writing one, and a whole pass over a document.
#include "numbers/CoordinateText.h"
#include "base/ExtendedFloat.h"
#include "KmlGenerator.h"
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"
#include "numbers/UnitCmdRsp.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

using namespace orvella;

namespace {

// Texts as they stand in real files: survey output with 14 decimals, short
// hand-typed values, altitudes, and the rarer forms that leave the fast path.
const std::vector<std::pair<const char *, std::string_view>> kReadCases = {
    { "Longitude14", "139.52345678901234" },
    { "Latitude14", "35.51234567890123" },
    { "Seven", "139.7000000" },
    { "Short", "35.6" },
    { "Altitude", "123.456" },
    { "Negative", "-33.4000000" },
    { "Exponent", "1.5e-3" },
    { "TwentyDigits", "139.12345678901234567890" },
};

void BM_SafeStrToFloat(benchmark::State &state, std::string_view text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SafeStrToFloat(text));
}

void BM_ReadNumberInExtendedMode(benchmark::State &state, std::string_view text)
{
    ExtendedMode mode;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadNumberInExtendedMode(text));
}

const std::vector<std::pair<const char *, std::string_view>> kFormatCases = {
    { "Longitude", "139.52345678901234" },
    { "Latitude", "35.51234567890123" },
    { "NegativeSmall", "-0.5000111" },
    { "Tie", "139.70000005" },
    { "Large", "12345678901.5" },
    { "Scientific", "1.5e19" },
};

void BM_FormatCoordinate(benchmark::State &state, std::string_view text)
{
    long double value = SafeStrToFloat(text);
    char out[kMaxCoordinateText];
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(FormatCoordinate(value, out));
        benchmark::ClobberMemory();
    }
}

void BM_ShiftCoordinates(benchmark::State &state)
{
    bench::KmlShape shape { .placemarks = static_cast<std::size_t>(state.range(0)), .tuplesPerPlacemark = 1000 };
    std::string text = bench::GenerateKmlText(shape);
    LineList src;
    src.LoadFromBytes(text);
    LineList dst;
    for (auto _ : state) {
        ShiftCoordinates(src, 10, -10, dst);
        benchmark::DoNotOptimize(dst.Count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["tuples"] = static_cast<double>(shape.placemarks * shape.tuplesPerPlacemark);
}

void BM_LoadFromBytes(benchmark::State &state)
{
    bench::KmlShape shape { .placemarks = static_cast<std::size_t>(state.range(0)), .tuplesPerPlacemark = 1000 };
    std::string text = bench::GenerateKmlText(shape);
    for (auto _ : state) {
        // The list takes the bytes over: copying them for each run is not part of the load.
        state.PauseTiming();
        std::string copy = text;
        LineList lines;
        state.ResumeTiming();
        lines.LoadFromBytes(std::move(copy));
        benchmark::DoNotOptimize(lines.Count());
        state.PauseTiming();
        lines.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

int RegisterAll()
{
    for (const auto &[name, text] : kReadCases) {
        benchmark::RegisterBenchmark((std::string("BM_SafeStrToFloat/") + name).c_str(), BM_SafeStrToFloat, text);
        benchmark::RegisterBenchmark(
            (std::string("BM_ReadNumberInExtendedMode/") + name).c_str(), BM_ReadNumberInExtendedMode, text);
    }
    for (const auto &[name, text] : kFormatCases)
        benchmark::RegisterBenchmark((std::string("BM_FormatCoordinate/") + name).c_str(), BM_FormatCoordinate, text);
    // 100 placemarks of 1,000 tuples: a 4.6 MB document, one tenth of the default file.
    benchmark::RegisterBenchmark("BM_ShiftCoordinates", BM_ShiftCoordinates)->Arg(100)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadFromBytes", BM_LoadFromBytes)->Arg(100)->Unit(benchmark::kMillisecond);
    return 0;
}

const int kRegistered = RegisterAll();

} // namespace

BENCHMARK_MAIN();
