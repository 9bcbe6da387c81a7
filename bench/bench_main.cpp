// korv-bench-inside's main: the containers' and readers' benchmarks, with a --help of its own.
#include <benchmark/benchmark.h>

#include "bench_help.h"

int main(int argc, char **argv)
{
    PrintBenchHelpWhenAsked(argc, argv, "korv-bench",
                            "Times the library's containers and readers alone: string-list appends and sorted\n"
                            "inserts (byte and caseless order), string-hash sets and gets, the string cipher and\n"
                            "the NT password hash, each at a few sizes, with Google Benchmark's own table.");
    return RunBenchmarks(argc, argv);
}
