#pragma once
// The IO-Link gateway of device port 1 and the IO-Link gripper behind it.
//
// Registers (addresses as sent on the line, values big-endian):
//   input   257-306   device-information block, 100 bytes: product id (31 bytes, zero
//                     padded), byte 31 zero, device id as two registers low word first,
//                     product name (32), application-specific tag (32). Filled while the
//                     port is in handshake wait or run, all zero otherwise.
//   input   514       port status: error code (high byte), status (low byte)
//   input   517       port status of device port 2: always 32, IO-Link is not simulated there
//   input   518-534   process data in: valid flag (1 in run), status word, diagnosis (0),
//                     actual position (0.01 mm), then zeros; all zero outside run
//   input   552-555   ISDU response header: opcode, length, index (2), subindex, status,
//                     IO-Link error code (2)
//   input   768-887   ISDU response header (8 bytes) followed by the response data
//   holding 4100-4115 process data out: control word, device mode and workpiece,
//                     reserve and tolerance, force and velocity, four positions, reserves
//   holding 4132      start handshake, 0 or 1
//   holding 4352-4470 ISDU request: opcode, length, index (2), subindex, reserve, data;
//                     a write that includes register 4352 starts the request
//   holding 5376      mode selection: 0 IO modulation, 1 IO-Link over Modbus
// Mode and handshake take only 0 and 1; other values get exception 3.
//
// Port status, each step after the port delay:
//   32 IO modulation --mode 1--> 65 handshake wait --handshake 1--> 66 run
//   64, 65, 66 --mode 0--> 32 (the handshake register is cleared on the way)
//   64 handshake locked --handshake 0--> 65
//   no device plugged: 0, whatever the mode; plugging it in again goes to 32 or 65.
// A status forced from outside (16, 64, 128, ...) stays until a write or a plug moves it.
//
// ISDU requests answer after the ISDU delay: opcode 0 clears the response (status 0
// ready, at once); opcode 1 reads (status 1 processing, then 2 done) index 0 (direct
// parameter page 1: revision 0x11, vendor id in bytes 7-8, device id in bytes 9-11 of
// the page), 18 (product name), 19 (product id) or 24 (application-specific tag), all
// with subindex 0; other indices get status 128 with error 0x8011, another subindex
// 0x8012, writes 0x8023 (access denied) and unknown opcodes 0x8000; a read of an index
// that an isdu-reject fault names gets 0x8011 like an unknown one. The device answers
// ISDU requests from handshake wait on (the daemon identifies it before the run state
// shows); a read in any other port status ends at once with status 129 (time-out).
//
// The IO-Link gripper, while the port runs: status bit 12 (data ok) follows bit 0 of
// the control word after the process-data delay; on its rising edge the gripper takes
// over the output block, which also takes its error down. Its jaws are the model of
// jaws.h, with positions in 0.01 mm on the line:
//   device mode 3                     motor on (status bit 1) and, when not homed yet,
//                                     a homing run (bit 0 homing ok once done)
//   grip modes 60, 62, 63, 70, 72, 73 a move to the block's work position at its drive
//                                     velocity (percent of full speed; 0 is full speed),
//                                     stopping on a part in the way
//   any other mode                    kept, nothing moves
// Status word (the STATUSWORD_BITMASK_ names of krelioTypes/constants.h): in motion (2)
// while the jaws move or home, move complete (3) once a move ended at its target or on a
// part, error (15); the position bits once homed and still: base (8) within the block's tolerance
// of its base position, teach (9) holding a part within tolerance of the teach
// position, work (10) within tolerance of the work position and not on a part, undefined
// (11) when none of these holds or before homing. Leaving IO-Link (back to IO modulation
// or unplugged) powers the gripper down: motor, reference and output block are gone,
// and the status word and position read 0 until the port runs again.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "faults.h"
#include "jaws.h"
#include "sim_types.h"

namespace gripperd::sim {

struct IolIdentity {
    uint32_t deviceId = 0x020406;
    uint16_t vendorId = 0x01A5;
    std::string productId = "SIM-GRIPPER-01";
    std::string productName = "Simulated IO-Link gripper";
    std::string applicationTag = "gripper-sim";
};

struct GatewayState {
    uint16_t modeSelection = 0;
    uint16_t handshake = 0;
    uint8_t portStatus = 0;
    uint8_t portErrorCode = 0;
    bool devicePresent = true;
    IolIdentity identity;
    uint8_t isduStatus = 0;
    uint16_t statusWord = 0;      // the IO-Link gripper's status word
    uint16_t actualPosition = 0;  // as the process data in carry it
    uint8_t deviceMode = 0;       // the device mode the gripper last took over
    std::array<uint16_t, 16> processDataOut{};
    JawState jaws;
};

struct GatewayTiming {
    Millis portDelay{20};
    Millis isduDelay{10};
    Millis processDataDelay{5};
    Millis fullStroke{300};
};

class IolinkGateway {
public:
    static constexpr uint8_t kNoDevice = 0;
    static constexpr uint8_t kIoModulation = 32;
    static constexpr uint8_t kHandshakeLocked = 64;
    static constexpr uint8_t kHandshakeWait = 65;
    static constexpr uint8_t kRun = 66;

    IolinkGateway(Events& events, FaultBook& faults)
        : events_(events), faults_(faults), jaws_(events, "IO-Link gripper") {}

    std::optional<uint16_t> readInput(uint16_t address) const;
    std::optional<uint16_t> readHolding(uint16_t address) const;
    bool servesHolding(uint16_t address) const;
    // Exception code for writing `value` to `address`, 0 when the write is fine.
    uint8_t checkWrite(uint16_t address, uint16_t value) const;
    void writeHolding(uint16_t address, uint16_t value);
    // Called after a whole write request: acts on what it wrote.
    void commit(TimePoint now);
    void advance(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;

    void setTiming(const GatewayTiming& timing);
    GatewayState state() const;
    IolIdentity& identity() { return identity_; }
    void setDevicePresent(bool present, TimePoint now);
    void forcePortStatus(uint8_t status, uint8_t errorCode, TimePoint now);
    // A change to the IO-Link gripper's jaws from outside (a part, a fault), made at `now`.
    void changeJaws(TimePoint now, const std::function<void(Jaws&, TimePoint)>& change);
    // Back to the state of a gateway just powered up: IO modulation (no device when
    // none is plugged), handshake cleared, no ISDU request, the IO-Link gripper
    // powered down. The gripper's identity is the device's own and stays.
    void powerUp(TimePoint now);

private:
    struct Timed {
        TimePoint due;
        uint8_t value = 0;
    };

    void schedulePort(uint8_t target, TimePoint now);
    void enterPortStatus(uint8_t status, const char* why, TimePoint now);
    void startIsdu(TimePoint now);
    void finishIsdu();
    void setIsduHeader(uint8_t opcode, uint8_t length, uint16_t index, uint8_t subindex, uint8_t status,
                       uint16_t errorCode);
    void evaluateProcessData(TimePoint now);
    void takeOverOutputBlock(TimePoint now);
    void powerDownDevice(TimePoint now);
    bool running() const { return present_ && status_ == kRun; }
    uint16_t statusWord() const;
    // A line when the status word changed.
    void noteStatus(const char* why);
    std::array<uint8_t, 100> deviceInfoBlock() const;

    Events& events_;
    FaultBook& faults_;
    GatewayTiming timing_;
    IolIdentity identity_;

    uint16_t mode_ = 0;
    uint16_t handshake_ = 0;
    uint8_t status_ = kIoModulation;
    uint8_t errorCode_ = 0;
    bool present_ = true;
    std::optional<Timed> pendingPort_;

    std::array<uint16_t, 119> isduRequest_{};
    std::array<uint8_t, 240> isduResponse_{};
    std::optional<TimePoint> pendingIsdu_;
    bool isduRejected_ = false;  // the pending read ends as a rejection (fault isdu-reject)

    std::array<uint16_t, 16> pdOut_{};
    std::optional<TimePoint> pendingPd_;
    bool dataOk_ = false;
    uint8_t deviceMode_ = 0;
    // What the gripper took over from the last block, in mm.
    struct Block {
        double base = 0, teach = 0, work = 0, tolerance = 0;
    };
    Block block_;
    Jaws jaws_;
    uint16_t lastStatusWord_ = 0;

    bool modeWritten_ = false;
    bool handshakeWritten_ = false;
    bool isduWritten_ = false;
    bool pdWritten_ = false;
};

}  // namespace gripperd::sim
