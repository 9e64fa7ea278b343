// SPDX-License-Identifier: MIT
// Sanitized build only: preloaded into the program and linked into the in-process tests.
// LeakSanitizer can only name the library behind an allocation while that library is loaded,
// and Mesa unloads its driver at exit. Keeping every library loaded lets the suppressions in
// lsan.supp find them.
extern "C" int dlclose(void *)
{
    return 0;
}
