/*
 * Turns one Fix into the NMEA sentences a receiver emits for it: RMC, GGA, GSA, then as many GSV
 * sentences as the sky needs. Each body is built as text and framed by NmeaChecksum::Frame. Small
 * helpers format angles, time of day and date. The satellites used are counted and listed from the
 * same sky vector that GSV reports in full.
 */
#include "tools/samplegen/FixFormatter.h"

#include "pipeline/NmeaChecksum.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double knotsPerMetreSecond = 3600.0 / 1852.0;
constexpr std::size_t satellitesPerGsv = 4;
constexpr std::size_t gsaSlots = 12;

template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// "ddmm.mmmm,N" or, with `degreeDigits` 3, "dddmm.mmmm,W".
std::string angle(double degrees, int degreeDigits, char positive, char negative)
{
    // Rounds once to ten-thousandths of a minute, so a carry is never lost. 12.5° becomes 7500000,
    // then 12, 30 and 0, giving "1230.0000".
    const long long tenThousandths = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    const long long whole = tenThousandths / 600000;
    const long long minutes = (tenThousandths % 600000) / 10000;
    const long long fraction = tenThousandths % 10000;
    // %0*lld takes its width from degreeDigits, zero-padding latitude to two digits and longitude
    // to three.
    return format("%0*lld%02lld.%04lld,%c", degreeDigits, whole, minutes, fraction, degrees < 0 ? negative : positive);
}

std::string timeOfDay(std::chrono::sys_seconds time)
{
    // Splits the time since UTC midnight into fields. The hundredths are always ".00" because the
    // input is in whole seconds.
    const std::chrono::hh_mm_ss clock(time - std::chrono::floor<std::chrono::days>(time));
    return format("%02d%02d%02d.00", static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
}

std::string date(std::chrono::sys_seconds time)
{
    const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(time));
    // DDMMYY, with the year taken modulo 100.
    return format("%02u%02u%02d", static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                  static_cast<int>(day.year()) % 100);
}

// Course to a tenth of a degree, 0.0 to 359.9.
double course(const Fix& fix)
{
    const double tenths = std::round(fix.course * 10.0);
    // Two fmods map any sign into range. −90 becomes −900 tenths, then 2700, giving 270.0. 359.96
    // rounds to 3600 and wraps to 0.0.
    return std::fmod(std::fmod(tenths, 3600.0) + 3600.0, 3600.0) / 10.0;
}

std::string position(const Fix& fix)
{
    return angle(fix.position.latitude, 2, 'N', 'S') + "," + angle(fix.position.longitude, 3, 'E', 'W');
}

int satellitesUsed(const Fix& fix)
{
    int used = 0;
    for (const SatelliteView& satellite : fix.sky)
        used += satellite.usedInFix ? 1 : 0;
    return used;
}

std::string satelliteFields(const SatelliteView& satellite)
{
    // A satellite without SNR gets an empty last field.
    const std::string signal = satellite.snr ? format("%02d", *satellite.snr) : "";
    // The azimuth is rounded, then wrapped, so 359.6 becomes 360 and prints as 000.
    return format(",%02d,%02d,%03d,", satellite.prn, static_cast<int>(std::lround(satellite.elevation)),
                  static_cast<int>(std::lround(satellite.azimuth)) % 360)
        + signal;
}

} // namespace

std::vector<std::string> FixFormatter::sentences(const Fix& fix)
{
    // The order is fixed: RMC, GGA, GSA, then the GSV group.
    std::vector<std::string> all {rmc(fix), gga(fix), gsa(fix)};
    for (std::string& sentence : gsv(fix))
        all.push_back(std::move(sentence));
    return all;
}

std::string FixFormatter::rmc(const Fix& fix)
{
    // The magnitude is printed with an E or W letter; zero variation counts as E.
    const double variation = std::fabs(fix.magneticVariation);
    return NmeaChecksum::Frame("GPRMC," + timeOfDay(fix.time) + ",A," + position(fix)
                               + format(",%.1f,%.1f,", fix.speed * knotsPerMetreSecond, course(fix)) + date(fix.time)
                               + format(",%.1f,%c,A", variation, fix.magneticVariation < 0 ? 'W' : 'E'));
}

std::string FixFormatter::gga(const Fix& fix)
{
    // Fix quality 1 and satellites used, then HDOP, altitude and geoid separation in metres. The
    // two differential fields stay empty.
    return NmeaChecksum::Frame("GPGGA," + timeOfDay(fix.time) + "," + position(fix)
                               + format(",1,%02d,%.1f,%.1f,M,%.1f,M,,", satellitesUsed(fix), fix.dop.horizontal,
                                        fix.altitude, fix.geoidSeparation));
}

std::string FixFormatter::gsa(const Fix& fix)
{
    // A for automatic mode and 3 for a 3D fix.
    std::string body = "GPGSA,A,3";
    std::size_t slots = 0;
    for (const SatelliteView& satellite : fix.sky) {
        // At most 12 used satellites are listed and any more are left out. Empty slots are padded
        // below so the field count stays fixed.
        if (satellite.usedInFix && slots < gsaSlots) {
            body += format(",%02d", satellite.prn);
            ++slots;
        }
    }
    for (; slots < gsaSlots; ++slots)
        body += ',';
    body += format(",%.1f,%.1f,%.1f", fix.dop.position, fix.dop.horizontal, fix.dop.vertical);
    return NmeaChecksum::Frame(body);
}

std::vector<std::string> FixFormatter::gsv(const Fix& fix)
{
    // Ceiling division: 9 satellites give 3 sentences holding 4, 4 and 1.
    const std::size_t total = (fix.sky.size() + satellitesPerGsv - 1) / satellitesPerGsv;
    std::vector<std::string> group;
    for (std::size_t part = 0; part < total; ++part) {
        // Each sentence carries the group size, its own 1-based index and the total in view.
        std::string body = format("GPGSV,%zu,%zu,%02zu", total, part + 1, fix.sky.size());
        for (std::size_t i = part * satellitesPerGsv; i < std::min(fix.sky.size(), (part + 1) * satellitesPerGsv); ++i)
            body += satelliteFields(fix.sky[i]);
        group.push_back(NmeaChecksum::Frame(body));
    }
    return group;
}
