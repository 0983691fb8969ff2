#include "sections.h"

namespace gripperd::bench {

Section runSerialLine(const BenchEnv&) { return {"Serial line", {}, "Not measured yet.", {}}; }

}  // namespace gripperd::bench
