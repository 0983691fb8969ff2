/*
 * Runs the body on a jthread, which sets a shared Finish flag when the body returns. stopWithin
 * requests a stop, waits up to the bound for that flag, then joins or detaches. stopAndJoin waits
 * without a bound. The destructor uses the bound given at construction.
 */
#include "util/stoppable_thread.h"

namespace gripperd {

StoppableThread::StoppableThread(std::chrono::nanoseconds stopBound, Body body)
    : stopBound_(stopBound), finish_(std::make_shared<Finish>()) {
    // Captures a copy of the shared_ptr rather than this, so a detached thread can still set done
    // after its owner is gone.
    thread_ = std::jthread([finish = finish_, body = std::move(body)](std::stop_token stop) {
        body(std::move(stop));
        std::lock_guard lock(finish->mu);
        finish->done = true;
        finish->cv.notify_all();
    });
}

StoppableThread::~StoppableThread() {
    if (thread_.joinable()) (void)stopWithin(stopBound_);  // left behind: nothing more to do here
}

void StoppableThread::requestStop() { thread_.request_stop(); }

bool StoppableThread::stopWithin(std::chrono::nanoseconds bound) {
    // Already joined or detached: there is nothing to stop, so this counts as finished.
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    bool done;
    {
        std::unique_lock lock(finish_->mu);
        done = finish_->cv.wait_for(lock, bound, [&] { return finish_->done; });
    }
    if (done) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return done;
}

void StoppableThread::stopAndJoin() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

bool sleepUnlessStopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    (void)cv.wait_for(lock, stop, duration, [] { return false; });  // nothing but the stop ends it early
    return !stop.stop_requested();
}

}  // namespace gripperd
