// units.cpp - unit names to physical quantities.
//
// Files spell units every way: case, plurals, "SEC" for "S", "**2", "^2",
// "/S/S" and "/(S**2)" for a square.  A name is normalized (upper case,
// commentary after " - " dropped, spaces removed) and split at its first
// '/' into a length and a time part.
#include <string>

#include "base/base.hpp"
#include "channel/units.hpp"

namespace resp {
namespace {

// Metres per one of a length unit, or 0 when it is none.
double length_si(const std::string &u) {
    if (u == "M" || u == "METER" || u == "METRE") return 1.0;
    if (u == "NM" || u == "NANOMETER" || u == "NANOMETRE") return 1e-9;
    if (u == "UM" || u == "MICROMETER" || u == "MICRON") return 1e-6;
    if (u == "MM" || u == "MILLIMETER") return 1e-3;
    if (u == "CM" || u == "CENTIMETER") return 1e-2;
    return 0.0;
}

// The power of seconds a time part divides by: "S" 1, "S**2" 2; 0 when it
// is no time.
int time_power(const std::string &t) {
    if (t == "S" || t == "SEC" || t == "SECOND") return 1;
    if (t == "S**2" || t == "S^2" || t == "S2" || t == "(S**2)" || t == "(S^2)" || t == "S/S" || t == "SEC**2" ||
        t == "SEC/SEC" || t == "SEC^2" || t == "S*S")
        return 2;
    return 0;
}

} // namespace

UnitInfo classify_unit(std::string_view name) {
    std::string u;
    for (char c : normalize_unit(name))
        if (c != ' ') u.push_back(c);
    if (u.size() > 3 && u.back() == 'S' && length_si(u.substr(0, u.size() - 1)) > 0) u.pop_back();  // METERS
    UnitInfo r;
    if (u == "PA" || u == "PASCAL") return {UnitKind::Pressure, 1.0};
    if (u == "HPA" || u == "MBAR") return {UnitKind::Pressure, 100.0};
    if (u == "KPA") return {UnitKind::Pressure, 1e3};
    if (u == "STRAIN" || u == "M/M" || u == "NM/NM") return {UnitKind::Strain, 1.0};
    const auto slash = u.find('/');
    const double len = length_si(u.substr(0, slash));
    if (len == 0) return r;
    if (slash == std::string::npos) return {UnitKind::Displacement, len};
    switch (time_power(u.substr(slash + 1))) {
    case 1: return {UnitKind::Velocity, len};
    case 2: return {UnitKind::Acceleration, len};
    default: return r;
    }
}

const char *unit_kind_name(UnitKind k) {
    switch (k) {
    case UnitKind::Displacement: return "displacement";
    case UnitKind::Velocity: return "velocity";
    case UnitKind::Acceleration: return "acceleration";
    case UnitKind::Pressure: return "pressure";
    case UnitKind::Strain: return "strain";
    case UnitKind::Other: break;
    }
    return "other";
}

} // namespace resp
