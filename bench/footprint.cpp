#include "sections.h"

namespace gripperd::bench {

Section runFootprint(const BenchEnv&) { return {"Footprint", {}, "Not measured yet.", {}}; }

}  // namespace gripperd::bench
