// The timed measurements: hand-off latency and stream throughput.
#pragma once

#include <string>
#include <vector>

#include "bench/driver/Contender.h"
#include "bench/driver/Figures.h"
#include "tools/kit/ReceiverTraffic.h"

class Measurements {
public:
    // Takes `samples` latency samples from each contender, `perRound` at a
    // time, taking turns so that the machine's noise falls on all alike.
    static void Latency(const std::vector<Contender*>& contenders, const std::vector<LatencyFigures*>& out, int samples,
                        int perRound, ReceiverTraffic& source);

    // Streams `stream` into the contender as fast as it reads and counts the hand-offs.
    static StreamRound Throughput(Contender& contender, const ReceiverTraffic::Stream& stream, double stallSeconds);

    // Counts the contender's system calls with `strace` while it hands off
    // `samples` RMC sentences sent one at a time, each waited for.
    static SyscallFigures Syscalls(Contender& contender, int samples, ReceiverTraffic& source,
                                   const std::string& strace);

    static double MedianOf(std::vector<double> values);
    static double PercentileOf(std::vector<double> values, double percent); // nearest rank
};
