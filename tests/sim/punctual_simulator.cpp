/*
 * Runs a scenario as a series of attempts and decides, from the simulator's request log, whether a
 * failed attempt says anything about the master. runCaught sends each attempt's gtest results into
 * a local array instead of the test's record. While it runs, two globals point at that array and
 * at the attempt's excuse text, so excuseIfChatterLate and attemptHasFatalFailure can see the
 * attempt under way. SimWatch collects the log when its Guard is destroyed, after which
 * expectUnlessSimulatorLate weighs the failures against the punctuality figures. It then reports
 * them, tries again, or skips once every attempt has been excused.
 */
#include "punctual_simulator.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace gripperd::sim::testing {

void SimWatch::take(const GripperSim& sim) {
    // `entries` is a local vector, so its elements can be moved; each take appends, so several
    // guards on one watch add up in one record.
    auto entries = sim.requestLog();
    record_.insert(record_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

namespace {

using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResult;
using ::testing::TestPartResultArray;

const TestPartResultArray* gAttemptResults = nullptr;
std::string* gAttemptExcuse = nullptr;  // what excuseIfChatterLate found, if anything

// Runs one attempt with its failures caught into `results` rather than reported.
void runCaught(const std::function<void()>& attempt, TestPartResultArray& results, std::string& excuse) {
    // INTERCEPT_ALL_THREADS also catches failures raised on the simulator's or client's threads;
    // the real reporter comes back when `catcher` is destroyed at the end of this function.
    ScopedFakeTestPartResultReporter catcher(ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    gAttemptResults = &results;
    gAttemptExcuse = &excuse;
    attempt();
    gAttemptResults = nullptr;
    gAttemptExcuse = nullptr;
}

bool anyFailed(const TestPartResultArray& results) {
    for (int i = 0; i < results.size(); ++i) {
        if (results.GetTestPartResult(i).failed()) return true;
    }
    return false;
}

void reportAsTheyStand(const TestPartResultArray& results, const std::string& note) {
    for (int i = 0; i < results.size(); ++i) {
        const TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        // Each caught failure is raised again at its own file and line with the note appended, so
        // it reads as if reported directly; passed results are dropped.
        ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number()) << r.message() << "\n(" << note << ")";
    }
}

// What failed in an excused attempt, so the excuse can be weighed against it.
std::string failuresOf(const TestPartResultArray& results) {
    std::string text;
    for (int i = 0; i < results.size(); ++i) {
        const TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        std::string message = r.message();
        // A single long message is cut to 3000 characters plus " ..." so one dump cannot flood the
        // retry log.
        if (message.size() > 3000) message = message.substr(0, 3000) + " ...";
        text += std::string("  ") + (r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
                ": " + message + "\n";
    }
    return text;
}

}  // namespace

bool excuseIfChatterLate(const GripperSim& sim, TimePoint from, Clock::duration limit) {
    // Outside runCaught the pointer is null, so a call from plain test code excuses nothing.
    if (gAttemptExcuse == nullptr) return false;
    // The window ends now, so only requests received since `from` up to this call are weighed.
    const Punctuality p = punctuality(sim.requestLog(), from, Clock::now(), limit);
    if (p.lateChatters == 0) return false;
    *gAttemptExcuse += std::string(gAttemptExcuse->empty() ? "" : "; ") + "an outcome that needs the chatter of " +
                       std::to_string(p.lateChatters) + " of " + std::to_string(p.chatters) +
                       " chattering lines never to fall quiet for the master's limit, while it did: " + p.lateChatter;
    return true;
}

bool attemptHasFatalFailure() {
    // With no attempt under way the test's own gtest record is the only one there is.
    if (gAttemptResults == nullptr) return ::testing::Test::HasFatalFailure();
    for (int i = 0; i < gAttemptResults->size(); ++i) {
        if (gAttemptResults->GetTestPartResult(i).fatally_failed()) return true;
    }
    return false;
}

void expectUnlessSimulatorLate(const std::function<void(SimWatch&)>& attempt, PunctualityOptions options) {
    std::string excuses;
    // With `attempts` at zero or less the loop never runs and the test is skipped at once with an
    // empty list.
    for (int n = 1; n <= options.attempts; ++n) {
        SimWatch watch;
        const TimePoint from = Clock::now();
        TestPartResultArray results;
        std::string chatterExcuse;  // excuses only the outcome that met it
        runCaught([&] { attempt(watch); }, results, chatterExcuse);
        const bool failed = anyFailed(results);
        // A clean attempt with no chatter excuse ends the whole run at once; later attempts never
        // start.
        if (!failed && chatterExcuse.empty()) return;
        // The record is filled only when the attempt's Guard was destroyed; an attempt that never
        // watched a simulator gives an empty record and so no late replies.
        const Punctuality p = punctuality(watch.record(), from, Clock::now(), options.limit);
        const std::string attemptName = "attempt " + std::to_string(n);
        // A chatter excuse alone never saves a failure: with no late reply every failure is
        // reported, and the excuse is only quoted beside it.
        if (failed && p.late == 0) {
            reportAsTheyStand(results, attemptName + ": " + p.summary() + ", so the failure is the master's" +
                                           (chatterExcuse.empty() ? "" : " (excused was only " + chatterExcuse + ")"));
            return;
        }
        std::string excuse = attemptName;
        if (failed) excuse += " failed, but " + p.summary();
        // A passing attempt with a chatter excuse is still run again, because the outcome it
        // showed cannot be trusted.
        if (!chatterExcuse.empty()) excuse += std::string(failed ? ", and" : "") + " could not show " + chatterExcuse;
        std::cout << excuse << "; trying again\n";
        if (failed) std::cout << "What failed:\n" << failuresOf(results);
        excuses += excuse + "\n";
    }
    // Reached only when every attempt was excused; for example, with three attempts each delayed
    // past 50 ms, the skip lists all three excuses.
    GTEST_SKIP() << "the simulator was late in every attempt, so nothing was shown either way:\n" << excuses;
}

void expectUnlessSimulatorLate(const GripperSim& sim, const std::function<void()>& attempt,
                               PunctualityOptions options) {
    expectUnlessSimulatorLate(
        [&](SimWatch& watch) {
            // The guard lives until the lambda returns, so the log is taken after `attempt` has
            // finished and before the next attempt starts.
            auto guard = watch.watch(sim);
            attempt();
        },
        options);
}

}  // namespace gripperd::sim::testing
