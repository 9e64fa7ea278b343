// SPDX-License-Identifier: MIT
// What a tick and a frame cost, and what the whole program costs beside a bare baseline.
// Prints one table. Run it on an otherwise idle machine; each part gets an X server of its own.
#include "harness.h"
#include "program.h"
#include "run_failure.h"
#include "running_program.h"
#include "virtual_display.h"

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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

// Software rendering shares the machine with everything else: report the median of five. The
// rasteriser works on threads of its own, so time by the wall clock, not this thread's CPU.
void steady(benchmark::internal::Benchmark *b)
{
    b->MinTime(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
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
BENCHMARK_CAPTURE(wholeProgram, program, programPath)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(wholeProgram, baseline, BASELINE_PATH)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

//------------------------------------------------------------------------------------------------
// One table
//------------------------------------------------------------------------------------------------

class TableReporter : public benchmark::BenchmarkReporter
{
  public:
    bool ReportContext(const Context &context) override
    {
        printf("%d CPUs at %.0f MHz; renderer: %s\n\n", context.cpu_info.num_cpus,
               context.cpu_info.cycles_per_second / 1e6,
               reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                rows.push_back(run);
    }

    void Finalize() override
    {
        printf("%-30s %12s %9s | %7s %6s %13s %9s %10s %11s %8s\n", "", "per op", "of 16 ms",
               "CPU/s", "fps", "frames/ticks", "tick mean", "tick worst", "first frame",
               "peak RSS");
        std::map<std::string, const Run *> whole;
        for (const Run &run : rows) {
            const std::string name = run.run_name.function_name;
            if (const char *why = failure(run, 0)) {
                printf("%-30s failed: %s\n", name.c_str(), why);
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.counters.count("fps")) {
                whole[name.find("baseline") != std::string::npos ? "baseline" : "program"] = &run;
                printRow(name, run.counters, 1);
            } else {
                printf("%-30s %9.2f us %8.3f%%\n", name.c_str(), seconds * 1e6,
                       seconds / 0.016 * 100);
            }
        }
        if (whole.count("program") && whole.count("baseline")) {
            benchmark::UserCounters ratio;
            for (const auto &[key, counter] : whole["program"]->counters)
                ratio[key] = counter.value / whole["baseline"]->counters.at(key).value;
            printRow("program / baseline", ratio, 0);
        }
    }

  private:
    static void printRow(const std::string &name, const benchmark::UserCounters &c, int absolute)
    {
        auto v = [&](const char *key) { return c.at(key).value; };
        if (absolute)
            printf(
                "%-30s %12s %9s | %7.3f %6.1f %6.0f / %4.0f %6.2f ms %7.2f ms %8.0f ms %5.1f MB\n",
                name.c_str(), "", "", v("cpu_per_s"), v("fps"), v("frames"), v("ticks"),
                v("tick_mean_ms"), v("tick_worst_ms"), v("first_frame_ms"), v("peak_rss_mb"));
        else
            printf("%-30s %12s %9s | %6.2fx %5.2fx %13s %8.2fx %9.2fx %10.2fx %7.2fx\n",
                   name.c_str(), "", "", v("cpu_per_s"), v("fps"), "", v("tick_mean_ms"),
                   v("tick_worst_ms"), v("first_frame_ms"), v("peak_rss_mb"));
    }

    std::vector<Run> rows;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    TableReporter table;
    // The tick and the frame need the program's real start-up: its window, context and toolkit.
    return runProgram({}, [&] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        benchmark::RunSpecifiedBenchmarks(&table);
    });
}
