// nmea-replay: a simulated GPS receiver on a pseudo-terminal.
#include "tools/replay/ReplayCommand.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return ReplayCommand::Run(std::vector<std::string>(argv + 1, argv + argc));
}
