/*
 * Makes checksummed NMEA sentences that carry a number. Rmc writes n into an RMC sentence, and
 * RmcNumber gets it back from a line, accepting only what Rmc would produce for that number. Other
 * gives one of four fixed kinds of sentence.
 */
#include "tools/kit/NumberedSentences.h"

#include "pipeline/NmeaChecksum.h"

#include <cstdio>

namespace {

unsigned long long Wide(std::uint64_t n)
{
    return static_cast<unsigned long long>(n);
}

} // namespace

// The report number rides in the time field and the date, so the sentence
// keeps NMEA's shape while every one differs from every other.
std::string NumberedSentences::Rmc(std::uint64_t n)
{
    char body[128];
    // Example: n = 1234567 gives time 234567.01, latitude 4807.567, longitude 01131.234 and date
    // 1234567. The date holds all of n and grows past six digits.
    std::snprintf(body, sizeof body, "GPRMC,%06llu.%02llu,A,4807.%03llu,N,01131.%03llu,E,022.4,084.4,%06llu,003.1,W",
                  Wide(n % 1000000), Wide(n / 1000000 % 100), Wide(n % 1000), Wide(n / 1000 % 1000), Wide(n));
    return NmeaChecksum::Frame(body);
}

std::int64_t NumberedSentences::RmcNumber(std::string_view line)
{
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        line.remove_suffix(2);
    // The date field, the tenth after the tag, carries the whole number.
    std::size_t at = 0;
    // After the ninth comma the scan stands on the date's first digit; fewer commas mean the line
    // cannot be such a sentence.
    for (int field = 0; field < 9; ++field) {
        at = line.find(',', at);
        if (at == std::string_view::npos)
            return -1;
        ++at;
    }
    std::uint64_t n = 0;
    std::size_t digits = 0;
    // At most 19 digits are read, so n cannot overflow 64 bits.
    while (at + digits < line.size() && line[at + digits] >= '0' && line[at + digits] <= '9' && digits < 19)
        n = n * 10 + static_cast<std::uint64_t>(line[at + digits++] - '0');
    // Rebuilding the sentence from n and comparing the whole line rejects torn, altered or
    // differently framed lines, not only a bad date.
    if (digits == 0 || Rmc(n) != line)
        return -1;
    return static_cast<std::int64_t>(n);
}

std::string NumberedSentences::Other(std::uint64_t n)
{
    char body[128];
    // n % 4 picks the kind. For GSV the message number n % 3 + 1 runs from 1 to 3, so n = 5 gives
    // message 3.
    switch (n % 4) {
    case 0:
        std::snprintf(body, sizeof body, "GPGGA,%06llu,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                      Wide(n % 1000000));
        break;
    case 1:
        std::snprintf(body, sizeof body, "GPGSV,3,%llu,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
                      Wide(n % 3 + 1));
        break;
    case 2:
        std::snprintf(body, sizeof body, "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
        break;
    default:
        std::snprintf(body, sizeof body, "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
        break;
    }
    return NmeaChecksum::Frame(body);
}
