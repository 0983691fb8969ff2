#pragma once
// A simulated gripper module: Modbus RTU slave on a pseudo-terminal, with the two
// device ports' command and status words (device_ports.h) and the IO-Link gateway of
// device port 1 with an IO-Link gripper behind it (iolink_gateway.h).
//
// The simulator keeps the master side of the pseudo-terminal; clients open the slave
// side (slavePath(), or a symlink made with createLink()), as many at a time as they
// like: like a real RS485 line, all of them share one line. The simulator also keeps a
// descriptor of the slave side itself, set raw, so the line does not hang up when the
// last client closes and no client sees echoed bytes. Replies that no client reads wait
// in the line's buffer, as they would in a UART; when that buffer is full, the unread
// bytes are discarded.
//
// One thread of its own reads requests, executes them, writes replies and moves the
// models on in time. Every public member is thread-safe. State-change lines go to the
// listener given in the options, always called on the simulator's thread.
//
// Request framing: K1 (0xFF 0xFF in front) and standard frames are both taken; the end
// of a request is worked out from its function code. When the line stays quiet for the
// silence gap, bytes that do not make a request are dropped; noise in front of a request
// within one burst is skipped byte by byte. Frames for other slave ids and frames with a
// bad CRC get no reply.
//
// Collisions: a request counts as collided when bytes of another request arrive after
// it was complete and before its reply was fully written (a request that gets no reply
// is not waiting for one, nor is one whose reply is out while noise still follows it,
// nor one whose reply waits behind that noise).
// Bytes that arrive between the first and the last byte of a reply are counted apart.
// The requests are still served in order.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_ports.h"
#include "faults.h"
#include "iolink_gateway.h"
#include "request_log.h"
#include "rtu_frames.h"
#include "sim_types.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::sim {

// The simulator's three grippers: behind device ports 1 and 2, and the IO-Link gripper
// behind the gateway of port 1.
enum class GripperId : uint8_t { Port1, Port2, IoLink };

struct SimTiming {
    Millis statusDelay{50};      // command word -> status word of the device ports
    Millis portDelay{20};        // each step of the gateway's port status
    Millis isduDelay{10};        // ISDU read: processing -> done
    Millis processDataDelay{5};  // output block -> data ok of the IO-Link gripper
    // The jaws' whole stroke at full speed, for every gripper; 0 puts the jaws where
    // they are sent at once (a gripper that shows a command in its status word after
    // the status delay alone).
    Millis fullStroke{300};
    Millis replyDelay{0};  // request complete -> first reply byte
    Millis silenceGap{5};  // quiet time that ends a burst of received bytes
};

struct SimCounters {
    uint64_t requests = 0;  // frames with a good CRC, any slave id
    uint64_t repliesWritten = 0;
    uint64_t collisions = 0;
    uint64_t bytesDuringReply = 0;
    uint64_t droppedBytes = 0;  // noise, bad CRCs, unfinished requests
    uint64_t lineProbes = 0;    // line probes that came back (SimOptions::lineProbe)
    uint64_t babbleBytes = 0;   // written by a babbling module (fault babble)
};

struct SimOptions {
    uint8_t slaveId = 1;
    SimTiming timing;
    size_t logCapacity = 10000;
    bool traceRequests = false;  // also report every request as an event line
    // A probe byte through the line itself, from this end of the terminal: it
    // queues behind the master's requests in the same buffer, so a stall of the
    // kernel's delivery of requests shows on it (see GripperSim::probeLine). Only
    // for masters that write each request whole, in one write, as the daemon
    // does: a probe could fall between the pieces of a request written in parts.
    bool lineProbe = false;
    std::function<void(const std::string&)> onEvent;
};

// The device-id column of the default output data table of the daemon: the IO-Link
// grippers a setup can meet.
inline constexpr uint32_t kKnownDeviceIds[] = {0x020106, 0x020202, 0x020406, 0x020506, 0x010002, 0x020606,
                                               0x020107, 0x020207, 0x020307, 0x020407, 0x020507};

class GripperSim {
public:
    static Result<std::unique_ptr<GripperSim>> start(SimOptions options = {});
    ~GripperSim();
    GripperSim(const GripperSim&) = delete;
    GripperSim& operator=(const GripperSim&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // Makes `path` a symlink to the slave side (replacing an older symlink there); it
    // is removed again when the simulator stops.
    Error createLink(const std::string& path);

    SimTiming timing() const;
    void setTiming(const SimTiming& timing);

    // Device ports 1 and 2 (any other index means 1).
    DevicePortState devicePort(int device) const;
    void setStatusWord(int device, uint32_t word);
    // A part at the teach position (DevicePorts::kTeachPosition), or none.
    void setPartPresent(int device, bool present);
    void setDeviceError(int device, bool error);

    // The jaws of any of the three grippers.
    JawState jaws(GripperId gripper) const;
    // A part between the jaws that they meet at `at` mm, or none.
    void setPart(GripperId gripper, std::optional<double> at);
    // Any other change to a gripper's jaws (the faults on purpose), at the present time.
    void changeJaws(GripperId gripper, const std::function<void(Jaws&, TimePoint)>& change);

    GatewayState gateway() const;
    void setIolDevicePresent(bool present);
    void forcePortStatus(uint8_t status, uint8_t errorCode = 0);
    void setIolIdentity(const IolIdentity& identity);

    void injectFault(const Fault& fault);
    void clearFaults();
    // Disarms the faults of one kind and leaves the others armed.
    void clearFaults(FaultKind kind);
    std::vector<Fault> faults() const;

    std::vector<RequestLogEntry> requestLog() const;
    void clearRequestLog();
    SimCounters counters() const;

private:
    struct Chunk {
        TimePoint due;
        std::vector<uint8_t> bytes;
    };
    struct PendingReply {
        uint64_t request = 0;  // sequence number of the request it answers
        std::vector<Chunk> chunks;
        size_t replyChunks = 0;  // the chunks before these are the reply; the rest is noise
        Millis piecePause{0};    // between the reply's pieces
        size_t chunk = 0;
        TimePoint lastChunkAt{};  // when the previous chunk's last byte went out
        size_t offset = 0;
        bool started = false;
        bool collided = false;
        // Queued behind the noise of an earlier reply: its master meets the noise
        // first and has no reason to wait for it (see RequestLogEntry).
        bool behindNoise = false;
    };

    explicit GripperSim(SimOptions options);
    void run();
    void wake() const;
    // All below run on the simulator's thread with mu_ held.
    TimePoint nextWake(TimePoint now, bool waitingToWrite) const;
    void receive(TimePoint now);
    void scanReceived(TimePoint now, bool lineQuiet);
    void handleFrame(const RequestFrame& frame, TimePoint now, bool bytesBehind);
    // Whether a reply queued now waits behind the noise of an earlier one, directly
    // or behind replies that wait for it themselves.
    bool noiseAhead() const;
    void queueReply(uint64_t request, std::vector<uint8_t> bytes, const ReplyPlan& plan, TimePoint now);
    void markCollided(PendingReply& reply);
    bool writeDue(TimePoint now);  // true while the line takes no more bytes
    void babble(TimePoint now);
    void advanceModels(TimePoint now);
    void powerOff(const Fault& fault, TimePoint now);
    void powerUp();
    void noteWritten(PendingReply& reply, TimePoint at, bool chunkStarts, bool chunkEnds);
    Clock::duration runQueueDelay() const;
    Error openProbe();
    void probeTransit();
    void noteStall(TimePoint sent, TimePoint arrived);
    void probeLine(TimePoint now);
    void probeLineBehindReply(TimePoint now);
    void lineProbeArrived(TimePoint arrived);
    void addTransit(RequestLogEntry& entry, Clock::duration request, Clock::duration reply);

    SimOptions options_;
    std::string slavePath_;
    std::string linkPath_;
    UniqueFd master_;
    UniqueFd slave_;
    UniqueFd wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mu_;
    Events events_;
    SimTiming timing_;
    DevicePorts ports_{events_};
    FaultBook faults_;
    IolinkGateway gateway_{events_, faults_};
    RequestLog log_;
    SimCounters counters_;
    std::vector<uint8_t> rx_;
    TimePoint lastRx_{};
    // When the latest received bytes were read, and how long they may have waited
    // unread for this thread (see RequestLogEntry::receiveLag).
    TimePoint rxAt_{};
    Clock::duration rxLag_{};
    TimePoint lastLookedEmpty_{};  // the last read that found the line empty
    Clock::duration lookLag_{};    // this pass's: how late it may have looked
    UniqueFd schedstat_;
    // The probe of the terminal layer's delivery (see openProbe).
    static constexpr Millis kProbeInterval{5};
    UniqueFd probeMaster_;
    UniqueFd probeSlave_;
    std::optional<TimePoint> probeSentAt_;
    TimePoint nextProbeAt_{};  // this thread's scheduler statistics, opened by the thread itself
    // The probe through the line (see probeLine).
    static constexpr uint8_t kLineProbeByte = 0x55;
    std::optional<TimePoint> lineProbeSentAt_;
    struct LineProbe {
        TimePoint sent;
        TimePoint arrived;
    };
    std::optional<LineProbe> lastLineProbe_;
    std::optional<LineProbe> lastLineStall_;  // the last probe that was held up
    TimePoint nextLineProbeAt_{};
    std::deque<PendingReply> out_;
    std::optional<TimePoint> nextBabbleAt_;  // while a babble fault is armed
    // The module without power (a DeviceGone fault): until when, or for good.
    bool poweredOff_ = false;
    std::optional<TimePoint> powerBackAt_;
};

}  // namespace gripperd::sim
