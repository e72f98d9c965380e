// units.hpp - what physical quantity a unit name measures (units.cpp).
#pragma once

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

} // namespace resp
