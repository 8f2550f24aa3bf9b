#include "tools/replay/StopSignal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

class StopSignalTest : public ::testing::TestWithParam<int> { };

TEST_P(StopSignalTest, TurnsTheSignalIntoAReadableEvent)
{
    StopSignal stop;
    EXPECT_FALSE(stop.Received());
    ASSERT_EQ(::kill(::getpid(), GetParam()), 0); // blocked, so it cannot end the test
    pollfd ready {stop.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 10000), 1);
    EXPECT_TRUE(stop.Received());
    EXPECT_TRUE(stop.Received()); // and it stays received
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(StopSignal, SurvivesAWriteToAVanishedReader)
{
    StopSignal stop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1); // EPIPE instead of death by SIGPIPE
    ::close(fds[1]);
    EXPECT_FALSE(stop.Received());
}

} // namespace
