// Console output of Google Benchmark plus, at the end, each measured case's
// time as a ratio to its baseline case from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Pairs of (case, baseline) by benchmark name.
    explicit RatioReporter(std::initializer_list<std::pair<std::string, std::string>> pairs)
        : pairs_(pairs)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            // With repetitions, a case's median stands for it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\n%-44s %-28s %s\n", "case", "baseline", "time ratio");
        for (const auto& [name, baseline] : pairs_) {
            const auto a = times_.find(name);
            const auto b = times_.find(baseline);
            if (a == times_.end() || b == times_.end() || b->second <= 0)
                continue;
            std::printf("%-44s %-28s %.2f\n", name.c_str(), baseline.c_str(),
                        a->second / b->second);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
};

// main() for a benchmark program that prints ratios to its baselines.
#define QEL_BENCHMARK_MAIN_WITH_RATIOS(...)                                    \
    int main(int argc, char** argv)                                            \
    {                                                                          \
        benchmark::Initialize(&argc, argv);                                    \
        RatioReporter reporter{__VA_ARGS__};                                   \
        benchmark::RunSpecifiedBenchmarks(&reporter);                          \
        reporter.PrintRatios();                                                \
        benchmark::Shutdown();                                                 \
        return 0;                                                              \
    }
