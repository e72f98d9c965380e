// Unit names as files write them, to the quantity they measure.
#include <gtest/gtest.h>

#include "channel/units.hpp"

namespace {

TEST(Units, SpellingsOfEachKind) {
    using K = resp::UnitKind;
    const struct {
        const char *name;
        K kind;
        double si;
    } cases[] = {
        {"M", K::Displacement, 1},         {"nm", K::Displacement, 1e-9},   {"METERS", K::Displacement, 1},
        {"CM", K::Displacement, 1e-2},     {"MM", K::Displacement, 1e-3},   {"M/S", K::Velocity, 1},
        {"m/s", K::Velocity, 1},           {"M/SEC", K::Velocity, 1},       {"NM/S", K::Velocity, 1e-9},
        {"M/S - Velocity in Meters Per Second", K::Velocity, 1},            {"M/S**2", K::Acceleration, 1},
        {"m/s^2", K::Acceleration, 1},     {"M/S/S", K::Acceleration, 1},   {"M/(S**2)", K::Acceleration, 1},
        {"NM/S**2", K::Acceleration, 1e-9}, {"Pa", K::Pressure, 1},         {"HPA", K::Pressure, 100},
        {"M/M", K::Strain, 1},             {"V", K::Other, 1},              {"COUNTS", K::Other, 1},
        {"count", K::Other, 1},            {"T", K::Other, 1},              {"", K::Other, 1},
        {"M/S**3", K::Other, 1},           {"MS", K::Other, 1},
    };
    for (const auto &c : cases) {
        const resp::UnitInfo u = resp::classify_unit(c.name);
        EXPECT_EQ(u.kind, c.kind) << "'" << c.name << "' is " << resp::unit_kind_name(u.kind) << ", want "
                                  << resp::unit_kind_name(c.kind);
        EXPECT_EQ(u.si, c.si) << "'" << c.name << "'";
    }
}

} // namespace
