// Arbitrary bytes through line assembly and the hand-off into a temporary
// folder, checked against a plain model of the rules after every hand-off:
// only a whole line that contains "$GPRMC" is handed off (with --any-talker
// also one with "$" + two letters or digits + "RMC", which then reads
// "$GPRMC"), unless that sentence carries a checksum that fails (a "*" and
// two hex digits after which no "," comes before the line ends or another
// "$" or "!" starts; the first such), written
// whole with CR LF and followed by the flag; a line longer
// than the buffer's capacity is dropped whole; the line buffer never holds
// more than its capacity; no temporary file is ever left behind.
#include "pipeline/LineAssembler.h"
#include "pipeline/LineBuffer.h"
#include "pipeline/Module3.h"
#include "pipeline/ReceiveSource.h"
#include "pipeline/SentenceDisplay.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Lines of the buffer's capacity and more take far more bytes than a fuzzer
// input usually has; the escape "\xFF\xFE" lo hi b stands for
// (lo + 256 * hi) % 20480 * 4 copies of b, enough to pass the capacity in one
// go. The whole stream is held to three times the capacity, so that each run
// stays quick.
constexpr std::string_view kStretch = "\xFF\xFE";
constexpr std::size_t kStretchUnits = 20480;
// An input that starts with this runs the pipeline with any talker accepted.
constexpr std::string_view kAnyTalker = "\xFF\xFD";
constexpr std::size_t kStreamLimit = 3 * LineBuffer::kCapacity;

std::string folder;

[[noreturn]] void Violated(const char* rule, std::string_view detail = {})
{
    std::fprintf(stderr, "invariant violated: %s\n%.*s\n", rule,
                 static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
    std::abort();
}

std::string Read(const std::string& name)
{
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return in ? content.str() : std::string("<unreadable>");
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string Expand(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string stream;
    for (std::size_t at = 0; at < input.size() && stream.size() < kStreamLimit;) {
        if (input.substr(at, 2) == kStretch && at + 5 <= input.size()) {
            const std::size_t units
                = static_cast<std::uint8_t>(input[at + 2]) + 256u * static_cast<std::uint8_t>(input[at + 3]);
            const std::size_t count = units % kStretchUnits * 4;
            stream.append(std::min(count, kStreamLimit - stream.size()), input[at + 4]);
            at += 5;
        } else {
            stream.push_back(input[at++]);
        }
    }
    return stream;
}

bool IsTalkerCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where "$" + two letters or digits + "RMC" first starts in `line`.
std::size_t AnyRmc(std::string_view line)
{
    for (std::size_t at = 0; at + 6 <= line.size(); ++at) {
        if (line[at] == '$' && IsTalkerCharacter(line[at + 1]) && IsTalkerCharacter(line[at + 2])
            && line.substr(at + 3, 3) == "RMC")
            return at;
    }
    return std::string_view::npos;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// True if a "," comes after `from` before the line ends or another sentence
// starts: the sentence has more fields there.
bool FieldFollows(std::string_view line, std::size_t from)
{
    for (std::size_t i = from; i < line.size() && line[i] != '$' && line[i] != '!'; ++i) {
        if (line[i] == ',')
            return true;
    }
    return false;
}

// Where the checksum field of the sentence starting at `dollar` is: the
// first "*" with two hex digits after which no field follows. A "*" in a
// field is a byte of that field.
std::size_t ChecksumStar(std::string_view line, std::size_t dollar)
{
    for (std::size_t star = dollar + 1; star + 3 <= line.size(); ++star) {
        if (line[star] == '*' && Hex(line[star + 1]) >= 0 && Hex(line[star + 2]) >= 0 && !FieldFollows(line, star + 3))
            return star;
    }
    return std::string_view::npos;
}

// True if the sentence at `dollar` has a checksum field and its digits are
// the XOR of the bytes between that "$" and its "*".
bool ChecksumHolds(std::string_view line, std::size_t dollar)
{
    const std::size_t star = ChecksumStar(line, dollar);
    if (star == std::string_view::npos)
        return false;
    unsigned sum = 0;
    for (std::size_t i = dollar + 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    return sum == static_cast<unsigned>(Hex(line[star + 1]) * 16 + Hex(line[star + 2]));
}

// True if the sentence at `dollar` has a checksum field that does not hold:
// bytes were lost, and the line is not handed off.
bool ChecksumFails(std::string_view line, std::size_t dollar)
{
    return ChecksumStar(line, dollar) != std::string_view::npos && !ChecksumHolds(line, dollar);
}

// The rules written out plainly: the lines a correct pipeline hands off.
std::vector<std::string> ExpectedLines(std::string_view stream, bool anyTalker, std::string& tail)
{
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        if (stream[at] != '\r' && stream[at] != '\n')
            continue;
        const std::string_view line = stream.substr(start, at - start);
        // The sentence judged is the first "$GPRMC", else (any talker) the first RMC.
        std::size_t dollar = line.find("$GPRMC");
        if (dollar == std::string_view::npos && anyTalker)
            dollar = AnyRmc(line);
        if (line.size() <= LineBuffer::kCapacity && dollar != std::string_view::npos && !ChecksumFails(line, dollar))
            expected.emplace_back(line);
        start = at + 1;
    }
    tail = stream.substr(start);
    return expected;
}

// A line with "$GPRMC" goes out as it came. Another talker's goes out with
// only the talker made "GP" and, if it had a right checksum, a right one in
// the same field.
bool IsHandOffOf(std::string_view sentence, std::string_view line)
{
    if (line.find("$GPRMC") != std::string_view::npos)
        return sentence == line;
    const std::size_t dollar = AnyRmc(line);
    if (dollar == std::string_view::npos || sentence.size() != line.size()
        || sentence.substr(dollar, 6) != std::string_view("$GPRMC"))
        return false;
    const std::size_t star = ChecksumStar(line, dollar);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool talker = i == dollar + 1 || i == dollar + 2;
        const bool checksum = star != std::string_view::npos && (i == star + 1 || i == star + 2);
        if (!talker && !checksum && sentence[i] != line[i])
            return false;
    }
    return !ChecksumHolds(line, dollar) || (ChecksumHolds(sentence, dollar) && ChecksumStar(sentence, dollar) == star);
}

// Receives in chunks of 1 to 8 characters, so reads of more than one
// character go through the same rules.
class ChunkedSource : public ReceiveSource {
public:
    explicit ChunkedSource(std::string_view stream)
        : stream_(stream)
    {
    }
    std::int16_t CommEvent() const override { return kEventReceive; }
    std::int16_t InBufferCount() const override
    {
        return static_cast<std::int16_t>(std::min<std::size_t>(stream_.size() - at_, 32767));
    }
    std::string_view Input() override
    {
        const std::size_t count = std::min<std::size_t>(1 + calls_++ % 8, stream_.size() - at_);
        const std::string_view taken = stream_.substr(at_, count);
        at_ += count;
        return taken;
    }
    bool Done() const { return at_ == stream_.size(); }

private:
    std::string_view stream_;
    std::size_t at_ = 0;
    std::size_t calls_ = 0;
};

class CheckingDisplay : public SentenceDisplay {
public:
    explicit CheckingDisplay(const std::vector<std::string>& expected)
        : expected_(expected)
    {
    }
    // Called after each hand-off: the files must hold exactly this sentence.
    void ShowSentence(std::string_view sentence) override
    {
        if (shown_ >= expected_.size() || !IsHandOffOf(sentence, expected_[shown_]))
            Violated("a hand-off that the rules do not allow", sentence);
        if (sentence.find("$GPRMC") == std::string_view::npos)
            Violated("a hand-off without \"$GPRMC\"", sentence);
        ++shown_;
        if (Read("mmfile.dat") != std::string(sentence) + "\r\n")
            Violated("mmfile.dat is not the sentence and CR LF", sentence);
        if (Read("mmfile.flg") != "x\r\n")
            Violated("mmfile.flg is not x CR LF");
    }
    std::size_t Shown() const { return shown_; }

private:
    const std::vector<std::string>& expected_;
    std::size_t shown_ = 0;
};

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mmhook-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        Violated("cannot create a temporary folder");
    folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool anyTalker = size >= 2 && std::string_view(reinterpret_cast<const char*>(data), 2) == kAnyTalker;
    if (anyTalker) {
        data += 2;
        size -= 2;
    }
    const std::string stream = Expand(data, size);
    std::string tail;
    const std::vector<std::string> expected = ExpectedLines(stream, anyTalker, tail);

    CheckingDisplay display(expected);
    Module3 pipeline(folder, &display);
    pipeline.SetAcceptAnyTalker(anyTalker);
    LineAssembler assembler(pipeline);
    ChunkedSource source(stream);
    while (!source.Done()) {
        assembler.OnComm(source);
        if (pipeline.Line().Text().size() > LineBuffer::kCapacity)
            Violated("the line buffer grew past its capacity");
    }

    if (display.Shown() != expected.size())
        Violated("a line with the tag was not handed off");
    const bool overflowed = tail.size() > LineBuffer::kCapacity;
    if (pipeline.Line().Overflowed() != overflowed || pipeline.Line().Text() != (overflowed ? "" : tail))
        Violated("the line in progress is not what arrived since the last line end");
    for (const std::string& name : Names()) {
        if (name != "mmfile.dat" && name != "mmfile.flg")
            Violated("a file other than the two hand-off files was left", name);
    }
    if (pipeline.Files().RemoveAll() != HandoffFiles::Removal::Removed || !Names().empty())
        Violated("the hand-off files could not all be removed");
    return 0;
}
