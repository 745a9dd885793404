// kivcu_bench's driver. Rows are named "<group>/kivcuda" for the library and "<group>/<baseline>"
// for what it is measured against; after the usual table it prints, for every group, the time of
// the library's row divided by each baseline's (below 1: the library is faster). Rows with an
// argument (a size) are compared with the baselines of the same argument. With
// --benchmark_repetitions the medians are compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = r.run_name.function_name;
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string& args = r.run_name.args;
      const std::string group = name.substr(0, slash) + (args.empty() ? "" : "/" + args);
      const std::string impl = name.substr(slash + 1);
      auto& slot = times_[group][impl];
      if (median || !slot.from_median) slot = entry{r.GetAdjustedRealTime(), median};
    }
  }

  void print_ratios() const {
    std::printf("\n%-40s %-28s %10s\n", "group", "baseline", "ratio");
    for (const auto& [group, impls] : times_) {
      const auto lib = impls.find("kivcuda");
      if (lib == impls.end()) continue;
      for (const auto& [impl, e] : impls) {
        if (impl == "kivcuda" || e.time <= 0) continue;
        std::printf("%-40s %-28s %10.3f\n", group.c_str(), impl.c_str(), lib->second.time / e.time);
      }
    }
  }

 private:
  struct entry {
    double time = 0;
    bool from_median = false;
  };
  std::map<std::string, std::map<std::string, entry>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
