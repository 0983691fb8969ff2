#include "sections.h"

namespace gripperd::bench {

Section runMicroBenchmarks(const BenchEnv&) { return {"Micro benchmarks", {}, "Not measured yet.", {}}; }

}  // namespace gripperd::bench
