# SPDX-License-Identifier: MIT
# wrap_calls(TARGET SCOPE NAME...): the target's calls of each NAME, made from another object
# file, go to __wrap_NAME instead, and __real_NAME reaches the original: the linker's --wrap,
# which GNU ld and emscripten's wasm-ld have and MSVC's and Apple's linkers do not. SCOPE is
# target_link_options's: PUBLIC on an object library wraps the calls in every program that
# links it. docs/how-it-works.md has each build's calls and why.
function(wrap_calls target scope)
    list(TRANSFORM ARGN PREPEND "--wrap=" OUTPUT_VARIABLE wraps)
    list(JOIN wraps "," wraps)
    target_link_options(${target} ${scope} "-Wl,${wraps}")
endfunction()
