// What a benchmark program says to --help: what it measures and how to run it, then Google
// Benchmark's own options (benchmark::Initialize prints them and ends the program). True when
// --help was given.
#pragma once

#include <stdio.h>
#include <string.h>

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
