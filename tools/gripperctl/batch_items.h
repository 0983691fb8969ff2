#pragma once
// The sub-commands of "mbCommands" as typed: RIR_1, RHR_2, WHR_1=<data>, the
// data four bytes in hex (0x optional) or base64; on the wire a write carries
// its data as base64.
#include <string>
#include <string_view>

#include "util/error.h"

namespace gripperd::ctl {

struct BatchItem {
    std::string command;     // "RIR_1"
    std::string dataToSend;  // base64, empty for reads
};

Result<BatchItem> parseBatchItem(std::string_view word);

std::string encodeBase64(std::string_view bytes);

}  // namespace gripperd::ctl
