/*
 * Generates repeatable NMEA traffic from a splitmix64 generator and a simulated vehicle. Advance
 * moves the clock one second and random-walks the course, speed and position. Each sentence
 * builder formats that shared state, but only Rmc advances it, so Second calls Rmc first and
 * appends its result last. MakeStream packs whole seconds up to a byte limit, and Other cycles
 * through the non-RMC builders.
 */
#include "tools/kit/ReceiverTraffic.h"

#include "pipeline/NmeaChecksum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

namespace {

// "$" + body + "*" + checksum + CR LF.
std::string Line(const char* body)
{
    return NmeaChecksum::Frame(body) + "\r\n";
}

// Formats degrees and decimal minutes followed by a hemisphere letter. For example, 48.1173 with 2
// degree digits gives 48 degrees and 7.038 minutes, written as "4807.0380,N". With 3 digits,
// 11.5167 becomes "01131.0020,E".
std::string Coordinate(double value, int degreeDigits, char positive, char negative)
{
    const double magnitude = std::fabs(value);
    const int degrees = static_cast<int>(magnitude);
    const double minutes = (magnitude - degrees) * 60.0;
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f,%c", degreeDigits, degrees, minutes, value < 0 ? negative : positive);
    return text;
}

std::tm UtcOf(std::int64_t epoch)
{
    const std::time_t time = static_cast<std::time_t>(epoch);
    std::tm parts {};
    ::gmtime_r(&time, &parts);
    return parts;
}

} // namespace

// A seed of 0 is replaced by a fixed nonzero start, so each seed still yields one fixed sequence.
ReceiverTraffic::ReceiverTraffic(std::uint64_t seed, std::int64_t startEpoch)
    : state_(seed ? seed : 0x9E3779B97F4A7C15ULL)
    , epoch_(startEpoch)
{
}

std::uint64_t ReceiverTraffic::Random()
{
    // splitmix64: tiny, fast, and the same sequence on every machine.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double ReceiverTraffic::Uniform(double low, double high)
{
    // The top 53 bits scaled by 2^-53 fill a double's mantissa exactly, giving values in [0, 1)
    // before the range is applied.
    return low + (high - low) * static_cast<double>(Random() >> 11) * 0x1.0p-53;
}

std::string ReceiverTraffic::ClockText() const
{
    const std::tm parts = UtcOf(epoch_);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.00", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

void ReceiverTraffic::Advance()
{
    ++epoch_;
    // Adding 360 before fmod keeps the course non-negative. A course of 1.0 turned by -2.5 becomes
    // 358.5.
    course_ = std::fmod(course_ + Uniform(-3.0, 3.0) + 360.0, 360.0);
    speedKnots_ = std::clamp(speedKnots_ + Uniform(-0.5, 0.5), 0.0, 60.0);
    // A knot is one nautical mile, or one arc-minute of latitude, per hour. So 22.4 kn moves 22.4
    // / 216000, about 0.000104 degrees, each second.
    const double distanceDegrees = speedKnots_ / 3600.0 / 60.0; // one second at that speed
    const double radians = course_ * std::numbers::pi / 180.0;
    latitude_ += distanceDegrees * std::cos(radians);
    // Dividing by the cosine of the updated latitude widens the longitude step as meridians
    // converge.
    longitude_ += distanceDegrees * std::sin(radians) / std::cos(latitude_ * std::numbers::pi / 180.0);
}

std::string ReceiverTraffic::Rmc()
{
    Advance();
    const std::tm parts = UtcOf(epoch_);
    char body[160];
    // The date field is ddmmyy. tm_mon counts from 0 and tm_year from 1900, hence the +1 and the %
    // 100.
    std::snprintf(body, sizeof body, "GPRMC,%s,A,%s,%s,%05.1f,%05.1f,%02d%02d%02d,003.1,W,A", ClockText().c_str(),
                  Coordinate(latitude_, 2, 'N', 'S').c_str(), Coordinate(longitude_, 3, 'E', 'W').c_str(), speedKnots_,
                  course_, parts.tm_mday, parts.tm_mon + 1, parts.tm_year % 100);
    return Line(body);
}

std::string ReceiverTraffic::Gga() const
{
    char body[160];
    std::snprintf(body, sizeof body, "GPGGA,%s,%s,%s,1,08,0.9,545.4,M,46.9,M,,", ClockText().c_str(),
                  Coordinate(latitude_, 2, 'N', 'S').c_str(), Coordinate(longitude_, 3, 'E', 'W').c_str());
    return Line(body);
}

std::string ReceiverTraffic::Gsa() const
{
    return Line("GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,1.8,1.0,1.5");
}

std::string ReceiverTraffic::Gsv(int index) const
{
    static const char* const kParts[3] = {
        "GPGSV,3,1,11,04,15,270,41,05,37,049,44,09,62,174,47,12,06,292,33",
        "GPGSV,3,2,11,24,74,063,46,25,21,311,39,29,44,132,45,31,09,198,30",
        "GPGSV,3,3,11,02,03,111,00,13,06,010,00,17,01,338,00",
    };
    return Line(kParts[index % 3]);
}

std::string ReceiverTraffic::Vtg() const
{
    char body[96];
    std::snprintf(body, sizeof body, "GPVTG,%05.1f,T,%05.1f,M,%05.1f,N,%05.1f,K,A", course_,
                  std::fmod(course_ + 3.1, 360.0), speedKnots_, speedKnots_ * 1.852);
    return Line(body);
}

std::string ReceiverTraffic::Gll() const
{
    char body[128];
    std::snprintf(body, sizeof body, "GPGLL,%s,%s,%s,A,A", Coordinate(latitude_, 2, 'N', 'S').c_str(),
                  Coordinate(longitude_, 3, 'E', 'W').c_str(), ClockText().c_str());
    return Line(body);
}

std::string ReceiverTraffic::Other()
{
    // The GSV branch draws from the generator, so calling Other also changes the track that later
    // Rmc calls produce.
    switch (otherIndex_++ % 5) {
    case 0:
        return Gga();
    case 1:
        return Gsa();
    case 2:
        return Gsv(static_cast<int>(Random() % 3));
    case 3:
        return Vtg();
    default:
        return Gll();
    }
}

void ReceiverTraffic::Second(std::string& out, std::string* rmcOut)
{
    const std::string rmc = Rmc(); // the clock moves first, so the others carry the new time
    out += Gga();
    out += Gsa();
    out += Gsv(0);
    out += Gsv(1);
    out += Gsv(2);
    out += Vtg();
    out += Gll();
    // Putting the RMC last makes every second, and so every Stream, end on an RMC.
    out += rmc;
    if (rmcOut)
        *rmcOut = rmc.substr(0, rmc.size() - 2);
}

ReceiverTraffic::Stream ReceiverTraffic::MakeStream(std::size_t maxBytes)
{
    Stream stream;
    stream.bytes.reserve(maxBytes);
    std::string second;
    std::string rmc;
    for (;;) {
        second.clear();
        Second(second, &rmc);
        // The second that would overflow the limit is generated but discarded. A limit smaller
        // than one second gives empty bytes, rmcLines of 0 and an empty lastRmc.
        if (stream.bytes.size() + second.size() > maxBytes)
            break;
        stream.bytes += second;
        ++stream.rmcLines;
        stream.lastRmc = rmc;
    }
    return stream;
}
