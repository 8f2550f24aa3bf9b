#include "tools/samplegen/FixFormatter.h"

#include "pipeline/NmeaChecksum.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kKnotsPerMetreSecond = 3600.0 / 1852.0;
constexpr std::size_t kSatellitesPerGsv = 4;
constexpr std::size_t kGsaSlots = 12;

template <typename... Args> std::string Format(const char* pattern, Args... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// "ddmm.mmmm,N" or, with `degreeDigits` 3, "dddmm.mmmm,W".
std::string Angle(double degrees, int degreeDigits, char positive, char negative)
{
    const long long tenThousandths = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    const long long whole = tenThousandths / 600000;
    const long long minutes = (tenThousandths % 600000) / 10000;
    const long long fraction = tenThousandths % 10000;
    return Format("%0*lld%02lld.%04lld,%c", degreeDigits, whole, minutes, fraction, degrees < 0 ? negative : positive);
}

std::string TimeOfDay(std::chrono::sys_seconds time)
{
    const std::chrono::hh_mm_ss clock(time - std::chrono::floor<std::chrono::days>(time));
    return Format("%02d%02d%02d.00", static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
}

std::string Date(std::chrono::sys_seconds time)
{
    const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(time));
    return Format("%02u%02u%02d", static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                  static_cast<int>(day.year()) % 100);
}

// Course to a tenth of a degree, 0.0 to 359.9.
double Course(const Fix& fix)
{
    const double tenths = std::round(fix.course * 10.0);
    return std::fmod(std::fmod(tenths, 3600.0) + 3600.0, 3600.0) / 10.0;
}

std::string Position(const Fix& fix)
{
    return Angle(fix.position.latitude, 2, 'N', 'S') + "," + Angle(fix.position.longitude, 3, 'E', 'W');
}

int SatellitesUsed(const Fix& fix)
{
    int used = 0;
    for (const SatelliteView& satellite : fix.sky)
        used += satellite.usedInFix ? 1 : 0;
    return used;
}

std::string SatelliteFields(const SatelliteView& satellite)
{
    const std::string signal = satellite.snr ? Format("%02d", *satellite.snr) : "";
    return Format(",%02d,%02d,%03d,", satellite.prn, static_cast<int>(std::lround(satellite.elevation)),
                  static_cast<int>(std::lround(satellite.azimuth)) % 360)
        + signal;
}

} // namespace

std::vector<std::string> FixFormatter::Sentences(const Fix& fix)
{
    std::vector<std::string> all {Rmc(fix), Gga(fix), Gsa(fix)};
    for (std::string& sentence : Gsv(fix))
        all.push_back(std::move(sentence));
    return all;
}

std::string FixFormatter::Rmc(const Fix& fix)
{
    const double variation = std::fabs(fix.magneticVariation);
    return NmeaChecksum::Frame("GPRMC," + TimeOfDay(fix.time) + ",A," + Position(fix)
                               + Format(",%.1f,%.1f,", fix.speed * kKnotsPerMetreSecond, Course(fix)) + Date(fix.time)
                               + Format(",%.1f,%c,A", variation, fix.magneticVariation < 0 ? 'W' : 'E'));
}

std::string FixFormatter::Gga(const Fix& fix)
{
    return NmeaChecksum::Frame("GPGGA," + TimeOfDay(fix.time) + "," + Position(fix)
                               + Format(",1,%02d,%.1f,%.1f,M,%.1f,M,,", SatellitesUsed(fix), fix.dop.horizontal,
                                        fix.altitude, fix.geoidSeparation));
}

std::string FixFormatter::Gsa(const Fix& fix)
{
    std::string body = "GPGSA,A,3";
    std::size_t slots = 0;
    for (const SatelliteView& satellite : fix.sky) {
        if (satellite.usedInFix && slots < kGsaSlots) {
            body += Format(",%02d", satellite.prn);
            ++slots;
        }
    }
    for (; slots < kGsaSlots; ++slots)
        body += ',';
    body += Format(",%.1f,%.1f,%.1f", fix.dop.position, fix.dop.horizontal, fix.dop.vertical);
    return NmeaChecksum::Frame(body);
}

std::vector<std::string> FixFormatter::Gsv(const Fix& fix)
{
    const std::size_t total = (fix.sky.size() + kSatellitesPerGsv - 1) / kSatellitesPerGsv;
    std::vector<std::string> group;
    for (std::size_t part = 0; part < total; ++part) {
        std::string body = Format("GPGSV,%zu,%zu,%02zu", total, part + 1, fix.sky.size());
        for (std::size_t i = part * kSatellitesPerGsv; i < std::min(fix.sky.size(), (part + 1) * kSatellitesPerGsv);
             ++i)
            body += SatelliteFields(fix.sky[i]);
        group.push_back(NmeaChecksum::Frame(body));
    }
    return group;
}
