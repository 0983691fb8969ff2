// What the robot controller's primary interface may send: any bytes, as one read
// left them in the reader's receive buffer. The decoder must end with one of its
// outcomes for any of them, never loop, and never look at the buffer beyond the
// bytes that came (the rest of the buffer is poisoned, so a look there fails
// the run). A message decoded in full ends with its tool mode information.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "krelioTypes/constants.h"
#include "robot/robot_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer(krelioTypes::PRIMARY_INTERFACE_BUFFER_SIZE);
    const size_t n = std::min(size, buffer.size());
    std::copy_n(data, n, buffer.begin());
    ASAN_POISON_MEMORY_REGION(buffer.data() + n, buffer.size() - n);

    krelioTypes::RobotModeDataType record;
    const std::string result = gripperd::robot::decodeMessage(buffer, n, record, 0);

    ASAN_UNPOISON_MEMORY_REGION(buffer.data() + n, buffer.size() - n);
    if (result.empty()) __builtin_trap();
    if (result == gripperd::robot::DECODE_SUCCESS && record.PackageType.load() != 12) __builtin_trap();
    return 0;
}
