#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kalvoro::bench {

// Prints as usual and keeps each benchmark's times for the ratios of their medians.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            // Under the function's name, and under "name/args" for benchmarks run with several.
            for (const std::string &key :
                 {run.run_name.function_name, run.run_name.function_name + "/" + run.run_name.args}) {
                if (run.run_type == Run::RT_Iteration)
                    times[key].push_back(run.GetAdjustedRealTime());
                // With --benchmark_report_aggregates_only only the aggregates come here.
                else if (run.aggregate_name == "median")
                    medians[key] = run.GetAdjustedRealTime();
            }
        }
    }

    std::optional<double> median(const std::string &name)
    {
        if (const auto reported = medians.find(name); reported != medians.end())
            return reported->second;
        std::vector<double> &t = times[name];
        if (t.empty())
            return std::nullopt;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }

    // "name: ratio (median a unit against b unit)", when both ran.
    void printRatio(const char *name, const std::string &first, const std::string &second, const char *unit)
    {
        const auto a = median(first);
        const auto b = median(second);
        if (a && b)
            std::printf("%s: %.3f (median %.3f %s against %.3f %s)\n", name, *a / *b, *a, unit, *b, unit);
    }

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> medians;
};

} // namespace kalvoro::bench
