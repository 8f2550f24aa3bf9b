/*
 * Generates the benchmark's synthetic GPS traffic. A seeded splitmix64 generator drives a
 * simulated receiver whose speed and course drift a little each second, and each sentence is
 * formatted from that state and wrapped with a checksum by nmea_sentence. Only rmc() advances the
 * clock and the track, so the GGA, VTG and GLL written after it carry the same time and position.
 * second() assembles one second in receiver order, and make_stream repeats it until the byte
 * budget would be exceeded, so a stream always ends on a complete RMC line.
 */
#include "bench/driver/nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

std::string nmea_sentence(std::string_view body)
{
    // The checksum is the XOR of every body byte; only its low eight bits are printed, as two
    // upper-case hex digits.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFFu);
    std::string s;
    // Six extra bytes: '$', '*', two hex digits and CR LF.
    s.reserve(body.size() + 6);
    s += '$';
    s += body;
    s += tail;
    return s;
}

// A seed of 0 is swapped for a fixed nonzero start, so seed 0 and that constant give the same
// sequence.
NmeaSource::NmeaSource(std::uint64_t seed, std::int64_t start_epoch)
    : state_(seed ? seed : 0x9E3779B97F4A7C15ull)
    , epoch_(start_epoch)
{
}

std::uint64_t NmeaSource::random()
{
    // splitmix64: tiny, fast, and the same sequence on every machine.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double NmeaSource::uniform(double lo, double hi)
{
    // The top 53 bits of a draw, scaled by 2^-53, give a fraction in [0, 1); with uniform(-3, 3) a
    // fraction of 0.25 yields -1.5.
    return lo + (hi - lo) * static_cast<double>(random() >> 11) * 0x1.0p-53;
}

namespace {

std::string coordinate(double value, int degree_digits, char pos, char neg)
{
    // Degrees and decimal minutes of the magnitude, with the sign carried by the hemisphere
    // letter: 48.1173 gives 48 degrees and 7.038 minutes, printed as 4807.0380,N.
    double a = std::fabs(value);
    int deg = static_cast<int>(a);
    double min = (a - deg) * 60.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d%07.4f,%c", degree_digits, deg, min, value < 0 ? neg : pos);
    return buf;
}

} // namespace

std::string NmeaSource::clock_text() const
{
    std::time_t t = static_cast<std::time_t>(epoch_);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void NmeaSource::advance()
{
    ++epoch_;
    // Adding 360 before fmod keeps the course in [0, 360) even when a step of up to -3 degrees
    // crosses zero.
    course_ = std::fmod(course_ + uniform(-3.0, 3.0) + 360.0, 360.0);
    speed_kn_ = std::clamp(speed_kn_ + uniform(-0.5, 0.5), 0.0, 60.0);
    // A knot is one nautical mile, one arc-minute of latitude, per hour; at the starting 22.4 kn
    // this is about 0.000104 degrees per step.
    double dist_deg = speed_kn_ / 3600.0 / 60.0; // one second at that speed
    double rad = course_ * std::numbers::pi / 180.0;
    lat_ += dist_deg * std::cos(rad);
    // A degree of longitude shrinks with cos(latitude), so the east-west step is widened to cover
    // the same distance.
    lon_ += dist_deg * std::sin(rad) / std::cos(lat_ * std::numbers::pi / 180.0);
}

std::string NmeaSource::rmc()
{
    // Advancing first means this sentence carries the new second; time and date both come from
    // epoch_, so they roll over together.
    advance();
    std::time_t t = static_cast<std::time_t>(epoch_);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[160];
    // tm_year % 100 gives the two-digit year of the date field.
    std::snprintf(buf, sizeof buf, "GPRMC,%s,A,%s,%s,%05.1f,%05.1f,%02d%02d%02d,003.1,W,A", clock_text().c_str(),
                  coordinate(lat_, 2, 'N', 'S').c_str(), coordinate(lon_, 3, 'E', 'W').c_str(), speed_kn_, course_,
                  tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    return nmea_sentence(buf);
}

std::string NmeaSource::gga() const
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "GPGGA,%s,%s,%s,1,08,0.9,545.4,M,46.9,M,,", clock_text().c_str(),
                  coordinate(lat_, 2, 'N', 'S').c_str(), coordinate(lon_, 3, 'E', 'W').c_str());
    return nmea_sentence(buf);
}

std::string NmeaSource::gsa() const
{
    return nmea_sentence("GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,1.8,1.0,1.5");
}

std::string NmeaSource::gsv(int index) const
{
    static const char* const parts[3] = {
        "GPGSV,3,1,11,04,15,270,41,05,37,049,44,09,62,174,47,12,06,292,33",
        "GPGSV,3,2,11,24,74,063,46,25,21,311,39,29,44,132,45,31,09,198,30",
        "GPGSV,3,3,11,02,03,111,00,13,06,010,00,17,01,338,00",
    };
    return nmea_sentence(parts[index % 3]);
}

std::string NmeaSource::vtg() const
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "GPVTG,%05.1f,T,%05.1f,M,%05.1f,N,%05.1f,K,A", course_,
                  std::fmod(course_ + 3.1, 360.0), speed_kn_, speed_kn_ * 1.852);
    return nmea_sentence(buf);
}

std::string NmeaSource::gll() const
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "GPGLL,%s,%s,%s,A,A", coordinate(lat_, 2, 'N', 'S').c_str(),
                  coordinate(lon_, 3, 'E', 'W').c_str(), clock_text().c_str());
    return nmea_sentence(buf);
}

std::string NmeaSource::other()
{
    switch (other_index_++ % 5) {
    case 0:
        return gga();
    case 1:
        return gsa();
    case 2:
        // Choosing a GSV part consumes a draw from the generator, so calls to other() shift all
        // later track values for the same seed.
        return gsv(static_cast<int>(random() % 3));
    case 3:
        return vtg();
    default:
        return gll();
    }
}

void NmeaSource::second(std::string& out, std::string* rmc_out)
{
    std::string r = rmc(); // the clock moves first, so the others carry the new time
    out += gga();
    out += gsa();
    out += gsv(0);
    out += gsv(1);
    out += gsv(2);
    out += vtg();
    out += gll();
    out += r;
    // Strips the CR LF, matching the form of Stream::last_rmc.
    if (rmc_out)
        *rmc_out = r.substr(0, r.size() - 2);
}

Stream make_stream(NmeaSource& source, std::size_t max_bytes)
{
    Stream s;
    s.bytes.reserve(max_bytes);
    std::string second, rmc;
    for (;;) {
        second.clear();
        source.second(second, &rmc);
        // A second that would overflow max_bytes ends the stream, so the bytes stay whole seconds
        // ending in RMC; a budget smaller than one second yields an empty stream with zero RMC
        // lines and an empty last_rmc.
        if (s.bytes.size() + second.size() > max_bytes)
            break;
        s.bytes += second;
        ++s.rmc_lines;
        s.last_rmc = rmc;
    }
    return s;
}
