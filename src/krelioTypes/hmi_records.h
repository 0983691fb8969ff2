#pragma once
// The command request that every client message is read into, and the reply
// records. Field names are the system's; JSON keys are given where they differ.
#include <cstdint>
#include <string>
#include <vector>

#include "krelioTypes/iolink_records.h"

namespace krelioTypes {

struct CommunicationSettingsStruct {
    int32_t ModbusBaudRate = 0;              // "BaudRate"
    int32_t ModbusDataBits = 0;              // "DataBits"
    std::string ModbusParity;                // "Parity"
    int32_t ModbusStopBits = 0;              // "StopBits"
    int32_t ModbusSlaveId = 0;               // "SlaveId"
    int32_t ModbusRxTimeoutMillisecond = 0;  // "RxTimeout"

    bool operator==(const CommunicationSettingsStruct&) const = default;
};

// One element of the "Commands" batch.
struct CommandFromHmiStruct {
    std::string Command;
    int32_t ReplyPeriodTick = 0;
    int32_t ReplyPeriodTimeout = 0;
    std::string DataToSend;
    int32_t ModbusRegisterAddr = 0;   // "RegisterAddr"
    int32_t ModbusRegisterCount = 0;  // "RegisterCount"
    int32_t ModbusSlaveId = 0;        // "SlaveId"

    bool operator==(const CommandFromHmiStruct&) const = default;
};

struct CommandRequestFromHmiStruct {
    std::string Command;
    int32_t ReplyPeriodTick = 0;
    int32_t ReplyPeriodTimeout = 0;
    std::string DataToSend;
    int32_t ModbusRegisterAddr = 0;                     // "RegisterAddr"
    int32_t ModbusRegisterCount = 0;                    // "RegisterCount"
    int32_t ModbusSlaveId = 0;                          // "SlaveId"
    CommunicationSettingsStruct CommunicationSettings;  // "Settings"
    std::vector<CommandFromHmiStruct> CommandsFromHmi;  // "Commands"
    int32_t CommandParameter1 = 0;                      // "CommandParam1"
    int32_t CommandParameter2 = 0;                      // "CommandParam2"
    int32_t CommandParameter3 = 0;                      // "CommandParam3"
    int32_t CommandParameter4 = 0;                      // "CommandParam4"
    IolDataStorageStruct IolData;                       // "IoLinkData"

    bool operator==(const CommandRequestFromHmiStruct&) const = default;
};

struct ResponseDataStruct {
    std::string TextData;
    std::string HexData;
    int32_t Num32Data = 0;
    uint32_t Unum32Data = 0;
};

struct ResponseStruct {
    std::string Command;
    std::string ResponseSuccess;
    std::string FailMessage;
    ResponseDataStruct ResponseData;
};

struct GripperResponseStruct {
    std::string Command;
    int64_t Timestamp = 0;
    int32_t ResponseTime = 0;
    std::string ResponseSuccess;
    std::string FailMessage;
    ResponseDataStruct ResponseData;
    IolDataStorageStruct IolData;
};

}  // namespace krelioTypes
