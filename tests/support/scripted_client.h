#pragma once
// A Modbus client whose answers a test scripts per operation and address, and
// which records every request. For logic that does not need a real line.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "modbus/client.h"

namespace gripperd::testing {

class ScriptedClient final : public modbus::Client {
public:
    using Bytes = modbus::Bytes;
    enum class Op { ReadInput, ReadHolding, Write };
    struct Request {
        Op op;
        uint16_t address;
        uint16_t count;
        Bytes data;
    };

    // Queued answers for (op, address) are used up in order; once a queue is
    // empty, the fallback answers (default: an error).
    void push(Op op, uint16_t address, Result<Bytes> answer) { queue_[{op, address}].push_back(std::move(answer)); }
    void setFallback(Op op, uint16_t address, Result<Bytes> answer) { fallback_[{op, address}] = std::move(answer); }
    // Called before every answer (a test can move a fake clock here).
    std::function<void(const Request&)> onRequest;

    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

    Result<Bytes> ReadInputRegisters_K1(uint16_t address, uint16_t quantity) override {
        return answer({Op::ReadInput, address, quantity, {}});
    }
    Result<Bytes> ReadHoldingRegisters_K1(uint16_t address, uint16_t quantity) override {
        return answer({Op::ReadHolding, address, quantity, {}});
    }
    Result<Bytes> WriteMultipleRegisters_K1(uint16_t address, uint16_t quantity, std::span<const uint8_t> v) override {
        return answer({Op::Write, address, quantity, Bytes(v.begin(), v.end())});
    }

    // The daemon's gripper and IO-Link code uses the K1 operations only.
    Result<Bytes> MaskWriteRegister(uint16_t, uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> ReadCoils(uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> ReadDiscreteInputs(uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> ReadFIFOQueue(uint16_t) override { return unused(); }
    Result<Bytes> ReadHoldingRegisters(uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> ReadInputRegisters(uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> ReadWriteMultipleRegisters(uint16_t, uint16_t, uint16_t, uint16_t,
                                             std::span<const uint8_t>) override {
        return unused();
    }
    Result<Bytes> WriteMultipleCoils(uint16_t, uint16_t, std::span<const uint8_t>) override { return unused(); }
    Result<Bytes> WriteMultipleRegisters(uint16_t, uint16_t, std::span<const uint8_t>) override { return unused(); }
    Result<Bytes> WriteSingleCoil(uint16_t, uint16_t) override { return unused(); }
    Result<Bytes> WriteSingleRegister(uint16_t, uint16_t) override { return unused(); }

private:
    Result<Bytes> answer(Request request) {
        if (onRequest) onRequest(request);
        std::lock_guard lock(mu_);
        requests_.push_back(request);
        auto key = std::make_pair(request.op, request.address);
        auto& q = queue_[key];
        if (!q.empty()) {
            Result<Bytes> a = std::move(q.front());
            q.pop_front();
            return a;
        }
        auto f = fallback_.find(key);
        if (f != fallback_.end()) return f->second;
        return {{}, Error("scripted: no answer")};
    }
    Result<Bytes> unused() { return {{}, Error("scripted: operation not expected")}; }

    mutable std::mutex mu_;
    std::map<std::pair<Op, uint16_t>, std::deque<Result<Bytes>>> queue_;
    std::map<std::pair<Op, uint16_t>, Result<Bytes>> fallback_;
    std::vector<Request> requests_;
};

// Ok(bytes) and Err(text) for scripts.
inline Result<modbus::Bytes> Ok(modbus::Bytes bytes) { return {std::move(bytes), {}}; }
inline Result<modbus::Bytes> Err(const char* text) { return {{}, Error(text)}; }

}  // namespace gripperd::testing
