#pragma once
// Process data between the gateway and the store: the output block at 4100
// (written and read back), the input block at 518, and copies out of the store.
#include "iolink/gateway_context.h"
#include "krelioTypes/hmi_records.h"

namespace gripperd::iolink {

using krelioTypes::IolProcessDataInStruct;
using krelioTypes::IolProcessDataOutStruct;

// Writes the block as 16 registers at 4100. On success the store's output
// fields (not the workpiece number) follow the block, and a client's block that
// waits ends its waiting if it is the block written. Any other waiting block
// stays waiting: one stored while this write was under way, or while the port
// was coming up (the handshakes write blocks of their own), still goes out.
// A take-back the thread owes (GatewayContext::owedTakeBack) is settled: the
// block it was owed for is no longer on the gateway. Nothing is retried.
Error writeIOLinkProcessDataOut(const GatewayContext& ctx, const IolProcessDataOutStruct& pdu_out);

// Read the input block (status word, diagnosis, position) or the output block
// back into the store. A failed or short read leaves the store as it was; the
// result says whether the store was updated.
bool readIOLinkProcessDataIn(const GatewayContext& ctx);
bool readIOLinkProcessDataOut(const GatewayContext& ctx);

// The store's process data as records (other fields 0); the store bracket's
// error when its lock was not had.
Result<IolProcessDataInStruct> getIOLinkProcessDataIn(krelioTypes::IolDataStorageStruct& store);
Result<IolProcessDataOutStruct> getIOLinkProcessDataOut(krelioTypes::IolDataStorageStruct& store);

// A JSON reply carrying a copy of the whole store. When the store's lock was not
// had, the reply says so: "ResponseSuccess" "0" and the lock's error as
// "FailMessage", never a store that was not read.
krelioTypes::GripperResponseStruct getResponseMappedData(krelioTypes::IolDataStorageStruct& store,
                                                         const std::string& responseSuccess,
                                                         const std::string& failMessage, const std::string& command,
                                                         const std::string& textData, const std::string& hexData);

}  // namespace gripperd::iolink
