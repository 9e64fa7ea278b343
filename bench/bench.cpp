// SPDX-License-Identifier: MIT
// What a tick and a frame cost, and what the whole program costs beside a bare baseline.
// Prints one table: every row the median of its repetitions with their minimum and maximum,
// and the load average as it finished, since the machine's other work shows in every number.
// Run it on an otherwise idle machine; each part gets an X server of its own.
#include "harness.h"
#include "program.h"
#include "run_failure.h"
#include "running_program.h"
#include "virtual_display.h"

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

//------------------------------------------------------------------------------------------------
// The tick
//------------------------------------------------------------------------------------------------

const int ticksIn10s = 625;

// Each row is reported as the median of its repetitions and their spread.
double smallest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}
double largest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}
void spread(benchmark::internal::Benchmark *b, int repetitions)
{
    b->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest);
}

// Software rendering shares the machine with everything else: five repetitions of at least a
// second each. Time by the wall clock, not this thread's CPU, in case the rasteriser is given
// threads of its own (see main).
void steady(benchmark::internal::Benchmark *b)
{
    b->MinTime(1)->UseRealTime();
    spread(b, 5);
}

// Ticks through the real timer, from simulated time `from` (in ticks) to 10 s later, again and
// again on a freshly built world. The rebuilding and fast-forwarding are not timed.
void tick(benchmark::State &state, int from)
{
    toolkit::forwardTimers = false;
    int ticks = ticksIn10s;
    for (auto _ : state) {
        if (ticks == ticksIn10s) {
            state.PauseTiming();
            cleanUp();
            initPhysics();
            for (int i = 0; i < from; ++i)
                timer(0);
            toolkit::timerRequests.clear();
            toolkit::timerRequests.reserve(ticksIn10s + 1);
            ticks = 0;
            state.ResumeTiming();
        }
        timer(0);
        ++ticks;
    }
}
BENCHMARK_CAPTURE(tick, falling_0_to_10s, 0)->Apply(steady);
BENCHMARK_CAPTURE(tick, resting_30_to_40s, 30 * 1000 / 16)->Apply(steady);

//------------------------------------------------------------------------------------------------
// The frame, into the real 400 x 400 window
//------------------------------------------------------------------------------------------------

void toFrameState()
{
    cleanUp();
    initPhysics();
    toolkit::forwardTimers = false;
    for (int i = 0; i < 40; ++i) // the ball in flight, in view
        timer(0);
}

void frame(benchmark::State &state)
{
    toFrameState();
    for (auto _ : state) {
        draw();
        glFinish(); // count the rasteriser's work, not just handing it over
    }
}
BENCHMARK(frame)->Name("frame/draw")->Apply(steady);

// The benchmarks are linked with --wrap for the toolkit's two shapes, so that a frame part is
// the program's own draw() with some of its shapes left out: what remains is exactly what the
// program does for them.
bool drawSphere = true, drawCubes = true;
} // namespace

extern "C" {
void __real_glutSolidSphere(double radius, GLint slices, GLint stacks);
void __real_glutSolidCube(double size);

void __wrap_glutSolidSphere(double radius, GLint slices, GLint stacks)
{
    if (drawSphere)
        __real_glutSolidSphere(radius, slices, stacks);
}

void __wrap_glutSolidCube(double size)
{
    if (drawCubes)
        __real_glutSolidCube(size);
}
}

namespace
{

// Parts of a frame, to see where its time goes: the clear and swap alone, the toolkit's
// sphere alone, its three scaled cubes alone.
void framePart(benchmark::State &state, bool sphere, bool cubes)
{
    toFrameState();
    drawSphere = sphere;
    drawCubes = cubes;
    for (auto _ : state) {
        draw();
        glFinish();
    }
    drawSphere = drawCubes = true;
}
BENCHMARK_CAPTURE(framePart, clear_and_swap, false, false)->Apply(steady);
BENCHMARK_CAPTURE(framePart, sphere_only, true, false)->Apply(steady);
BENCHMARK_CAPTURE(framePart, boxes_only, false, true)->Apply(steady);

// The whole frame with almost nothing to rasterise: what is left is geometry and the driver.
void frameTinyViewport(benchmark::State &state)
{
    toFrameState();
    glViewport(0, 0, 1, 1);
    for (auto _ : state) {
        draw();
        glFinish();
    }
    resize(400, 400);
}
BENCHMARK(frameTinyViewport)->Name("frame/draw_into_1x1_viewport")->Apply(steady);

//------------------------------------------------------------------------------------------------
// The whole program beside the baseline, each for 10 s on an X server of its own
//------------------------------------------------------------------------------------------------

double monotonicNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void wholeProgram(benchmark::State &state, const char *path)
{
    for (auto _ : state) {
        XServer server = launchXServer();
        void *display = connectTo(server.display);
        char out[] = "/tmp/probe-XXXXXX";
        close(mkstemp(out));

        const double t0 = monotonicNow();
        const Process process =
            startProcess(path, {}, server.display,
                         {std::string("LD_PRELOAD=") + PROBE_PATH, std::string("PROBE_OUT=") + out,
                          "PROBE_T0=" + std::to_string(t0)});
        std::vector<TopLevel> windows;
        while ((windows = topLevelWindows(display)).empty() && monotonicNow() - t0 < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int status = 0;
        while (monotonicNow() - t0 < 10 && !hasEnded(process, status))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!windows.empty())
            askToClose(display, windows[0].id);
        rusage usage{};
        status = waitForExit(process, 10, &usage);
        const double wall = monotonicNow() - t0;
        readErrors(process);
        disconnect(display);
        stopXServer(server);

        long ticks = 0, periods = 0, frames = 0, peakKilobytes = 0;
        double meanPeriod = 0, worstPeriod = 0, firstFrame = 0, lastFrame = 0;
        std::ifstream(out) >> ticks >> periods >> meanPeriod >> worstPeriod >> frames >>
            firstFrame >> lastFrame >> peakKilobytes;
        unlink(out);
        if (windows.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || frames < 2) {
            state.SkipWithError("the program did not run and close normally");
            return;
        }
        state.SetIterationTime(wall);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        state.counters["cpu_per_s"] = cpu / wall;
        state.counters["fps"] = double(frames - 1) / (lastFrame - firstFrame);
        state.counters["tick_mean_ms"] = meanPeriod * 1e3;
        state.counters["tick_worst_ms"] = worstPeriod * 1e3;
        state.counters["first_frame_ms"] = firstFrame * 1e3;
        state.counters["peak_rss_mb"] = double(peakKilobytes) / 1024;
        state.counters["ticks"] = double(ticks);
        state.counters["frames"] = double(frames);
    }
}
// Three runs of 10 s each: 30 s a row.
void threeRuns(benchmark::internal::Benchmark *b)
{
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    spread(b, 3);
}
BENCHMARK_CAPTURE(wholeProgram, program, programPath())->Apply(threeRuns);
BENCHMARK_CAPTURE(wholeProgram, baseline, BASELINE_PATH)->Apply(threeRuns);

//------------------------------------------------------------------------------------------------
// One table
//------------------------------------------------------------------------------------------------

class TableReporter : public benchmark::BenchmarkReporter
{
  public:
    bool ReportContext(const Context &context) override
    {
        const char *threads = getenv("LP_NUM_THREADS");
        printf("%d CPUs at %.0f MHz; renderer: %s; LP_NUM_THREADS=%s; load average at the "
               "start: %s\n",
               context.cpu_info.num_cpus, context.cpu_info.cycles_per_second / 1e6,
               reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
               threads ? threads : "(unset)", loadAverage().c_str());
        printf("Each row: the median of its repetitions, the minimum and maximum, and the load "
               "average (1, 5, 15 minutes) as it finished.\n\n");
        return true;
    }

    // With ReportAggregatesOnly, one call a benchmark brings its aggregates; a benchmark that
    // failed brings its failed runs instead.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        const std::string name = runs.front().run_name.function_name;
        if (rows.empty() || rows.back().name != name)
            rows.push_back({name, {}, "", ""});
        Row &row = rows.back();
        for (const Run &run : runs) {
            if (const char *why = failure(run, 0))
                row.failed = why;
            else if (run.run_type == Run::RT_Aggregate)
                row.statistics.emplace(run.aggregate_name, run);
        }
        row.load = loadAverage();
    }

    void Finalize() override
    {
        printf("%-30s %36s %9s  %s\n", "", "per op: median (min - max)", "of 16 ms", "load");
        for (const Row &row : rows)
            if (!row.statistics.count("median") || row.statistics.at("median").counters.empty())
                printOp(row);
        std::map<std::string, const Row *> whole;
        for (const Row &row : rows) {
            if (!row.statistics.count("median") || row.statistics.at("median").counters.empty())
                continue;
            if (whole.empty())
                printf("\n%-37s %7s %6s %13s %9s %10s %11s %8s  %s\n", "", "CPU/s", "fps",
                       "frames/ticks", "tick mean", "tick worst", "first frame", "peak RSS",
                       "load");
            whole[row.name.find("baseline") != std::string::npos ? "baseline" : "program"] = &row;
            for (const char *statistic : {"median", "min", "max"})
                printWhole(statistic == std::string("median") ? row.name : "", statistic,
                           row.statistics.at(statistic).counters,
                           statistic == std::string("median") ? row.load : "");
        }
        if (whole.count("program") && whole.count("baseline")) {
            const auto &program = whole["program"]->statistics.at("median").counters;
            const auto &baseline = whole["baseline"]->statistics.at("median").counters;
            benchmark::UserCounters ratio;
            for (const auto &[key, counter] : program)
                ratio[key] = counter.value / baseline.at(key).value;
            printRatio("program / baseline", ratio);
        }
    }

  private:
    struct Row {
        std::string name;
        std::map<std::string, Run> statistics; // median, min, max and the rest
        std::string failed;                    // why, if it did
        std::string load;
    };

    static std::string loadAverage()
    {
        double load[3];
        if (getloadavg(load, 3) != 3)
            return "unknown";
        char text[64];
        snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
        return text;
    }

    static double seconds(const Run &run)
    {
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    static void printOp(const Row &row)
    {
        if (!row.failed.empty() || !row.statistics.count("median")) {
            printf("%-30s failed: %s\n", row.name.c_str(),
                   row.failed.empty() ? "no repetitions to report" : row.failed.c_str());
            return;
        }
        const double median = seconds(row.statistics.at("median"));
        printf("%-30s %12.2f us (%8.2f - %8.2f) %8.3f%%  %s\n", row.name.c_str(), median * 1e6,
               seconds(row.statistics.at("min")) * 1e6, seconds(row.statistics.at("max")) * 1e6,
               median / 0.016 * 100, row.load.c_str());
    }

    static void printWhole(const std::string &name, const char *statistic,
                           const benchmark::UserCounters &c, const std::string &load)
    {
        auto v = [&](const char *key) { return c.at(key).value; };
        printf("%-30s %-6s %7.3f %6.1f %6.0f / %4.0f %6.2f ms %7.2f ms %8.0f ms %5.1f MB%s%s\n",
               name.c_str(), statistic, v("cpu_per_s"), v("fps"), v("frames"), v("ticks"),
               v("tick_mean_ms"), v("tick_worst_ms"), v("first_frame_ms"), v("peak_rss_mb"),
               load.empty() ? "" : "  ", load.c_str());
    }

    static void printRatio(const std::string &name, const benchmark::UserCounters &c)
    {
        auto v = [&](const char *key) { return c.at(key).value; };
        printf("%-30s %-6s %6.2fx %5.2fx %13s %8.2fx %9.2fx %10.2fx %7.2fx\n", name.c_str(),
               "median", v("cpu_per_s"), v("fps"), "", v("tick_mean_ms"), v("tick_worst_ms"),
               v("first_frame_ms"), v("peak_rss_mb"));
    }

    std::vector<Row> rows;
};

} // namespace

int main(int argc, char **argv)
{
    // llvmpipe otherwise rasterises on as many threads as there are CPUs, and each frame waits
    // for the last of them: on a busy machine the frame rows then measured the load (three
    // times the idle figures) more than the frame. With none, a frame is the drawing thread's
    // own work, comparable between machines of 2 and of 15 CPUs. The whole-program rows inherit
    // it. A value in the environment is kept (and printed).
    setenv("LP_NUM_THREADS", "0", 0);
    benchmark::Initialize(&argc, argv);
    TableReporter table;
    // The tick and the frame need the program's real start-up: its window, context and toolkit.
    return runProgram({}, [&] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        benchmark::RunSpecifiedBenchmarks(&table);
    });
}
