// SPDX-License-Identifier: MIT
#pragma once

// Why a run failed, or null. Google Benchmark 1.8 replaced a run's error_occurred and
// error_message with skipped and skip_message; the overload for whichever this one has is
// chosen (the int one first, where both would do).
template <typename Run> auto failure(const Run &run, int) -> decltype(run.skip_message.c_str())
{
    return run.skipped ? run.skip_message.c_str() : nullptr;
}
template <typename Run> auto failure(const Run &run, long) -> decltype(run.error_message.c_str())
{
    return run.error_occurred ? run.error_message.c_str() : nullptr;
}
