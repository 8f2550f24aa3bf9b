#include "tests/support/FeedUntilHandedOff.h"

#include "tests/support/TestGuard.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <cstdint>
#include <optional>
#include <string>

// Polls until the folder shows a whole hand-off, writing a new numbered RMC sentence to the
// receiver on every fiftieth poll, and gives up after kTestGuard.
bool FeedUntilHandedOff(PseudoTerminal& receiver, const TempFolder& folder)
{
    std::uint64_t polls = 0;
    return WaitUntil(
        [&] {
            if (polls++ % 50 == 0)
                receiver.TryWrite(NumberedSentences::Rmc(polls) + "\r\n");
            const std::optional<std::string> data = folder.Read("mmfile.dat");
            return data && NumberedSentences::RmcNumber(*data) > 0 && data->ends_with("\r\n")
                && folder.Read("mmfile.flg") == std::optional<std::string>("x\r\n");
        },
        kTestGuard);
}
