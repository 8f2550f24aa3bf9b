#include "pipeline/PositionRule.h"

// A position that came fresh exactly the stale time ago is already stale:
// the stale clock removes the files at that moment.
bool PositionRule::Current(const Facts& facts)
{
    if (!facts.sinceFreshMs)
        return false;
    return facts.staleMs <= 0 || *facts.sinceFreshMs < facts.staleMs;
}

bool PositionRule::Stands(const Facts& facts)
{
    return facts.portOpen && facts.claimHeld && facts.writtenWhole && Current(facts);
}
