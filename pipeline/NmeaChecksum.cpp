#include "pipeline/NmeaChecksum.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

unsigned char NmeaChecksum::Of(std::string_view body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return sum;
}

std::string NmeaChecksum::Hex(unsigned char sum)
{
    return {kHexDigits[sum >> 4], kHexDigits[sum & 0x0F]};
}

std::string NmeaChecksum::Frame(std::string_view body)
{
    std::string sentence;
    sentence.reserve(body.size() + 4);
    sentence += '$';
    sentence += body;
    sentence += '*';
    sentence += Hex(Of(body));
    return sentence;
}

std::optional<unsigned char> NmeaChecksum::Stated(std::string_view line, std::size_t star)
{
    if (star >= line.size() || line.size() - star < 3)
        return std::nullopt;
    const int high = HexValue(line[star + 1]);
    const int low = HexValue(line[star + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

bool NmeaChecksum::IsValid(std::string_view sentence)
{
    if (sentence.size() < 4 || sentence.front() != '$')
        return false;
    const std::size_t star = sentence.size() - 3;
    if (sentence[star] != '*')
        return false;
    const std::optional<unsigned char> stated = Stated(sentence, star);
    return stated && *stated == Of(sentence.substr(1, star - 1));
}

// $GPRMC,000344.03,A,4808.9992,N,4,02.3*05 lost bytes on the way: its field
// is there and does not hold.
NmeaChecksum::Field NmeaChecksum::Check(std::string_view line, std::size_t dollar)
{
    for (std::size_t star = line.find('*', dollar); star != std::string_view::npos; star = line.find('*', star + 1)) {
        const std::optional<unsigned char> stated = Stated(line, star);
        if (!stated)
            continue;
        return *stated == Of(line.substr(dollar + 1, star - dollar - 1)) ? Field::Holds : Field::Wrong;
    }
    return Field::Absent;
}
