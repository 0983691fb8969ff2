#include "sections.h"

namespace gripperd::bench {

Section runOneShotRoundTrip(const BenchEnv&) { return {"One-shot round trip", {}, "Not measured yet.", {}}; }
Section runLongLivedThroughput(const BenchEnv&) { return {"Long-lived throughput", {}, "Not measured yet.", {}}; }
Section runStartUp(const BenchEnv&) { return {"Start-up", {}, "Not measured yet.", {}}; }

}  // namespace gripperd::bench
