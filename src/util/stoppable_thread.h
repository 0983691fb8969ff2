#pragma once
// The one shape of every thread the daemon owns: a body that takes a stop token,
// a stop request that wakes it, and a stop that waits only so long. A body stuck
// in a serial exchange cannot be interrupted; rather than hang the shutdown on
// it, the thread is left behind and the caller is told so.
//
// How long a stop waits is the daemon's to say, not this class's: every owner
// passes the one bound of krelioTypes/constants.h (STOP_BOUND), which this floor
// cannot see.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace gripperd {

class StoppableThread {
public:
    using Body = std::function<void(std::stop_token)>;

    // Runs `body` at once; the destructor stops it within `stopBound`.
    StoppableThread(std::chrono::nanoseconds stopBound, Body body);
    // Stops within the bound given at the start, leaving the thread behind if it must.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Asks the body to stop; it sees the request at its next check or wait.
    void requestStop();
    // Asks the body to stop and waits at most `bound` for it to return. True when
    // it returned (the thread is joined); false when it is still running, in which
    // case it is detached: whatever it uses must outlive it.
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound);
    // Asks the body to stop and waits for it however long it takes: only for a
    // body that uses its owner and is sure to come back, such as a timer whose
    // action takes a lock its owner's destructor takes next anyway.
    void stopAndJoin();
    bool joinable() const { return thread_.joinable(); }

private:
    // Shared with the thread, so a detached body can still say it has finished.
    struct Finish {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    std::chrono::nanoseconds stopBound_;
    std::shared_ptr<Finish> finish_;
    std::jthread thread_;
};

// Sleeps `duration` or until `stop` is requested; false when woken by the request.
bool sleepUnlessStopped(std::chrono::nanoseconds duration, const std::stop_token& stop);

}  // namespace gripperd
