/*
 * Turns nmea-replay's arguments into a ParseOutcome of Run, ShowHelp, ShowVersion or Fail by
 * feeding them to getopt_long and dispatching each returned code. The handlers record settings in
 * outcome_ and track duplicates in outputGiven_ and pacingGiven_; the first Fail ends the scan, so
 * only the first error is reported. After the scan, CheckCombination runs the checks that need
 * every option. It also builds the usage line and the help text.
 */
#include "tools/replay/OptionParser.h"

#include <charconv>
#include <cmath>

namespace {

// Example: "9600" gives 9600; "9600x", "" and "-1" give nothing, as does a value too large for
// unsigned long.
std::optional<unsigned long> ParseBaud(std::string_view text)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // Zero is refused here because from_chars accepts it.
    if (value == 0 || value > OptionParser::kMaxBaud)
        return std::nullopt;
    return value;
}

std::optional<double> ParseRate(std::string_view text)
{
    double value = 0;
    // Fixed format refuses exponent forms such as "1e3".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // from_chars may still produce infinity or NaN, and it accepts a minus sign; these checks
    // refuse both, and zero.
    if (!std::isfinite(value) || value <= 0 || value > OptionParser::kMaxRate)
        return std::nullopt;
    return value;
}

} // namespace

ParseOutcome OptionParser::Parse(const std::vector<std::string>& args)
{
    // A fresh parser for each call, so no state carries over between parses.
    return OptionParser(args).Run();
}

std::string_view OptionParser::UsageLine()
{
    return "Usage: nmea-replay [--link PATH | --tcp [HOST:]PORT | --udp HOST:PORT] [--baud N | --rate N | --fast] "
           "[--loop] [LOGFILE]";
}

std::string OptionParser::HelpText(const std::string& samplePlaces)
{
    std::string text(UsageLine());
    text += R"(
Simulate a GPS receiver: send an NMEA 0183 log through a new pseudo-terminal,
paced as a real receiver sends it, so that a program reading a serial port
(such as mmhook) can be run without a GPS. With --tcp or --udp it is a
network receiver instead.

The first line of standard output is the path of the pseudo-terminal's port
(e.g. /dev/pts/3); open it as the serial port. nmea-replay then sends each
line of LOGFILE in turn and, unless --loop is given, exits once the log is
done and a reader has taken all of it. With --tcp or --udp the first line is
the source to give mmhook instead (e.g. tcp://127.0.0.1:10110).

Options:
  --link PATH  also make PATH a symbolic link to the port, for a name that
               stays the same from run to run; an older symbolic link at
               PATH is replaced, anything else there is an error. The link
               is removed on exit.
  --tcp [HOST:]PORT
               serve the log over TCP instead: listen at HOST (default
               127.0.0.1, this computer only) on PORT (0: any free port,
               shown on the first line). The log starts when the first
               client connects; every client that connects gets the stream
               from then on, and one that goes away does not stop the
               others. The log is sent once unless --loop is given.
  --udp HOST:PORT
               send each line as one UDP datagram to HOST on PORT instead
               (PORT alone: 127.0.0.1). Nobody has to listen.
  --baud N     send at the speed of a serial line of N baud, 10 bits a
               character, 8N1 (default: --baud 4800, the NMEA 0183 speed).
               N is a whole number from 1 to 4000000. The port behaves as
               the line of a receiver's UART at N baud: a reader that sets
               the port to another speed gets what its UART would make of
               it (other bytes, framing errors and breaks), not the text.
  --rate N     send N whole lines a second instead; N may have a fraction
               (0.5 is a line every two seconds), up to 1000000.
  --fast       send as fast as the reader takes the data; nmea-replay waits
               while the port is full. For benchmarks.
  --loop       start again from the top when the log is done, until stopped.
  -h, --help   show this help and exit.
  --version    show the version and exit.
Only one of --baud, --rate and --fast may be given, only one of --link,
--tcp and --udp, and --fast only with the pseudo-terminal. An option's value may
also follow an equals sign (--baud=9600), and an option may be shortened
while it stays unambiguous; "--" ends the options.

LOGFILE is an NMEA log, one sentence a line. Lines may end in CR LF, LF or
CR; each is sent with CR LF. Lines starting with '#' are comments and empty
lines are skipped; every other byte is sent unchanged. Without LOGFILE the
sample drive shipped with mmhook is sent, from the first of these places
that holds it:
)";
    // Inserted between the two fixed parts of the text, where the help lists the places searched
    // for the sample log.
    text += samplePlaces;
    text += R"(It holds one fix a second in six sentences (RMC, GGA, GSA and three GSV), so
--rate 6 plays it in real time; at 4800 baud it runs a little faster.

When paced (--baud or --rate), a receiver's output is lost while nobody
listens: at --baud nothing is sent while no reader has the port open, and
with --rate data that no reader takes for 5 seconds is dropped; a reader
that opens the port late starts at the present fix. A reader may close and
open the port again, and change its speed, at any time. Data the reader
sends to the port is ignored.

SIGINT, SIGTERM and SIGHUP end nmea-replay cleanly: it removes the link
and exits with status 0.

Exit status:
  0  the log was sent, or a signal ended the replay
  1  the pseudo-terminal, the link or the network address could not be
     set up, or writing to the port failed
  2  bad options, or a missing, unreadable or empty log
)";
    return text;
}

OptionParser::OptionParser(const std::vector<std::string>& args)
    : args_(args)
{
}

ParseOutcome OptionParser::Run()
{
    // getopt_long expects argv[0] to be the program name, so one is placed first.
    std::vector<std::string> words {"nmea-replay"};
    words.insert(words.end(), args_.begin(), args_.end());
    // The char pointers point into `words`, which must outlive this parse.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // argv is terminated with a null pointer, as getopt_long requires.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    // "-" first: every argument in the order given, LOGFILEs as code 1, so
    // that --help after a mistake does not hide it; ":" then reports a
    // missing value apart from an unknown option. The messages are ours.
    optind = 0;
    // Turning off getopt's own messages lets Refuse and Fail word every error.
    opterr = 0;
    int code = 0;
    // Each code is handled with the word that produced it, argv[optind - 1], which Refuse needs to
    // name a bad option.
    while (outcome_.action == ParseOutcome::Action::Run
           && (code = ::getopt_long(argc, argv.data(), "-:h", kLongOptions, nullptr)) != -1)
        TakeCode(code, argv[optind - 1]);
    // Whatever follows "--" is a LOGFILE, however it looks.
    while (outcome_.action == ParseOutcome::Action::Run && optind < argc)
        TakeLogFile(argv[optind++]);
    if (outcome_.action == ParseOutcome::Action::Run)
        CheckCombination();
    return outcome_;
}

bool OptionParser::TakeCode(int code, const std::string& word)
{
    switch (code) {
    // Code 1 is how the "-" in the option string reports a bare argument.
    case 1:
        return TakeLogFile(optarg);
    case ':':
        // optopt holds the code of the option whose value was missing.
        return Fail("option '" + NameOf(optopt) + "' needs a value");
    case '?':
        return Refuse(word);
    case kLink:
        return SetLink(optarg);
    case kTcp:
    case kUdp:
        return SetOutput(code, optarg);
    case kBaud:
    case kRate:
        // The option's own name is passed so that TakeValue and SetPacing can word their errors.
        return TakeValue(NameOf(code), optarg);
    case kFast:
        return SetPacing("--fast", Pacing {Pacing::Mode::Fast, 0, 0.0});
    case kLoop:
        outcome_.options.loop = true;
        return true;
    case 'h':
    case kHelp:
        outcome_.action = ParseOutcome::Action::ShowHelp;
        return true;
    // Every other code shows the version.
    default:
        outcome_.action = ParseOutcome::Action::ShowVersion;
        return true;
    }
}

bool OptionParser::Refuse(const std::string& word)
{
    // A known option that takes no value was given one: optopt names it.
    if (optopt >= kLink && word.starts_with("--"))
        return Fail("option '" + NameOf(optopt) + "' takes no value");
    // A short option is named by optopt: its word may hold more letters ("-xy").
    if (optopt > 0 && optopt < kLink)
        return Fail("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
    // Any "=value" is cut off, so the message shows only the option as typed.
    const std::string typed = word.substr(0, word.find('='));
    std::string names;
    // Only words starting with "--" are matched; for anything else the loop does not run and the
    // word is reported as unknown.
    for (const option* entry = kLongOptions; entry->name && word.starts_with("--"); ++entry) {
        // Collects every long option that starts with what was typed; if "--l" were typed and both
        // "link" and "loop" were entries, both would be listed.
        if (std::string_view(entry->name).starts_with(std::string_view(typed).substr(2)))
            names += (names.empty() ? "'--" : " or '--") + std::string(entry->name) + "'";
    }
    // getopt_long refuses a shortened option that several options begin with.
    if (names.find(" or ") != std::string::npos)
        return Fail("option '" + typed + "' is ambiguous: " + names);
    // One match or none means getopt_long found no such option.
    return Fail("unknown option '" + typed + "'");
}

// Looks the code up in kLongOptions and gives its long name with "--".
std::string OptionParser::NameOf(int code)
{
    for (const option* entry = kLongOptions; entry->name; ++entry) {
        if (entry->val == code)
            return std::string("--") + entry->name;
    }
    // For a code that has no long option.
    return "?";
}

// Callers pass the option's long name; any name other than "--link" or "--baud" is parsed as a
// rate.
bool OptionParser::TakeValue(std::string_view name, const std::string& value)
{
    if (name == "--link")
        return SetLink(value);
    if (name == "--baud") {
        const std::optional<unsigned long> baud = ParseBaud(value);
        if (!baud)
            return Fail("invalid --baud: '" + value + "' is not a baud rate (a whole number from 1 to 4000000)");
        return SetPacing(name, Pacing {Pacing::Mode::WireSpeed, *baud, 0.0});
    }
    const std::optional<double> rate = ParseRate(value);
    if (!rate)
        return Fail("invalid --rate: '" + value + "' is not a number of lines a second (above 0, up to 1000000)");
    return SetPacing(name, Pacing {Pacing::Mode::LineRate, 0, *rate});
}

bool OptionParser::SetLink(const std::string& path)
{
    // Checked before the output conflict, so a repeated --link is reported as such.
    if (outcome_.options.linkPath)
        return Fail("option '--link' given twice");
    if (path.empty())
        return Fail("option '--link' needs a path");
    // A --tcp or --udp given earlier already fills the one output slot.
    if (!outputGiven_.empty())
        return Fail("only one of --link, --tcp and --udp may be given");
    outputGiven_ = "--link";
    outcome_.options.linkPath = path;
    return true;
}

bool OptionParser::SetOutput(int code, const std::string& value)
{
    const std::string name = NameOf(code);
    if (!outputGiven_.empty())
        return Fail("only one of --link, --tcp and --udp may be given");
    // Recorded before the address is checked; CheckCombination uses this name in its message.
    outputGiven_ = name;
    const std::optional<Endpoint> endpoint = Endpoint::Parse(value);
    // A TCP port of 0 is allowed, while UDP needs a real destination port.
    if (!endpoint || (code == kUdp && endpoint->port == 0))
        return Fail("invalid " + name + ": '" + value + "' is not an address ("
                    + (code == kTcp ? "[HOST:]PORT" : "HOST:PORT") + " with a port number up to 65535)");
    (code == kTcp ? outcome_.options.tcp : outcome_.options.udp) = endpoint;
    return true;
}

// Runs after every option is known, so the conflict is found in either order.
bool OptionParser::CheckCombination()
{
    const bool network = outcome_.options.tcp || outcome_.options.udp;
    // outputGiven_ names the network option that was given, such as "--tcp".
    if (network && outcome_.options.pacing.mode == Pacing::Mode::Fast)
        return Fail("--fast needs the pseudo-terminal, whose reader can hold the replay up; not " + outputGiven_);
    return true;
}

bool OptionParser::TakeLogFile(const std::string& arg)
{
    // A second bare argument fails, naming the extra one.
    if (outcome_.options.logFile)
        return Fail("only one LOGFILE may be given, not also '" + arg + "'");
    if (arg.empty())
        return Fail("LOGFILE may not be empty");
    outcome_.options.logFile = arg;
    return true;
}

bool OptionParser::SetPacing(std::string_view name, Pacing pacing)
{
    // Any second pacing option fails, whatever the first one was; the message names the later one.
    if (pacingGiven_)
        return Fail("only one of --baud, --rate and --fast may be given ('" + std::string(name) + "' is one too many)");
    pacingGiven_ = true;
    outcome_.options.pacing = pacing;
    return true;
}

// Marks the outcome as failed and returns false, so handlers can end with "return Fail(...)"; the
// action change stops the loops in Run.
bool OptionParser::Fail(std::string message)
{
    outcome_.action = ParseOutcome::Action::Fail;
    outcome_.error = std::move(message);
    return false;
}
