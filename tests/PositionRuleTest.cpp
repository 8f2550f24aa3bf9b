// Whether a position may stand in the hand-off files: only while every fact
// that makes it true holds.
#include "pipeline/PositionRule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The stale time every case uses; the two boundary cases sit at 2999 and 3000 ms around it.
constexpr int kStaleMs = 3000;

struct RuleCase {
    const char* name;
    PositionRule::Facts facts;
    bool stands;
};

// Lets gtest print a failing case by its name alone rather than by the bytes of its facts.
void PrintTo(const RuleCase& rule, std::ostream* out)
{
    *out << rule.name;
}

// Every fact holding: the port open, the folder claimed, the last hand-off
// written whole, the position fresh one second ago.
constexpr PositionRule::Facts Holding()
{
    return {true, true, true, 1000, kStaleMs};
}

// Starts from Holding() and lets one lambda change that copy, so each case differs from the
// all-holding facts only where it says.
template <typename Change> constexpr PositionRule::Facts HoldingBut(Change change)
{
    PositionRule::Facts facts = Holding();
    change(facts);
    return facts;
}

// The boundary rows show that a position stands while its age is below the stale time and falls at
// exactly that time: 2999 ms stands, 3000 ms does not.
const RuleCase kCases[] = {
    {"EveryFactHolds", Holding(), true},
    {"PortNotOpen", HoldingBut([](auto& f) { f.portOpen = false; }), false},
    {"FolderNotClaimed", HoldingBut([](auto& f) { f.claimHeld = false; }), false},
    {"LastHandoffFailed", HoldingBut([](auto& f) { f.writtenWhole = false; }), false},
    {"NoPositionSinceGo", HoldingBut([](auto& f) { f.sinceFreshMs.reset(); }), false},
    {"FreshJustBeforeTheStaleTime", HoldingBut([](auto& f) { f.sinceFreshMs = kStaleMs - 1; }), true},
    {"FreshExactlyTheStaleTimeAgo", HoldingBut([](auto& f) { f.sinceFreshMs = kStaleMs; }), false},
    {"FreshLongAgo", HoldingBut([](auto& f) { f.sinceFreshMs = 600000; }), false},
    {"StaleWatchOffKeepsAnOldPosition", HoldingBut([](auto& f) {
         // A stale time of zero turns the age check off, so even a position ten minutes old still
         // stands.
         f.staleMs = 0;
         f.sinceFreshMs = 600000;
     }),
     true},
    {"StaleWatchOffStillNeedsAPosition", HoldingBut([](auto& f) {
         f.staleMs = 0;
         f.sinceFreshMs.reset();
     }),
     false},
    {"StaleWatchOffStillNeedsTheWrite", HoldingBut([](auto& f) {
         f.staleMs = 0;
         f.writtenWhole = false;
     }),
     false},
};

class PositionRuleTest : public ::testing::TestWithParam<RuleCase> { };

TEST_P(PositionRuleTest, StandsOnlyWhileEveryFactHolds)
{
    EXPECT_EQ(PositionRule::Stands(GetParam().facts), GetParam().stands);
}

// The name generator labels each test after its case, for example
// Facts/PositionRuleTest.StandsOnlyWhileEveryFactHolds/PortNotOpen.
INSTANTIATE_TEST_SUITE_P(Facts, PositionRuleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
