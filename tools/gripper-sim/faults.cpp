/*
 * Names the fault kinds for commands and printed text, and keeps FaultBook, the list of armed
 * faults that the simulator consumes as it serves requests. A fault with times 0 stays armed for
 * good. A positive count is decremented on each use, and the fault is erased when the count
 * reaches 0 (useUp). takeReplyFaults merges every matching reply fault into one ReplyPlan, with
 * NoReply taking precedence over all others. take and takeIsduRejection consume only the first
 * matching fault of their kind.
 */
#include "faults.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace gripperd::sim {

namespace {

// This one table serves both lookup directions. A kind not listed prints as "?" and an unknown
// name gives nullopt; the count 13 must match the entries.
constexpr std::array<std::pair<FaultKind, const char*>, 13> kNames{{
    {FaultKind::NoReply, "no-reply"},
    {FaultKind::ExceptionReply, "exception"},
    {FaultKind::BadCrc, "bad-crc"},
    {FaultKind::SplitReply, "split"},
    {FaultKind::DelayedReply, "delay"},
    {FaultKind::TrailingByte, "trailing-byte"},
    {FaultKind::Noise, "noise"},
    {FaultKind::IsduStuck, "isdu-stuck"},
    {FaultKind::HandshakeStuck, "handshake-stuck"},
    {FaultKind::OtherSlave, "other-slave"},
    {FaultKind::DeviceGone, "gone"},
    {FaultKind::IsduRejected, "isdu-reject"},
    {FaultKind::Babble, "babble"},
}};

}  // namespace

const char* faultName(FaultKind kind) {
    for (const auto& [k, name] : kNames) {
        if (k == kind) return name;
    }
    return "?";
}

std::optional<FaultKind> faultFromName(std::string_view name) {
    for (const auto& [k, n] : kNames) {
        if (name == n) return k;
    }
    return std::nullopt;
}

// These five kinds are never reply faults, so matches() rejects them and takeReplyFaults leaves
// them armed.
bool isReplyFault(FaultKind kind) {
    switch (kind) {
        case FaultKind::IsduStuck:
        case FaultKind::HandshakeStuck:
        case FaultKind::IsduRejected:
        case FaultKind::DeviceGone:
        case FaultKind::Babble:
            return false;
        default:
            return true;
    }
}

// A DeviceGone fault with a count shows no number after its name, only ms= afterwards. For
// example, DelayedReply with times 2 and 300 ms reads "delay 2 ms=300", while DeviceGone with
// times 0 reads "gone always".
std::string describeFault(const Fault& fault) {
    std::string text = fault.times == 0                      ? fmt::format("{} always", faultName(fault.kind))
                       : fault.kind == FaultKind::DeviceGone ? faultName(fault.kind)
                                                             : fmt::format("{} {}", faultName(fault.kind), fault.times);
    switch (fault.kind) {
        case FaultKind::ExceptionReply:
            text += fmt::format(" code={}", fault.exceptionCode);
            break;
        case FaultKind::SplitReply:
            text += fmt::format(" pieces={} pause={}", fault.pieces, fault.pause.count());
            break;
        case FaultKind::DelayedReply:
            text += fmt::format(" ms={}", fault.delay.count());
            break;
        case FaultKind::OtherSlave:
            text += fmt::format(" slave={}", fault.otherSlaveId);
            break;
        case FaultKind::DeviceGone:
            if (fault.times != 0) text += fmt::format(" ms={}", fault.delay.count());
            break;
        case FaultKind::TrailingByte:
            text += fmt::format(" byte=0x{:02X}", fault.extraByte);
            break;
        case FaultKind::Noise:
            text +=
                fmt::format(" bytes={} byte=0x{:02X} pause={}", fault.noiseBytes, fault.extraByte, fault.pause.count());
            break;
        case FaultKind::IsduRejected:
            text += fmt::format(" index={}", fault.isduIndex);
            break;
        case FaultKind::Babble:
            text += fmt::format(" byte=0x{:02X} pause={}", fault.extraByte, fault.pause.count());
            break;
        default:
            break;
    }
    if (fault.address) text += fmt::format(" addr={}", *fault.address);
    return text;
}

// A fault without an address matches any request. One with an address matches only a request for
// that same address, so never a request whose address is nullopt.
bool FaultBook::matches(const Fault& fault, std::optional<uint16_t> address) const {
    if (!isReplyFault(fault.kind)) return false;
    return !fault.address || fault.address == address;
}

// Erasing shifts later entries down, so callers either return right after a use or walk backwards.
void FaultBook::useUp(size_t index) {
    Fault& fault = faults_[index];
    if (fault.times > 0 && --fault.times == 0) faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(index));
}

ReplyPlan FaultBook::takeReplyFaults(std::optional<uint16_t> address) {
    ReplyPlan plan;
    for (size_t i = 0; i < faults_.size(); ++i) {
        // The first matching NoReply uses up one count and returns at once, so no other fault is
        // consumed for that request.
        if (faults_[i].kind == FaultKind::NoReply && matches(faults_[i], address)) {
            plan.noReply = true;
            plan.applied.push_back(FaultKind::NoReply);
            useUp(i);
            return plan;
        }
    }
    // Walk backwards so that removing a used-up fault keeps the indices ahead valid.
    for (size_t i = faults_.size(); i-- > 0;) {
        // The fault is copied because useUp may erase it below.
        const Fault fault = faults_[i];
        if (!matches(fault, address)) continue;
        switch (fault.kind) {
            case FaultKind::ExceptionReply:
                plan.exceptionCode = fault.exceptionCode;
                break;
            case FaultKind::OtherSlave:
                plan.otherSlaveId = fault.otherSlaveId;
                break;
            case FaultKind::BadCrc:
                plan.badCrc = true;
                break;
            case FaultKind::SplitReply:
                // Split faults combine by taking the larger value and delays add up: 100 ms and
                // 250 ms give 350 ms. Single-valued fields are overwritten on the way down, so the
                // fault earliest in the list wins.
                plan.pieces = std::max(plan.pieces, fault.pieces);
                plan.pause = std::max(plan.pause, fault.pause);
                break;
            case FaultKind::DelayedReply:
                plan.delay += fault.delay;
                break;
            case FaultKind::TrailingByte:
                plan.extraByte = fault.extraByte;
                break;
            case FaultKind::Noise:
                plan.noiseBytes = fault.noiseBytes;
                plan.noiseByte = fault.extraByte;
                plan.noisePause = fault.pause;
                break;
            // A kind without a case here is neither recorded nor used up.
            default:
                continue;
        }
        // Inserting at the front puts `applied` back in list order despite the backwards walk.
        plan.applied.insert(plan.applied.begin(), fault.kind);
        useUp(i);
    }
    return plan;
}

// Takes the first fault of `kind` whatever its address, and reports whether one was there.
bool FaultBook::take(FaultKind kind) {
    for (size_t i = 0; i < faults_.size(); ++i) {
        if (faults_[i].kind == kind) {
            useUp(i);
            return true;
        }
    }
    return false;
}

// Only a rejection armed for exactly this ISDU index is consumed.
bool FaultBook::takeIsduRejection(uint16_t index) {
    for (size_t i = 0; i < faults_.size(); ++i) {
        if (faults_[i].kind == FaultKind::IsduRejected && faults_[i].isduIndex == index) {
            useUp(i);
            return true;
        }
    }
    return false;
}

// The pointer aims into the vector, so any later change to the book can invalidate it.
const Fault* FaultBook::find(FaultKind kind) const {
    for (const Fault& fault : faults_)
        if (fault.kind == kind) return &fault;
    return nullptr;
}

// Removes every fault of `kind` at once, whatever count is left.
void FaultBook::disarm(FaultKind kind) {
    std::erase_if(faults_, [kind](const Fault& fault) { return fault.kind == kind; });
}

}  // namespace gripperd::sim
