// SPDX-License-Identifier: MIT
// The part of Google Benchmark's interface that bench.cpp uses. The build compiles this first
// and leaves the benchmarks out, with a message, when this Google Benchmark lacks any of it.
#include "run_failure.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Compiling is the whole test: the loop, the registration chain, the reporter and main name the
// library's members with the types bench.cpp needs, so a missing one stops the build. The calls
// are combined for coverage, not to measure anything.
static void measured(benchmark::State &state, int)
{
    for (auto _ : state) {
        state.PauseTiming();
        state.ResumeTiming();
        state.SkipWithError("message");
        state.SetIterationTime(1.0);
        state.counters["counter"] = 1.0;
    }
}
BENCHMARK_CAPTURE(measured, name, 0)
    ->Apply([](benchmark::internal::Benchmark *b) {
        b->MinTime(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        // A lambda without captures converts to the plain function pointer that ComputeStatistics
        // accepts.
        b->ComputeStatistics("min", [](const std::vector<double> &v) { return v[0]; });
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

struct Reporter : benchmark::BenchmarkReporter {
    bool ReportContext(const Context &context) override
    {
        // Returning false here would make the library run no benchmarks.
        return context.cpu_info.num_cpus > 0 && context.cpu_info.cycles_per_second > 0;
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            bool keep = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The adjusted time is in the run's own unit, so dividing by units per second gives
            // seconds: 250 ms / 1000 = 0.25.
            double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            benchmark::UserCounters counters = run.counters;
            (void)keep, (void)seconds, (void)counters.at(name).value, (void)failure(run, 0);
        }
    }
};

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}
