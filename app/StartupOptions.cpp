#include "app/StartupOptions.h"

#include "app/Settings.h"
#include "app/SystemHelp.h"
#include "comm/PortAddress.h"

#include <QCommandLineParser>

#include <charconv>
#include <filesystem>

#include <map>
#include <optional>

namespace {

// Every long option mmhook knows, with the name of its value for those that
// take one.
struct Known {
    const char* name;
    const char* valueName;
};
constexpr Known kKnown[] = {
    {"help", nullptr},    {"version", nullptr},    {"list-ports", nullptr}, {"port", "SOURCE"},
    {"baud", "N"},        {"dir", "DIR"},          {"go", nullptr},         {"reconnect", nullptr},
    {"stale", "SECONDS"}, {"any-talker", nullptr}, {"settings", "FILE"},    {"no-window", nullptr},
};

// Arguments pass through the parser as Latin-1 so that every byte of a path
// comes back unchanged, whatever its encoding; option names are plain ASCII.
QString FromBytes(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToBytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// Every option mmhook knows. The default single-dash mode stays: "-h" is the
// only short option, so "-go" or "-port" are refused rather than taken as
// their long forms.
void AddOptions(QCommandLineParser& parser)
{
    const auto add = [&parser](QStringList names, const char* valueName = nullptr) {
        QCommandLineOption option(names);
        if (valueName)
            option.setValueName(QString::fromLatin1(valueName));
        parser.addOption(option);
    };
    add({QStringLiteral("h"), QStringLiteral("help")});
    for (const Known& known : kKnown) {
        if (std::string_view(known.name) != "help")
            add({QString::fromLatin1(known.name)}, known.valueName);
    }
}

// The known option `word` (without its dashes) names exactly, or else the
// only one it begins; nothing when it names none or several.
std::vector<const Known*> Matches(std::string_view word)
{
    std::vector<const Known*> found;
    for (const Known& known : kKnown) {
        if (word == known.name)
            return {&known};
        if (!word.empty() && std::string_view(known.name).starts_with(word))
            found.push_back(&known);
    }
    return found;
}

// Says why `word`, a long option as typed, names no single option.
std::string Unmatched(const std::string& word, const std::vector<const Known*>& found)
{
    if (found.empty())
        return "unknown option '" + word + "'";
    std::string names;
    for (const Known* known : found)
        names += (names.empty() ? "'--" : " or '--") + std::string(known->name) + "'";
    return "option '" + word + "' is ambiguous: " + names;
}

// What a word that is no option is told.
std::string Stray(const std::string& word)
{
    return "unexpected argument '" + word + "' (options start with --, as in --port " + DevicePath::Default() + ")";
}

} // namespace

// Checks the words the way the parser reads them, so that every mistake is
// told in mmhook's own words, and writes each long option out in full: an
// option may be shortened as long as it names only one.
std::optional<std::string> StartupOptions::Expand(std::vector<std::string>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "-h")
            continue;
        if (words[i] == "--") // the parser takes all that follows as arguments
            return i + 1 < words.size() ? std::optional(Stray(words[i + 1])) : std::nullopt;
        if (words[i].size() < 2 || words[i][0] != '-')
            return Stray(words[i]);
        if (std::optional<std::string> problem = ExpandOption(words, i))
            return problem;
    }
    return std::nullopt;
}

// Writes out the option at `words[at]`, and steps `at` over a value that
// follows it as the next word.
std::optional<std::string> StartupOptions::ExpandOption(std::vector<std::string>& words, std::size_t& at)
{
    const std::string& word = words[at];
    const std::size_t equals = word.find('=');
    const std::string typed = word.substr(0, equals);
    if (typed == "-h")
        return "option '-h' takes no value";
    const std::vector<const Known*> found = word[1] == '-' ? Matches(typed.substr(2)) : std::vector<const Known*>();
    if (found.size() != 1)
        return Unmatched(typed, found);
    const std::string full = std::string("--") + found.front()->name;
    const bool takesValue = found.front()->valueName != nullptr;
    if (!takesValue && equals != std::string::npos)
        return "option '" + full + "' takes no value";
    if (takesValue && equals == std::string::npos && at + 1 == words.size())
        return "option '" + full + "' needs a value";
    words[at] = full + (equals == std::string::npos ? "" : word.substr(equals));
    if (takesValue && equals == std::string::npos)
        ++at;
    return std::nullopt;
}

// A command line the parser cannot read (an unknown option, a missing value,
// a value given to a switch, a stray argument), or one with a bad value,
// fails whatever else it holds: the first mistake is told. Otherwise the
// first of --help, --version or --list-ports decides; a repeated option's
// last value counts.
StartupOptions StartupOptions::Parse(const std::vector<std::string>& arguments)
{
    StartupOptions options;
    std::vector<std::string> words = arguments;
    if (std::optional<std::string> problem = Expand(words)) {
        options.Fail(std::move(*problem));
        return options;
    }
    QCommandLineParser parser;
    AddOptions(parser);
    QStringList all {QStringLiteral("mmhook")};
    for (const std::string& word : words)
        all.append(FromBytes(word));
    // Expand has already refused whatever the parser would.
    if (!parser.parse(all) || !parser.positionalArguments().isEmpty()) {
        options.Fail("cannot read the options");
        return options;
    }
    std::map<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames())
        options.Take(ToBytes(name), ToBytes(parser.values(name).value(taken[name]++)));
    return options;
}

void StartupOptions::Take(const std::string& name, const std::string& value)
{
    given_.insert(name);
    if (name == "h" || name == "help")
        Answer(Action::ShowHelp);
    else if (name == "version")
        Answer(Action::ShowVersion);
    else if (name == "list-ports")
        Answer(Action::ListPorts);
    else if (name == "go")
        go = true;
    else if (name == "reconnect")
        reconnect = true;
    else if (name == "any-talker")
        anyTalker = true;
    else if (name == "no-window") {
        noWindow = go = true; // without a window nothing else could press "Go"
        given_.insert("go");
    } else
        TakeValue(name, value);
}

void StartupOptions::TakeValue(const std::string& name, const std::string& value)
{
    if (value.empty()) {
        Fail("option '--" + name + "' needs a value");
    } else if (name == "baud") {
        TakeBaud(value);
    } else if (name == "dir") {
        folder = value;
    } else if (name == "port") {
        TakePort(value);
    } else if (name == "settings") {
        settingsFile = value;
    } else if (name == "stale") {
        TakeStale(value);
    }
}

// A malformed network source (no port number, an unknown scheme) is a bad
// value like a bad speed; whether a device or server is there is for "Go".
void StartupOptions::TakePort(const std::string& value)
{
    std::string problem;
    if (PortAddress::Parse(value, &problem))
        port = value;
    else
        Fail("invalid --port: " + problem);
}

void StartupOptions::TakeBaud(const std::string& value)
{
    std::string problem;
    if (const std::optional<LineSpeed> parsed = LineSpeed::Parse(value, &problem))
        baud = *parsed;
    else
        Fail("invalid --baud: " + problem);
}

void StartupOptions::TakeStale(const std::string& value)
{
    int parsed = 0;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (status != std::errc() || end != value.data() + value.size() || parsed < 0 || parsed > Settings::kMaxStale)
        Fail("invalid --stale: '" + value + "' is not a number of seconds (a whole number from 0 to "
             + std::to_string(Settings::kMaxStale) + "; 0 turns it off)");
    else
        staleSeconds = parsed;
}

// The first answer asked for is given, unless a mistake comes anywhere.
void StartupOptions::Answer(Action answer)
{
    if (action == Action::Run)
        action = answer;
}

void StartupOptions::Fail(std::string message)
{
    if (action == Action::Fail)
        return;
    action = Action::Fail;
    error = std::move(message);
}

// The folder's bytes go through std::u8string: from a plain string,
// std::filesystem would read them in the system's code page on Windows,
// where they are UTF-8.
void StartupOptions::AnchorFolder()
{
    const std::filesystem::path given(std::u8string(folder.begin(), folder.end()));
    if (given.is_absolute())
        return;
    std::error_code error;
    std::filesystem::path anchored = std::filesystem::absolute(given.empty() ? "." : given, error).lexically_normal();
    if (error)
        return;
    if (!anchored.has_filename() && anchored.has_relative_path())
        anchored = anchored.parent_path(); // "/home/anna/." is "/home/anna", without the separator
    const std::u8string bytes = anchored.u8string();
    folder.assign(bytes.begin(), bytes.end());
}

std::string StartupOptions::Usage()
{
    return "Usage: mmhook [--port SOURCE] [--baud N|auto] [--dir DIR] [--go]\n"
           "              [--reconnect] [--stale SECONDS] [--any-talker] [--settings FILE]\n"
           "              [--no-window]\n"
           "       mmhook --list-ports | --help | --version\n"
           "\n"
           "Reads NMEA 0183 sentences from a GPS receiver and hands every line containing\n"
           "$GPRMC to a moving-map program: the line is written to mmfile.dat, then \"x\"\n"
           "to mmfile.flg, in the hand-off folder (--dir). \"Go\" opens the port; \"Stop\"\n"
           "or closing the window closes it and deletes mmfile.dat and mmfile.flg (any\n"
           "letter case) from the hand-off folder, and nothing else.\n"
           "\n"
           "Options:\n"
           "  --port SOURCE  where the sentences come from (default "
        + DevicePath::Default() + "):\n" + SystemHelp::SerialPortForm()
        + "                   gpsd://HOST[:PORT]  the NMEA of a running gpsd (port 2947 by\n"
          "                                       default); gpsd://localhost when gpsd\n"
          "                                       holds the receiver\n"
          "                   tcp://HOST:PORT     a TCP stream (phone apps, ser2net)\n"
          "                   udp://[HOST]:PORT   datagrams sent to this machine (boat\n"
          "                                       multiplexers, often port 10110)\n"
          "  --baud N       serial line speed, 8 data bits, no parity, 1 stop bit (default\n"
          "                 4800, the NMEA 0183 speed); ignored for network sources\n"
          "  --baud auto    find the receiver's speed: listen at 4800, 9600, 38400,\n"
          "                 115200, 19200 and 57600 baud in turn, 2.5 s each, until a\n"
          "                 sentence with a valid checksum comes, and stay at that speed;\n"
          "                 nothing else is handed off before then. The speed found is\n"
        + SystemHelp::StateFile()
        + "  --dir DIR      the hand-off folder, where mmfile.dat and mmfile.flg are\n"
          "                 written (default: the current folder); give the moving-map\n"
          "                 program the same folder, one that holds nothing else\n"
          "  --go           open the port at start, as if \"Go\" were pressed\n"
          "  --reconnect    keep the port open from \"Go\" until \"Stop\": wait for an\n"
          "                 unplugged receiver and reopen it by itself; network sources\n"
          "                 are retried after 1, 2, 4, 8 and then every 10 seconds\n"
          "  --stale SECONDS  when no fresh position (a hand-off that differs from the\n"
          "                 one before) came for this long, delete the hand-off files so\n"
          "                 the map shows no old position as current (error 8035); a\n"
          "                 serial device or udp:// stays open and hand-offs resume with\n"
          "                 the next fresh sentence, a gpsd:// or tcp:// connection is\n"
          "                 closed (and reconnected with --reconnect). Default 10; 0: off\n"
          "  --any-talker   also hand off RMC sentences from other talkers ($GNRMC,\n"
          "                 $GLRMC, $GARMC, $GBRMC...), rewritten to $GPRMC with the\n"
          "                 checksum recomputed, for multi-constellation receivers\n"
          "  --settings FILE  keep the settings in FILE instead of the usual file\n"
          "  --no-window    run without a window and without a display, as a service:\n"
          "                 opens the port at once (--go is implied) and writes every\n"
          "                 error and change of state to standard error, its only output;\n"
          "                 the first line names the settings file and what it gave\n"
          "  --list-ports   list the serial ports of this machine and exit\n"
          "  -h, --help     show this help and exit\n"
          "  --version      show the version and exit\n"
          "\n"
          "A long option may be shortened while it names only one (--rec for --reconnect).\n"
          "\n"
          "Settings: what the command line does not give comes from the settings file,\n"
        + SystemHelp::SettingsFile()
        + "reconnect=true, any-talker=true; options given here win for this run and are\n"
          "not saved. A missing file means the defaults above. Only a choice made in the\n"
          "window writes the file, and only the line of what was chosen.\n"
          "\n"
        + SystemHelp::Closing();
}
