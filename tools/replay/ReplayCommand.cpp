/*
 * Implements nmea-replay: Run parses the command line and handles help, version and usage errors,
 * then Replay loads the log and chooses the output. Network options go to ReplayToNetwork;
 * otherwise a pseudo-terminal is built, wrapped in a ReceiverStandIn at wire speed, optionally
 * named by a PortLink, announced on standard output and fed by a Replayer. A LogError becomes exit
 * status 2 and a std::system_error status 1.
 */
#include "tools/replay/ReplayCommand.h"

#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/ReceiverStandIn.h"
#include "tools/replay/LogReader.h"
#include "tools/replay/NetworkReplayer.h"
#include "tools/replay/OptionParser.h"
#include "tools/replay/Pacer.h"
#include "tools/replay/PortLink.h"
#include "tools/replay/Replayer.h"
#include "tools/replay/SampleLogLocator.h"
#include "tools/replay/StopSignal.h"
#include "tools/replay/TcpServer.h"
#include "tools/replay/UdpSender.h"

#include "Version.h"

#include <iostream>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace {

// The places an installed nmea-replay looks for the sample drive, one
// indented line each.
std::string SamplePlaces()
{
    // Feeds the help text the installed places only.
    std::string lines;
    for (const std::string& place : SampleLogLocator::InstalledCandidates())
        lines += "  " + place + "\n";
    return lines;
}

void Complain(const std::string& message)
{
    std::cerr << "nmea-replay: " << message << '\n';
}

} // namespace

int ReplayCommand::Run(const std::vector<std::string>& args)
{
    const ParseOutcome outcome = OptionParser::Parse(args);
    switch (outcome.action) {
    case ParseOutcome::Action::ShowHelp:
        // Help and version print and return before any log is read or port is made.
        std::cout << OptionParser::HelpText(SamplePlaces()) << std::flush;
        return kExitOk;
    case ParseOutcome::Action::ShowVersion:
        std::cout << "nmea-replay (mmhook) " << kMmhookVersion << std::endl;
        return kExitOk;
    case ParseOutcome::Action::Fail:
        return UsageError(outcome.error);
    case ParseOutcome::Action::Run:
        break;
    }
    try {
        return Replay(outcome.options);
    } catch (const LogError& error) {
        Complain(error.what());
        return kExitBadInput;
    } catch (const std::system_error& error) {
        Complain(error.what());
        return kExitSetupFailed;
    }
}

int ReplayCommand::Replay(const ReplayOptions& options)
{
    // The log is read before any port or link exists, so a bad log fails with status 2 and leaves
    // nothing behind.
    const std::vector<std::string> lines = LogReader::ReadFile(ChooseLog(options));
    // When both are set, ReplayToNetwork takes TCP.
    if (options.tcp || options.udp)
        return ReplayToNetwork(options, lines);
    StopSignal stop;
    // At a wire speed the port carries what a UART at that speed sends.
    std::unique_ptr<ReceiverStandIn> uart;
    std::unique_ptr<PseudoTerminal> plain;
    // Exactly one of uart and plain is set; terminal refers into whichever owns the pair.
    if (options.pacing.mode == Pacing::Mode::WireSpeed)
        uart = std::make_unique<ReceiverStandIn>(options.pacing.baud);
    else
        plain = std::make_unique<PseudoTerminal>();
    PseudoTerminal& terminal = uart ? uart->Terminal() : *plain;
    // Declared after the pair's owner, so it is destroyed first and the link is removed while its
    // target still exists.
    std::unique_ptr<PortLink> link;
    if (options.linkPath)
        link = std::make_unique<PortLink>(*options.linkPath, terminal.Path());
    AnnouncePort(terminal.Path());
    // The schedule starts after setup, so setup time is not counted as lag.
    Pacer pacer(options.pacing, Pacer::Clock::now());
    // uart is null outside wire speed, and Replayer then writes straight to the terminal.
    Replayer(terminal, stop, pacer, options.loop, uart.get()).Run(lines);
    return kExitOk;
}

int ReplayCommand::ReplayToNetwork(const ReplayOptions& options, const std::vector<std::string>& lines)
{
    StopSignal stop;
    std::unique_ptr<TcpServer> tcp;
    std::unique_ptr<UdpSender> udp;
    if (options.tcp)
        tcp = std::make_unique<TcpServer>(*options.tcp);
    else
        udp = std::make_unique<UdpSender>(*options.udp);
    AnnouncePort(tcp ? tcp->Address() : udp->Address());
    NetworkReplayer(stop, options.pacing, options.loop, tcp.get(), udp.get()).Run(lines);
    return kExitOk;
}

std::string ReplayCommand::ChooseLog(const ReplayOptions& options)
{
    if (options.logFile)
        return *options.logFile;
    // An explicit LOGFILE always wins; the sample is only a fallback.
    if (const std::optional<std::string> sample = SampleLogLocator::Find())
        return *sample;
    // The error lists every candidate, which may be more than the installed places the help shows.
    std::string looked;
    for (const std::string& place : SampleLogLocator::Candidates())
        looked += "\n  " + place;
    throw LogError("no LOGFILE given and the sample drive was not found; looked at:" + looked);
}

void ReplayCommand::AnnouncePort(const std::string& path)
{
    // Written straight to the descriptor: the first line must reach a reader
    // waiting on a pipe at once, and a closed pipe must not stop the replay.
    const std::string line = path + '\n';
    // The result is ignored: a short or failed write must not end the replay.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

int ReplayCommand::UsageError(const std::string& message)
{
    Complain(message);
    // Usage errors share exit status 2 with unusable logs.
    std::cerr << "Try 'nmea-replay --help'.\n";
    return kExitBadInput;
}
