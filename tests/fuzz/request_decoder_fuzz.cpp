// Any bytes a client may send: the decoder must return a request or an error,
// never crash, hang or read outside its input. A decoded request must survive
// being echoed in a reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmi/json_writer.h"
#include "hmi/request_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message =
        gripperd::hmi::singleToDoubleQuotes(std::string_view(reinterpret_cast<const char*>(data), size));
    auto request = gripperd::hmi::decodeCommandRequest(message);
    if (request.ok()) {
        krelioTypes::ResponseStruct reply{request.value.Command, "1", request.value.DataToSend, {}};
        auto text = gripperd::hmi::encodeJson(reply);
        if (!text.ok()) __builtin_trap();  // texts always encode
    }
    return 0;
}
