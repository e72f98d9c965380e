// units.hpp - what physical quantity a unit name measures, and how a
// response per one unit becomes a response per another (units.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace resp {

enum class UnitKind { Other = 0, Displacement = 1, Velocity = 2, Acceleration = 3, Pressure = 4, Strain = 5 };

struct UnitInfo {
    UnitKind kind = UnitKind::Other;
    // Metres (or pascals) per one of the unit: 1e-9 for NM/S.  A response
    // per unit is a response per SI unit times this.
    double si = 1.0;
};

// The kind of a unit as files write it ("M/S", "nm/s**2", "m/s/s",
// "M/S - Velocity in Meters Per Second", "Pa", "M/M"); Other when it is no
// displacement, velocity, acceleration, pressure or strain.
UnitInfo classify_unit(std::string_view name);

const char *unit_kind_name(UnitKind k);

// The angular frequency (rad/s) of f Hz, formed as every caller of the
// evaluator forms it, so that the same f gives the same bits everywhere.
constexpr double angular_frequency(double hz) { return (hz * 2.0) * 3.141592653589793; }

// A response per one input unit as a response per one SI unit of another
// quantity: times (i omega)^power, then over scale.
struct UnitConversion {
    int power = 0;
    double scale = 1.0;
};

// How a response whose input is `from` becomes one per metre, metre per
// second or metre per second squared (to Displacement, Velocity,
// Acceleration: from any of the three, power the order of `from` less that
// of `to`, displacement 0, velocity 1, acceleration 2), or per pascal or per
// strain (to Pressure or Strain: from the same quantity only, power 0).  to
// Other asks for the response per the input unit as it is ({0, 1}).  False
// when `from` does not convert to `to`.
bool unit_conversion(const UnitInfo &from, UnitKind to, UnitConversion &conversion);

// Applies a conversion in place to n values at the angular frequencies
// omega.  Times i omega maps (re, im) to (-omega im, omega re); over i omega
// to (im / omega, -re / omega), and at omega 0 to 0 + 0i, as the field's
// evaluators give it.
void convert_units(const UnitConversion &c, const double *omega, std::size_t n, double *re, double *im);

} // namespace resp
