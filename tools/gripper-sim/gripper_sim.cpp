#include "gripper_sim.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "modbus_slave.h"
#include "util/big_endian.h"
#include "util/poll_wait.h"

namespace gripperd::sim {

namespace {

Error setFlags(int fd, bool nonBlocking) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return errnoError(errno);
    if (nonBlocking) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errnoError(errno);
    }
    return {};
}

Error makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) < 0) return errnoError(errno);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    if (tcsetattr(fd, TCSANOW, &settings) < 0) return errnoError(errno);
    return {};
}

// What another slave answers to a request it took for its own: zero registers for a
// read, the echo of address and quantity for a write, the request's data otherwise.
std::vector<uint8_t> otherSlaveReplyData(uint8_t function, const std::vector<uint8_t>& data) {
    if ((function == 3 || function == 4) && data.size() >= 4) {
        const size_t bytes = std::min<size_t>(2u * getBe16(data, 2), 250);
        std::vector<uint8_t> reply(1 + bytes, 0);
        reply[0] = static_cast<uint8_t>(bytes);
        return reply;
    }
    if (function == 16 && data.size() >= 4) return {data.begin(), data.begin() + 4};
    return data;
}

std::string faultNames(const std::vector<FaultKind>& kinds) {
    std::string text;
    for (FaultKind kind : kinds) text += fmt::format("{}{}", text.empty() ? "" : " ", faultName(kind));
    return text;
}

}  // namespace

GripperSim::GripperSim(SimOptions options) : options_(std::move(options)), log_(options_.logCapacity) {}

Result<std::unique_ptr<GripperSim>> GripperSim::start(SimOptions options) {
    std::unique_ptr<GripperSim> sim(new GripperSim(std::move(options)));
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        return fail<std::unique_ptr<GripperSim>>("openpty: " + errnoText(errno));
    }
    sim->master_.reset(master);
    sim->slave_.reset(slave);
    char name[PATH_MAX];
    if (ptsname_r(master, name, sizeof name) != 0)
        return fail<std::unique_ptr<GripperSim>>("ptsname: " + errnoText(errno));
    sim->slavePath_ = name;
    if (Error e = setFlags(master, true)) return fail<std::unique_ptr<GripperSim>>("pty master: " + e.text());
    if (Error e = setFlags(slave, false)) return fail<std::unique_ptr<GripperSim>>("pty slave: " + e.text());
    if (Error e = makeRaw(slave)) return fail<std::unique_ptr<GripperSim>>("pty settings: " + e.text());
    sim->wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!sim->wakeFd_.valid()) return fail<std::unique_ptr<GripperSim>>("eventfd: " + errnoText(errno));
    if (Error e = sim->openProbe()) return fail<std::unique_ptr<GripperSim>>("probe pty: " + e.text());

    sim->setTiming(sim->options_.timing);
    sim->thread_ = std::thread([raw = sim.get()] { raw->run(); });
    return {std::move(sim), {}};
}

GripperSim::~GripperSim() {
    stopping_ = true;
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    if (!linkPath_.empty()) {
        char target[PATH_MAX];
        const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(linkPath_.c_str());
    }
}

Error GripperSim::createLink(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) return Error(path + " exists and is not a symlink");
        if (unlink(path.c_str()) < 0) return Error(path + ": " + errnoText(errno));
    }
    if (symlink(slavePath_.c_str(), path.c_str()) < 0) return Error(path + ": " + errnoText(errno));
    linkPath_ = path;
    return {};
}

void GripperSim::wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
}

// ---- public state access -------------------------------------------------------

SimTiming GripperSim::timing() const {
    std::lock_guard lock(mu_);
    return timing_;
}

void GripperSim::setTiming(const SimTiming& timing) {
    {
        std::lock_guard lock(mu_);
        timing_ = timing;
        ports_.setStatusDelay(timing.statusDelay);
        ports_.setFullStroke(timing.fullStroke);
        gateway_.setTiming({timing.portDelay, timing.isduDelay, timing.processDataDelay, timing.fullStroke});
    }
    wake();
}

DevicePortState GripperSim::devicePort(int device) const {
    std::lock_guard lock(mu_);
    return ports_.state(device);
}

void GripperSim::setStatusWord(int device, uint32_t word) {
    {
        std::lock_guard lock(mu_);
        ports_.setStatusWord(device, word);
    }
    wake();
}

void GripperSim::setPartPresent(int device, bool present) {
    setPart(device == 2 ? GripperId::Port2 : GripperId::Port1,
            present ? std::optional<double>(DevicePorts::kTeachPosition) : std::nullopt);
}

void GripperSim::setDeviceError(int device, bool error) {
    {
        std::lock_guard lock(mu_);
        ports_.setError(device, error, Clock::now());
    }
    wake();
}

JawState GripperSim::jaws(GripperId gripper) const {
    std::lock_guard lock(mu_);
    if (gripper == GripperId::IoLink) return gateway_.state().jaws;
    return ports_.state(gripper == GripperId::Port2 ? 2 : 1).jaws;
}

void GripperSim::setPart(GripperId gripper, std::optional<double> at) {
    changeJaws(gripper, [at](Jaws& jaws, TimePoint now) { jaws.setPart(at, now); });
}

void GripperSim::changeJaws(GripperId gripper, const std::function<void(Jaws&, TimePoint)>& change) {
    {
        std::lock_guard lock(mu_);
        const TimePoint now = Clock::now();
        if (gripper == GripperId::IoLink) {
            gateway_.changeJaws(now, change);
        } else {
            ports_.changeJaws(gripper == GripperId::Port2 ? 2 : 1, now, change);
        }
    }
    wake();
}

GatewayState GripperSim::gateway() const {
    std::lock_guard lock(mu_);
    return gateway_.state();
}

void GripperSim::setIolDevicePresent(bool present) {
    {
        std::lock_guard lock(mu_);
        gateway_.setDevicePresent(present, Clock::now());
    }
    wake();
}

void GripperSim::forcePortStatus(uint8_t status, uint8_t errorCode) {
    {
        std::lock_guard lock(mu_);
        gateway_.forcePortStatus(status, errorCode, Clock::now());
    }
    wake();
}

void GripperSim::setIolIdentity(const IolIdentity& identity) {
    {
        std::lock_guard lock(mu_);
        gateway_.identity() = identity;
        events_.push_back(fmt::format("IO-Link identity: device id {} (0x{:06X}), vendor id 0x{:04X}, product id '{}'",
                                      identity.deviceId, identity.deviceId, identity.vendorId, identity.productId));
    }
    wake();
}

void GripperSim::injectFault(const Fault& fault) {
    {
        std::lock_guard lock(mu_);
        Fault armed = fault;
        if (armed.kind == FaultKind::Babble) armed.times = 0;  // it babbles until cleared
        faults_.arm(armed);
        events_.push_back("fault armed: " + describeFault(armed));
        if (fault.kind == FaultKind::DeviceGone) powerOff(fault, Clock::now());
    }
    wake();
}

void GripperSim::clearFaults() {
    {
        std::lock_guard lock(mu_);
        faults_.clear();
        events_.push_back("faults cleared");
        if (poweredOff_) powerUp();
    }
    wake();
}

void GripperSim::clearFaults(FaultKind kind) {
    {
        std::lock_guard lock(mu_);
        faults_.disarm(kind);
        events_.push_back(fmt::format("faults cleared: {}", faultName(kind)));
        if (kind == FaultKind::DeviceGone && poweredOff_) powerUp();
    }
    wake();
}

std::vector<Fault> GripperSim::faults() const {
    std::lock_guard lock(mu_);
    return faults_.armed();
}

std::vector<RequestLogEntry> GripperSim::requestLog() const {
    std::lock_guard lock(mu_);
    return log_.entries();
}

void GripperSim::clearRequestLog() {
    std::lock_guard lock(mu_);
    log_.clear();
}

SimCounters GripperSim::counters() const {
    std::lock_guard lock(mu_);
    return counters_;
}

// ---- the simulator's thread ----------------------------------------------------

// The time this thread has spent runnable but waiting for a processor, from the
// kernel's scheduler statistics (zero where the kernel keeps none). On a loaded
// machine that is the time the simulator was late through no doing of the master.
Clock::duration GripperSim::runQueueDelay() const {
    if (!schedstat_.valid()) return {};
    char text[128];
    const ssize_t n = pread(schedstat_.get(), text, sizeof text - 1, 0);
    if (n <= 0) return {};
    text[n] = '\0';
    unsigned long long onCpu = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &onCpu, &waiting) != 2) return {};
    return std::chrono::nanoseconds(waiting);
}

void GripperSim::run() {
    schedstat_.reset(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
    lastLookedEmpty_ = Clock::now();
    bool waitingToWrite = false;
    Events deliver;
    while (!stopping_) {
        TimePoint wakeAt;
        {
            std::lock_guard lock(mu_);
            wakeAt = nextWake(Clock::now(), waitingToWrite);
        }
        const auto wait = std::max(wakeAt - Clock::now(), Clock::duration::zero());
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
        pollfd fds[3] = {{master_.get(), static_cast<short>(POLLIN | (waitingToWrite ? POLLOUT : 0)), 0},
                         {wakeFd_.get(), POLLIN, 0},
                         {probeMaster_.get(), POLLIN, 0}};
        const TimePoint pollStart = Clock::now();
        const Clock::duration runDelayBefore = runQueueDelay();
        if (pollFor(fds, 3, &timeout) < 0 && errno != EINTR) {
            if (options_.onEvent) options_.onEvent("simulator stops: poll failed: " + errnoText(errno));
            break;
        }
        const Clock::duration wakeDelay = runQueueDelay() - runDelayBefore;
        const TimePoint pollEnd = Clock::now();
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wakeFd_.get(), &count, sizeof count);
        }
        {
            std::lock_guard lock(mu_);
            const TimePoint now = Clock::now();
            if (!rx_.empty() && now - lastRx_ >= timing_.silenceGap) scanReceived(now, true);
            // Bytes found now came after the previous look found the line empty.
            // Only the time spent waiting in the poll was spent waiting for them;
            // any other time (this thread's own work, waiting for the lock, for a
            // processor once woken) is how late this simulator may have seen them.
            lookLag_ = (pollStart - lastLookedEmpty_) + wakeDelay + (Clock::now() - pollEnd);
            receive(now);
            probeTransit();
            probeLine(now);
            advanceModels(now);
            waitingToWrite = writeDue(now);
            babble(now);
            deliver.swap(events_);
        }
        for (const std::string& line : deliver) {
            if (options_.onEvent) options_.onEvent(line);
        }
        deliver.clear();
    }
}

TimePoint GripperSim::nextWake(TimePoint now, bool waitingToWrite) const {
    TimePoint next = now + std::chrono::seconds(1);
    auto consider = [&](std::optional<TimePoint> due) {
        if (due && *due < next) next = *due;
    };
    if (!probeSentAt_) consider(nextProbeAt_);
    // Only while a probe could go: otherwise the line's own events wake this thread.
    if (options_.lineProbe && !lineProbeSentAt_ && rx_.empty() && out_.empty()) {
        consider(std::max(nextLineProbeAt_, lastRx_ + timing_.silenceGap));
    }
    if (poweredOff_) consider(powerBackAt_);
    consider(nextBabbleAt_);
    consider(ports_.nextDeadline());
    consider(gateway_.nextDeadline());
    if (!rx_.empty()) consider(lastRx_ + timing_.silenceGap);
    if (!out_.empty() && !waitingToWrite) {
        const PendingReply& reply = out_.front();
        consider(reply.chunks[reply.chunk].due);
    }
    return next;
}

void GripperSim::advanceModels(TimePoint now) {
    if (poweredOff_ && powerBackAt_ && now >= *powerBackAt_) {
        faults_.disarm(FaultKind::DeviceGone);
        powerUp();
    }
    ports_.advance(now);
    gateway_.advance(now);
}

// A module without power neither hears nor answers, and what it had not sent yet
// (replies, the rest of a chattering line) goes with the power.
void GripperSim::powerOff(const Fault& fault, TimePoint now) {
    // Off for good wins over off for a while; two whiles end with the later.
    const bool forGood = fault.times == 0 || (poweredOff_ && !powerBackAt_);
    powerBackAt_ =
        forGood ? std::nullopt : std::optional<TimePoint>(std::max(now + fault.delay, powerBackAt_.value_or(now)));
    poweredOff_ = true;
    for (const PendingReply& reply : out_) {
        RequestLogEntry* entry = log_.find(reply.request);
        if (entry == nullptr || entry->replyFinished) continue;
        entry->answered = false;  // its master waits in vain, as for a reply never sent
        entry->faults += std::string(entry->faults.empty() ? "" : " ") + faultName(FaultKind::DeviceGone);
    }
    out_.clear();
    rx_.clear();
    events_.push_back("module powered off");
}

void GripperSim::powerUp() {
    poweredOff_ = false;
    powerBackAt_.reset();
    const TimePoint now = Clock::now();
    ports_.powerUp(now);
    gateway_.powerUp(now);
    events_.push_back("module powered up");
}

void GripperSim::receive(TimePoint now) {
    uint8_t buffer[512];
    for (;;) {
        const ssize_t n = read(master_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // EAGAIN: all read; EIO cannot happen while slave_ is open
            lastLookedEmpty_ = Clock::now();
            return;
        }
        size_t count = static_cast<size_t>(n);
        const uint8_t* bytes = buffer;
        if (lineProbeSentAt_ && rx_.empty() && bytes[0] == kLineProbeByte) {
            lineProbeArrived(Clock::now());
            ++bytes;
            if (--count == 0) continue;
        }
        if (!out_.empty()) {
            const PendingReply& front = out_.front();
            if (front.started && front.chunk < front.replyChunks) {
                counters_.bytesDuringReply += count;
                events_.push_back(
                    fmt::format("{} bytes arrived while reply #{} was being written", count, front.request));
            }
            // A reply that is out, with only its noise still to come, is not waited for.
            for (PendingReply& reply : out_) {
                if (reply.chunk < reply.replyChunks) markCollided(reply);
            }
        }
        rx_.insert(rx_.end(), bytes, bytes + count);
        lastRx_ = now;
        rxAt_ = Clock::now();
        rxLag_ = lookLag_;
        scanReceived(now, false);
    }
}

void GripperSim::markCollided(PendingReply& reply) {
    if (reply.collided || reply.behindNoise) return;
    reply.collided = true;
    ++counters_.collisions;
    events_.push_back(
        fmt::format("collision: a new request arrived before the reply to request #{} went out", reply.request));
}

void GripperSim::scanReceived(TimePoint now, bool lineQuiet) {
    size_t dropped = 0;
    while (!rx_.empty()) {
        // The line probe comes between whole requests.
        if (lineProbeSentAt_ && rx_.front() == kLineProbeByte) {
            rx_.erase(rx_.begin());
            lineProbeArrived(rxAt_);
            continue;
        }
        ScanResult result = scanRequest(rx_, lineQuiet);
        if (result.kind == ScanResult::Kind::NeedMore) break;
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(result.length));
        if (result.kind == ScanResult::Kind::Skip) {
            dropped += result.length;
            continue;
        }
        // The line probe behind a request is not the master's.
        const bool probeBehind = lineProbeSentAt_ && rx_.size() == 1 && rx_.front() == kLineProbeByte;
        handleFrame(result.frame, now, !rx_.empty() && !probeBehind);
    }
    if (dropped > 0) {
        counters_.droppedBytes += dropped;
        events_.push_back(fmt::format("dropped {} received bytes that make no request", dropped));
    }
}

void GripperSim::handleFrame(const RequestFrame& frame, TimePoint now, bool bytesBehind) {
    ++counters_.requests;
    RequestLogEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.receivedAt = rxAt_;
    entry.receiveLag = rxLag_;
    entry.framing = frame.framing;
    entry.slaveId = frame.slaveId;
    entry.function = frame.function;
    std::optional<uint16_t> start;
    const bool registerFunction = frame.function == 3 || frame.function == 4 || frame.function == 16;
    if (registerFunction && frame.data.size() >= 4) {
        entry.address = getBe16(frame.data, 0);
        entry.count = getBe16(frame.data, 2);
        start = entry.address;
    }
    if (frame.function == 16 && frame.data.size() >= 5) {
        entry.data.assign(frame.data.begin() + 5, frame.data.end());
    } else if (!registerFunction) {
        entry.data = frame.data;
    }
    // Right behind a line probe that was held up: written after it went, and
    // most likely held up with it.
    if (lastLineStall_ && entry.receivedAt <= lastLineStall_->arrived + kProbeInterval) {
        addTransit(entry, heldBehindProbe(entry, lastLineStall_->sent), {});
    }

    if (poweredOff_) {
        entry.faults = faultName(FaultKind::DeviceGone);  // seen on the line, never heard by the module
    } else if (frame.slaveId == options_.slaveId) {
        const ReplyPlan plan = faults_.takeReplyFaults(start);
        entry.faults = faultNames(plan.applied);
        // Its reply goes out among the chatter.
        if (faults_.find(FaultKind::Babble) != nullptr)
            entry.faults += std::string(entry.faults.empty() ? "" : " ") + faultName(FaultKind::Babble);
        if (!plan.noReply) {
            SlaveReply reply = plan.exceptionCode  ? SlaveReply{*plan.exceptionCode, {}}
                               : plan.otherSlaveId ? SlaveReply{0, otherSlaveReplyData(frame.function, frame.data)}
                                                   : executeRequest(ports_, gateway_, frame.function, frame.data, now);
            const uint8_t from = plan.otherSlaveId.value_or(frame.slaveId);
            std::vector<uint8_t> bytes = reply.exceptionCode != 0
                                             ? buildExceptionReply(from, frame.function, reply.exceptionCode)
                                             : buildReply(from, frame.function, reply.data);
            if (plan.badCrc) bytes.back() ^= 0xFF;
            if (plan.extraByte) bytes.push_back(*plan.extraByte);
            entry.answered = true;
            entry.heldBehindNoise = noiseAhead();
            entry.exceptionCode = reply.exceptionCode;
            entry.noisePlanned = plan.noiseBytes;
            entry.noisePause = plan.noisePause;
            // Due a set time after the request was read, as its record has it.
            queueReply(log_.total() + 1, std::move(bytes), plan, std::max(now, rxAt_));
        }
    }
    const RequestLogEntry& logged = log_.add(std::move(entry));
    if (options_.traceRequests) events_.push_back(formatLogEntry(logged));
    if (logged.answered && bytesBehind) markCollided(out_.back());
}

bool GripperSim::noiseAhead() const {
    if (out_.empty()) return false;
    const PendingReply& last = out_.back();
    return last.behindNoise || last.chunks.size() > last.replyChunks;
}

void GripperSim::queueReply(uint64_t request, std::vector<uint8_t> bytes, const ReplyPlan& plan, TimePoint now) {
    TimePoint first = now + timing_.replyDelay + plan.delay;
    if (!out_.empty()) first = std::max(first, out_.back().chunks.back().due);
    PendingReply reply;
    reply.request = request;
    reply.behindNoise = noiseAhead();
    const size_t pieces = std::clamp<size_t>(static_cast<size_t>(std::max(plan.pieces, 1)), 1, bytes.size());
    size_t from = 0;
    for (size_t i = 0; i < pieces; ++i) {
        const size_t to = bytes.size() * (i + 1) / pieces;
        reply.chunks.push_back({first + plan.pause * static_cast<int>(i),
                                std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(to))});
        from = to;
    }
    reply.replyChunks = reply.chunks.size();
    reply.piecePause = plan.pause;
    const TimePoint replied = reply.chunks.back().due;
    for (int i = 1; i <= plan.noiseBytes; ++i)
        reply.chunks.push_back({replied + plan.noisePause * i, {plan.noiseByte}});
    out_.push_back(std::move(reply));
}

// The babbling module (fault babble): a byte every pause, for as long as the
// fault is armed and the module has power; never inside a piece of a reply
// that a full line cut short, only between whole writes.
void GripperSim::babble(TimePoint now) {
    const Fault* fault = faults_.find(FaultKind::Babble);
    if (fault == nullptr || poweredOff_) {
        nextBabbleAt_.reset();
        return;
    }
    if (!nextBabbleAt_) nextBabbleAt_ = now;
    if (now < *nextBabbleAt_ || (!out_.empty() && out_.front().offset > 0)) return;
    ssize_t n = write(master_.get(), &fault->extraByte, 1);
    if (n < 0 && errno == EAGAIN) {
        // Nobody reads the line: what waits unread goes, as from an overrun UART.
        tcflush(slave_.get(), TCIFLUSH);
        n = write(master_.get(), &fault->extraByte, 1);
    }
    if (n == 1) ++counters_.babbleBytes;
    // On a fixed beat; one that came late is not made up for.
    nextBabbleAt_ = std::max(*nextBabbleAt_ + std::max(fault->pause, Millis(1)), now);
}

bool GripperSim::writeDue(TimePoint now) {
    bool flushed = false;
    while (!out_.empty()) {
        PendingReply& reply = out_.front();
        const Chunk& chunk = reply.chunks[reply.chunk];
        if (chunk.due > now) return false;
        const ssize_t n = write(master_.get(), chunk.bytes.data() + reply.offset, chunk.bytes.size() - reply.offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && !flushed) {
                // Nobody reads the line: discard what waits unread, as an overrun UART would.
                tcflush(slave_.get(), TCIFLUSH);
                flushed = true;
                continue;
            }
            if (errno == EAGAIN) return true;
            events_.push_back(fmt::format("writing reply #{} failed: {}", reply.request, errnoText(errno)));
            out_.pop_front();
            continue;
        }
        reply.started = true;
        const bool chunkStarts = reply.offset == 0;
        reply.offset += static_cast<size_t>(n);
        const bool chunkEnds = reply.offset == chunk.bytes.size();
        const TimePoint at = Clock::now();
        noteWritten(reply, at, chunkStarts, chunkEnds);
        if (!chunkEnds) continue;
        reply.offset = 0;
        if (reply.chunk + 1 == reply.replyChunks) probeLineBehindReply(at);
        if (++reply.chunk == reply.chunks.size()) {
            ++counters_.repliesWritten;
            out_.pop_front();
        } else if (reply.chunk < reply.replyChunks) {
            // The pieces of a split reply keep their pause however late the one
            // before went out.
            Chunk& next = reply.chunks[reply.chunk];
            next.due = std::max(next.due, at + reply.piecePause);
        }
    }
    return false;
}

// The line's bytes go through the kernel's terminal layer, which delivers them
// from a worker of its own; on a loaded machine that worker can sit on them for a
// hundred milliseconds and more, and neither the master nor this simulator can
// see it on the line itself. A second pseudo-terminal carries a probe byte at a
// time through the same layer: a probe that takes long shows when the line was
// stalled, and the requests and replies that crossed it then are marked with
// the stall they may have sat in.
Error GripperSim::openProbe() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) return errnoError(errno);
    probeMaster_.reset(master);
    probeSlave_.reset(slave);
    if (Error e = setFlags(master, true)) return e;
    if (Error e = setFlags(slave, true)) return e;
    return makeRaw(slave);
}

void GripperSim::probeTransit() {
    const TimePoint now = Clock::now();
    uint8_t buffer[64];
    bool arrived = false;
    while (read(probeMaster_.get(), buffer, sizeof buffer) > 0) arrived = true;
    if (arrived && probeSentAt_) {
        noteStall(*probeSentAt_, now);
        probeSentAt_.reset();
        nextProbeAt_ = now + kProbeInterval;
    }
    if (!probeSentAt_ && now >= nextProbeAt_) {
        const uint8_t probe = 0x55;
        if (write(probeSlave_.get(), &probe, 1) == 1) probeSentAt_ = now;
    }
}

// A probe in flight from `sent` to `arrived`: requests read in that time may have
// been written as early as `sent`; replies written in it reached the master no
// earlier than `arrived`.
void GripperSim::noteStall(TimePoint sent, TimePoint arrived) {
    if (arrived - sent < kProbeInterval) return;  // the layer was keeping up
    for (auto entry = log_.rbegin(); entry != log_.rend(); ++entry) {
        const bool requestIn = entry->receivedAt >= sent && entry->receivedAt <= arrived;
        const bool replyIn =
            entry->replyFinished && entry->replyFinishedAt >= sent && entry->replyFinishedAt <= arrived;
        addTransit(*entry, requestIn ? entry->receivedAt - sent : Clock::duration{},
                   replyIn ? arrived - entry->replyFinishedAt : Clock::duration{});
        if (entry->receivedAt < sent - std::chrono::seconds(1)) break;  // older ones crossed no stall
    }
}

void GripperSim::addTransit(RequestLogEntry& entry, Clock::duration request, Clock::duration reply) {
    entry.requestTransit = std::max(entry.requestTransit, request);
    entry.replyTransit = std::max(entry.replyTransit, reply);
    entry.transitLag = entry.requestTransit + entry.replyTransit;
}

// The separate probe above misses a stall of the line's own delivery: each
// terminal's bytes are delivered by a work item of their own, and on a loaded
// machine the worker running the line's can be held off the processor for tens
// of milliseconds while the probe's runs elsewhere. The master's request then
// reaches this end late with nothing in this simulator's record to show it, and
// the master rightly gives up on a reply that was punctual here. A byte written
// into the line from this end of the terminal queues behind the master's
// requests in the very same buffer, so it is held up with them. It goes only
// when the line is quiet here (nothing received for a silence gap, no reply
// pending), so it falls between whole requests, where it is taken out again.
void GripperSim::probeLine(TimePoint now) {
    if (!options_.lineProbe || lineProbeSentAt_ || now < nextLineProbeAt_) return;
    if (!rx_.empty() || !out_.empty() || now - lastRx_ < timing_.silenceGap) return;
    if (write(slave_.get(), &kLineProbeByte, 1) == 1) lineProbeSentAt_ = now;
}

// On a busy line it is never quiet for long, and the master's next request
// follows each reply at once: a probe written as the reply goes out is in the
// buffer that request will join, so a stall that holds the request holds the
// probe too and shows. Without it such a stall shows nowhere when it comes while
// this simulator is itself held off the processor and sends no probe of its own.
void GripperSim::probeLineBehindReply(TimePoint now) {
    if (!options_.lineProbe || lineProbeSentAt_ || !rx_.empty()) return;
    if (write(slave_.get(), &kLineProbeByte, 1) == 1) lineProbeSentAt_ = now;
}

// A line probe that took long: every request read after the probe before it
// arrived was written after that one was sent (the buffer keeps order), and may
// have waited in the layer since.
void GripperSim::lineProbeArrived(TimePoint arrived) {
    const TimePoint sent = *lineProbeSentAt_;
    const LineProbe before = lastLineProbe_.value_or(LineProbe{sent - kProbeInterval, sent - kProbeInterval});
    lineProbeSentAt_.reset();
    ++counters_.lineProbes;
    lastLineProbe_ = LineProbe{sent, arrived};
    nextLineProbeAt_ = arrived + kProbeInterval;
    if (arrived - sent < kProbeInterval) return;  // the line was flowing
    lastLineStall_ = LineProbe{sent, arrived};
    for (auto entry = log_.rbegin(); entry != log_.rend() && entry->receivedAt > before.arrived; ++entry) {
        addTransit(*entry, heldBehindProbe(*entry, before.sent), {});
    }
}

// Keeps the request's log entry up to date with how long its master waited, and
// with how its chatter went out.
void GripperSim::noteWritten(PendingReply& reply, TimePoint at, bool chunkStarts, bool chunkEnds) {
    RequestLogEntry* entry = log_.find(reply.request);
    if (reply.chunk >= reply.replyChunks) {  // noise after the reply
        // The line was quiet from the byte before (the reply's last, at first)
        // until this one went; chunks are due on a fixed beat, so a late one
        // shows here, and the ones it held up follow with short gaps.
        if (chunkStarts && entry != nullptr && at - reply.lastChunkAt > entry->longestNoiseGap) {
            entry->longestNoiseGap = at - reply.lastChunkAt;
            entry->longestNoiseGapEndedAt = at;
        }
        if (chunkEnds) {
            reply.lastChunkAt = at;
            if (entry != nullptr) ++entry->noiseWritten;
        }
        return;
    }
    if (entry == nullptr) return;
    if (chunkStarts) {
        const TimePoint since = reply.chunk == 0 ? entry->receivedAt - entry->receiveLag : reply.lastChunkAt;
        entry->longestReplyWait = std::max(entry->longestReplyWait, at - since);
        if (reply.chunk == 0) {
            entry->replyStarted = true;
            entry->replyStartedAt = at;
        }
    }
    if (chunkEnds) {
        reply.lastChunkAt = at;
        if (reply.chunk + 1 == reply.replyChunks) {
            entry->replyFinished = true;
            entry->replyFinishedAt = at;
        }
    }
}

}  // namespace gripperd::sim
