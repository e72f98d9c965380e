// units.cpp - unit names to physical quantities, and responses from one
// unit to another.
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

struct Named {
    const char *name;
    double si;
};

// SI units per one of the unit `u` names in `table` (a plural of a name
// longer than two letters too: METERS, MICRONS), or 0 when it names none.
template <std::size_t N> double lookup(const Named (&table)[N], const std::string &u) {
    for (const Named &t : table)
        if (u == t.name) return t.si;
    if (u.size() > 3 && u.back() == 'S') {
        const std::string one = u.substr(0, u.size() - 1);
        for (const Named &t : table)
            if (one == t.name && one.size() > 2) return t.si;
    }
    return 0.0;
}

// Metres per one of a length unit.
constexpr Named kLengths[] = {
    {"M", 1.0},      {"METER", 1.0},         {"METRE", 1.0},         {"NM", 1e-9},         {"NANOMETER", 1e-9},
    {"NANOMETRE", 1e-9}, {"UM", 1e-6},      {"MICROMETER", 1e-6},   {"MICROMETRE", 1e-6}, {"MICRON", 1e-6},
    {"MM", 1e-3},    {"MILLIMETER", 1e-3},   {"MILLIMETRE", 1e-3},   {"CM", 1e-2},         {"CENTIMETER", 1e-2},
    {"CENTIMETRE", 1e-2},
};

// Pascals per one of a pressure unit.
constexpr Named kPressures[] = {
    {"PA", 1.0},     {"PASCAL", 1.0},        {"HPA", 100.0},         {"HECTOPASCAL", 100.0},
    {"MBAR", 100.0}, {"MILLIBAR", 100.0},    {"KPA", 1e3},           {"KILOPASCAL", 1e3},
};

bool is_second(const std::string &t) {
    return t == "S" || t == "SEC" || t == "SECS" || t == "SECOND" || t == "SECONDS";
}

bool ends_with(const std::string &s, const std::string &end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The power of seconds a time part divides by: "S" 1, "S**2", "(SEC^2)",
// "S/S" 2; 0 when it is no time.
int time_power(std::string t) {
    if (t.size() > 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    if (is_second(t)) return 1;
    for (const char *square : {"**2", "^2", "2"})
        if (ends_with(t, square) && is_second(t.substr(0, t.size() - std::char_traits<char>::length(square))))
            return 2;
    for (char op : {'/', '*'}) {
        const auto p = t.find(op);
        if (p != std::string::npos && is_second(t.substr(0, p)) && is_second(t.substr(p + 1))) return 2;
    }
    return 0;
}

// The order of a ground motion: displacement 0, velocity 1, acceleration 2;
// -1 for any other quantity.
int motion_order(UnitKind k) {
    switch (k) {
    case UnitKind::Displacement: return 0;
    case UnitKind::Velocity: return 1;
    case UnitKind::Acceleration: return 2;
    default: return -1;
    }
}

} // namespace

UnitInfo classify_unit(std::string_view name) {
    std::string u;
    for (char c : normalize_unit(name))
        if (c != ' ') u.push_back(c);
    if (const double pa = lookup(kPressures, u); pa > 0) return {UnitKind::Pressure, pa};
    if (u == "STRAIN" || u == "M/M" || u == "NM/NM") return {UnitKind::Strain, 1.0};
    const auto slash = u.find('/');
    const double len = lookup(kLengths, u.substr(0, slash));
    if (len == 0) return {};
    if (slash == std::string::npos) return {UnitKind::Displacement, len};
    switch (time_power(u.substr(slash + 1))) {
    case 1: return {UnitKind::Velocity, len};
    case 2: return {UnitKind::Acceleration, len};
    default: return {};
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

bool unit_conversion(const UnitInfo &from, UnitKind to, UnitConversion &conversion) {
    const int have = motion_order(from.kind), want = motion_order(to);
    if (to == UnitKind::Other) conversion = {};
    else if (have >= 0 && want >= 0) conversion = {have - want, from.si};
    else if (want < 0 && from.kind == to) conversion = {0, from.si};
    else return false;
    return true;
}

void convert_units(const UnitConversion &c, const double *omega, std::size_t n, double *re, double *im) {
    if (c.power == 0 && c.scale == 1.0) return;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = omega[i];
        double x = re[i], y = im[i];
        for (int k = 0; k < c.power; ++k) {
            const double t = x;
            x = -w * y;
            y = w * t;
        }
        if (c.power < 0 && w == 0) {
            x = 0.0, y = 0.0;
        } else {
            for (int k = 0; k > c.power; --k) {
                const double t = x;
                x = y / w;
                y = -t / w;
            }
        }
        re[i] = x / c.scale;
        im[i] = y / c.scale;
    }
}

} // namespace resp
