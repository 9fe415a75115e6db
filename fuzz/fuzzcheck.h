#pragma once
// A broken expectation in a fuzz target: libFuzzer records the input on abort.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzFail(const char *target, const char *what, const char *detail = nullptr)
{
    std::fprintf(stderr, "%s: %s%s%s\n", target, what, detail ? ": " : "", detail ? detail : "");
    std::abort();
}
