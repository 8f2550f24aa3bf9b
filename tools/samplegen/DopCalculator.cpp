/*
 * Computes PDOP, HDOP and VDOP from satellite directions by least-squares geometry. It sums a 4×4
 * normal matrix over the satellites used, inverts it, and takes square roots of sums of its
 * diagonal. Satellites not marked usedInFix add nothing. Fewer than four used satellites, or a
 * geometry whose matrix cannot be inverted, throws std::invalid_argument.
 */
#include "tools/samplegen/DopCalculator.h"

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace {

using Matrix4 = std::array<std::array<double, 4>, 4>;

// The normal matrix GᵀG, where each row of G is the unit vector from the
// receiver towards a satellite (east, north, up) followed by 1 for the clock.
Matrix4 normalMatrix(const std::vector<SatelliteView>& sky)
{
    Matrix4 normal {};
    int used = 0;
    for (const SatelliteView& satellite : sky) {
        if (!satellite.usedInFix)
            continue;
        ++used;
        // Degrees to radians. East takes sin(azimuth) because azimuth runs clockwise from north:
        // azimuth 90 at elevation 0 gives the row (1, 0, 0, 1).
        const double el = satellite.elevation * std::numbers::pi / 180.0;
        const double az = satellite.azimuth * std::numbers::pi / 180.0;
        const std::array<double, 4> row {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el), 1.0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                normal[i][j] += row[i] * row[j];
    }
    // Four unknowns (east, north, up and the clock) need at least four rows.
    if (used < 4)
        throw std::invalid_argument("a fix needs at least four satellites");
    return normal;
}

// Gauss-Jordan inverse with partial pivoting.
Matrix4 inverse(Matrix4 a)
{
    Matrix4 result {};
    for (int i = 0; i < 4; ++i)
        result[i][i] = 1.0;
    for (int column = 0; column < 4; ++column) {
        // Partial pivoting swaps in the row with the largest entry in this column, which keeps
        // rounding errors small.
        int pivot = column;
        for (int row = column + 1; row < 4; ++row)
            if (std::fabs(a[row][column]) > std::fabs(a[pivot][column]))
                pivot = row;
        // If every satellite lies in the same direction, the matrix has rank one and some column
        // finds no usable pivot here.
        if (std::fabs(a[pivot][column]) < 1e-12)
            throw std::invalid_argument("satellite geometry gives no fix");
        std::swap(a[column], a[pivot]);
        std::swap(result[column], result[pivot]);
        const double scale = a[column][column];
        for (int j = 0; j < 4; ++j) {
            a[column][j] /= scale;
            result[column][j] /= scale;
        }
        for (int row = 0; row < 4; ++row) {
            if (row == column)
                continue;
            const double factor = a[row][column];
            for (int j = 0; j < 4; ++j) {
                a[row][j] -= factor * a[column][j];
                result[row][j] -= factor * result[column][j];
            }
        }
    }
    return result;
}

} // namespace

Dop DopCalculator::compute(const std::vector<SatelliteView>& sky)
{
    const Matrix4 q = inverse(normalMatrix(sky));
    // The diagonal of the inverse holds the east, north and up variances. q[3][3], the clock term,
    // is left out, so no time DOP is returned.
    return {std::sqrt(q[0][0] + q[1][1] + q[2][2]), std::sqrt(q[0][0] + q[1][1]), std::sqrt(q[2][2])};
}
