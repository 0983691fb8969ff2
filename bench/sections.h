#pragma once
// The sections of make bench, each measured on a cell of its own.
#include "bench_table.h"

namespace gripperd::bench {

// One-shot round trip ("getRobotSettings": connect, send, read to the end,
// close) against bench/minimal_server.
Section runOneShotRoundTrip(const BenchEnv& env);
// Long-lived throughput ("iolHub_getGripperState_Num") on 1, 8 and 64
// connections against redis-server answering PING to the same client code.
Section runLongLivedThroughput(const BenchEnv& env);
// Start-up to both ports listening, against the minimal server's start-up.
Section runStartUp(const BenchEnv& env);
// Serial exchanges and the IO-Link cycle against the line's floor.
Section runSerialLine(const BenchEnv& env);
// Resident memory and processor time at rest and under connections.
Section runFootprint(const BenchEnv& env);
// The hot paths beside simple references (Google Benchmark).
Section runMicroBenchmarks(const BenchEnv& env);

}  // namespace gripperd::bench
