#include "ReplayCommand.h"

#include "LogReader.h"
#include "OptionParser.h"
#include "Pacer.h"
#include "PortLink.h"
#include "PseudoTerminal.h"
#include "Replayer.h"
#include "SampleLogLocator.h"
#include "StopSignal.h"

#include <iostream>
#include <memory>
#include <system_error>
#include <unistd.h>

#ifndef NMEA_REPLAY_VERSION
#define NMEA_REPLAY_VERSION "unknown"
#endif

namespace {

void complain(const std::string& message)
{
    std::cerr << "nmea-replay: " << message << '\n';
}

std::string defaultLogForHelp()
{
    const std::optional<std::string> found = SampleLogLocator::find();
    return found ? *found : SampleLogLocator::installedPath();
}

} // namespace

int ReplayCommand::run(const std::vector<std::string>& args)
{
    const ParseOutcome outcome = OptionParser::parse(args);
    switch (outcome.action) {
    case ParseOutcome::Action::ShowHelp:
        std::cout << OptionParser::helpText(defaultLogForHelp()) << std::flush;
        return exitOk;
    case ParseOutcome::Action::ShowVersion:
        std::cout << "nmea-replay (mmhook) " << NMEA_REPLAY_VERSION << std::endl;
        return exitOk;
    case ParseOutcome::Action::Fail:
        return usageError(outcome.error);
    case ParseOutcome::Action::Run:
        break;
    }
    try {
        return replay(outcome.options);
    } catch (const LogError& error) {
        complain(error.what());
        return exitBadInput;
    } catch (const std::system_error& error) {
        complain(error.what());
        return exitSetupFailed;
    }
}

int ReplayCommand::replay(const ReplayOptions& options)
{
    const std::vector<std::string> lines = LogReader::readFile(chooseLog(options));
    StopSignal stop;
    PseudoTerminal terminal;
    std::unique_ptr<PortLink> link;
    if (options.linkPath)
        link = std::make_unique<PortLink>(*options.linkPath, terminal.portPath());
    announcePort(terminal.portPath());
    Pacer pacer(options.pacing, Pacer::Clock::now());
    Replayer(terminal, stop, pacer, options.loop).run(lines);
    return exitOk;
}

std::string ReplayCommand::chooseLog(const ReplayOptions& options)
{
    if (options.logFile)
        return *options.logFile;
    if (const std::optional<std::string> sample = SampleLogLocator::find())
        return *sample;
    std::string looked;
    for (const std::string& place : SampleLogLocator::candidates())
        looked += "\n  " + place;
    throw LogError("no LOGFILE given and the sample drive was not found; looked at:" + looked);
}

void ReplayCommand::announcePort(const std::string& path)
{
    // Written straight to the descriptor: the first line must reach a reader
    // waiting on a pipe at once, and a closed pipe must not stop the replay.
    const std::string line = path + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

int ReplayCommand::usageError(const std::string& message)
{
    complain(message);
    std::cerr << OptionParser::usageLine() << "\nTry 'nmea-replay --help' for more information.\n";
    return exitBadInput;
}
