#pragma once
// A console reporter that also keeps the seconds per iteration of every benchmark, for the
// summaries the anchor programs print after their runs.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchanchor {

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace benchanchor
