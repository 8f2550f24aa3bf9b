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

// The checksum field ends the sentence: a "*" in a field, even one followed
// by two hex digits, is a byte of that field, because more fields follow it.
//   $GNRMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*26
//   $GNRMC,123519*4A,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*2B
// both carry their field in "W*..", and their checksums hold.
// What follows the two digits without a "," is not the sentence's: noise,
// padding, or the next sentence where a line end was lost ("$" and "!" only
// ever start one, so the fields after them are that sentence's):
//   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A$GPGGA,1*4B
// The body, though, is every byte from the "$" to the field, a "$" too: a
// byte changed on the way may read "$", and its sentence must still fail:
//   $GPRMC,123519,A*07 sent, $GPRMC,12$519,A*07 received
// Each scan for a "," starts after the last one found, so a line is read once.
std::optional<std::size_t> NmeaChecksum::FieldAt(std::string_view line, std::size_t dollar)
{
    std::size_t from = dollar;
    for (std::size_t star = line.find('*', from); star != std::string_view::npos; star = line.find('*', from)) {
        from = star + 1;
        if (!Stated(line, star))
            continue;
        const std::size_t next = line.find_first_of(",$!", star + 3);
        if (next == std::string_view::npos || line[next] != ',')
            return star;
        from = next;
    }
    return std::nullopt;
}

// $GPRMC,000344.03,A,4808.9992,N,4,02.3*05 lost bytes on the way: its field
// is there and does not hold.
NmeaChecksum::Field NmeaChecksum::Check(std::string_view line, std::size_t dollar)
{
    const std::optional<std::size_t> star = FieldAt(line, dollar);
    if (!star)
        return Field::Absent;
    return Stated(line, *star) == Of(line.substr(dollar + 1, *star - dollar - 1)) ? Field::Holds : Field::Wrong;
}
