// nmea-replay: a simulated GPS receiver on a pseudo-terminal.
#include "ReplayCommand.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return ReplayCommand::run(std::vector<std::string>(argv + 1, argv + argc));
}
