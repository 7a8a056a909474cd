#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The entry point of every benchmark program whose benchmarks run on a Qt event loop (timers,
// sockets, coroutines) and need no set-up of their own: one QCoreApplication for the whole run,
// Google Benchmark's own flags, and exit status 1 for a flag it does not know.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
