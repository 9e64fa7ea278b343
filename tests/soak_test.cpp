// SPDX-License-Identifier: MIT
// A minute of the real program under a private X server: its resident memory stays flat once
// it has warmed up. Labelled "soak" and left out of the quick run.
#include "running_program.h"
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{

TEST(Soak, ResidentMemoryStaysFlatForAMinute)
{
    // Timed from the window's appearance, so that a slow start-up does not eat the warm-up.
    auto [displayName, display, program, windows, status] = startAndWaitForWindows();
    ASSERT_EQ(windows.size(), 1u) << readErrors(program);

    std::vector<long> kilobytes; // one sample a second
    for (int second = 0; second <= 60; ++second) {
        if (second > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_FALSE(hasEnded(program, status)) << "ended after " << second << " s";
        kilobytes.push_back(residentKilobytes(program.pid));
    }

    // After ten seconds every buffer, cache and contact the run needs exists.
    const long warm = kilobytes[10];
    const long peak = *std::max_element(kilobytes.begin() + 10, kilobytes.end());
    std::string series;
    for (long k : kilobytes)
        series += std::to_string(k) + " ";
    RecordProperty("resident_kB_per_second", series);
    EXPECT_LE(peak - warm, 256) << "growth in kB after warming up; samples: " << series;
    EXPECT_LE(kilobytes.back() - warm, 256) << series;

    askToClose(display, windows[0].id);
    status = waitForExit(program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readErrors(program);
    disconnect(display);
}

} // namespace
