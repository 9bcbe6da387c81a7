// What a benchmark program says to --help: what it measures and how to run it, then Google
// Benchmark's own options (benchmark::Initialize prints them and ends the program). True when
// --help was given.
#pragma once

#include <stdio.h>
#include <string.h>

#include <benchmark/benchmark.h>

inline bool PrintBenchHelpWhenAsked(int argc, char **argv, const char *launcher, const char *what)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") != 0)
            continue;
        printf("usage: build/bin/%s [OPTIONS]\n"
               "       scripts/sandbox TREE -- build/bin/%s-inside [OPTIONS]\n\n"
               "%s\n\n"
               "Its measuring program, %s-inside, uses the device's paths and so starts only inside a\n"
               "device tree: %s runs it in a fresh one through korv-sandbox (from the checkout, as\n"
               "written above); scripts/sandbox runs it in a tree of yours. Run it on an otherwise idle\n"
               "machine. Exit status: 0 when every benchmark ran, 1 for an option it does not know.\n\n"
               "OPTIONS are Google Benchmark's (--benchmark_filter=REGEX runs the benchmarks whose\n"
               "name matches):\n\n",
               launcher, launcher, what, launcher, launcher);
        fflush(stdout);
        return true;
    }
    return false;
}

// Google Benchmark's run of the program's benchmarks, then its own summary (after, when given).
// The exit status: 1 for an option it does not know, else 0.
template <typename After>
int RunBenchmarks(int argc, char **argv, After after)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    after();
    benchmark::Shutdown();
    return 0;
}

inline int RunBenchmarks(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, [] {});
}
