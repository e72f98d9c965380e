// Unit names as files write them, to the quantity they measure; a response
// per one unit converted to one per another, in the library's one call.
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "channel/units.hpp"
#include "helpers.hpp"
#include "inventory.h"
#include "ref_util.hpp"

namespace {

using K = resp::UnitKind;

// Each name goes through classify_unit once, and both halves of the answer are checked: the
// quantity and the factor to SI units. Names that only begin like a known unit, such as NMS or
// M/S/M, must fall to Other with factor 1, not to a near match.
TEST(Units, SpellingsOfEachKind) {
    const struct {
        const char *name;
        K kind;
        // SI units in one named unit, so nm has 1e-9 and HPA has 100. Every row of kind Other has
        // 1.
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
        // Every length scale, spelled out and in plural, with a time after it.
        {"UM", K::Displacement, 1e-6},     {"micron", K::Displacement, 1e-6}, {"MICRONS/S", K::Velocity, 1e-6},
        {"um/s", K::Velocity, 1e-6},       {"mm/s/s", K::Acceleration, 1e-3}, {"METERS/SECOND", K::Velocity, 1},
        {"NANOMETERS/SEC**2", K::Acceleration, 1e-9}, {"CENTIMETRES/S", K::Velocity, 1e-2},
        {"M/SECONDS", K::Velocity, 1},     {"M/(SEC^2)", K::Acceleration, 1}, {"M/S2", K::Acceleration, 1},
        {"NMS", K::Other, 1},              {"M/S/M", K::Other, 1},
        // Pressures to pascals.
        {"KPA", K::Pressure, 1e3},         {"mbar", K::Pressure, 100},      {"MILLIBAR", K::Pressure, 100},
        {"PASCALS", K::Pressure, 1},       {"hectopascals", K::Pressure, 100}, {"KILOPASCAL", K::Pressure, 1e3},
    };
    for (const auto &c : cases) {
        const resp::UnitInfo u = resp::classify_unit(c.name);
        EXPECT_EQ(u.kind, c.kind) << "'" << c.name << "' is " << resp::unit_kind_name(u.kind) << ", want "
                                  << resp::unit_kind_name(c.kind);
        // Compared without tolerance, so the factor must be the very double the literal gives; a
        // product of rounded steps could miss it by a bit.
        EXPECT_EQ(u.si, c.si) << "'" << c.name << "'";
    }
}

// Which quantity converts to which, and by what power of i omega.
TEST(Units, ConversionOfEachPair) {
    // Stands outside the powers -2 to 2 that the table holds, so a refusal can't be mistaken for a
    // power.
    constexpr int no = 99;
    // The order here is the order of the table's rows and columns, and index 0 must stay Other
    // because the scale check below singles it out.
    const K kinds[] = {K::Other, K::Displacement, K::Velocity, K::Acceleration, K::Pressure, K::Strain};
    // power[from][to], in the order of kinds; no: refused.
    const int power[6][6] = {
        {0, no, no, no, no, no},  // other: only as it is
        {0, 0, -1, -2, no, no},   // displacement
        {0, 1, 0, -1, no, no},    // velocity
        {0, 2, 1, 0, no, no},     // acceleration
        {0, no, no, no, 0, no},   // pressure
        {0, no, no, no, no, 0},   // strain
    };
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            // A factor other than 1 shows whether the input's scale is carried into the
            // conversion.
            const resp::UnitInfo from{kinds[a], 1e-3};
            // Filled with values no pair expects, so a call that returns true without setting the
            // result fails the checks below.
            resp::UnitConversion c{7, 7.0};
            const bool ok = resp::unit_conversion(from, kinds[b], c);
            const std::string what = std::string(resp::unit_kind_name(kinds[a])) + " to " +
                                     resp::unit_kind_name(kinds[b]);
            EXPECT_EQ(ok, power[a][b] != no) << what;
            // A refused pair has no power or scale to compare, and a disagreement about refusal
            // has already been reported above.
            if (!ok || power[a][b] == no) continue;
            // Acceleration is i omega times velocity, and velocity is i omega times displacement.
            // A response per displacement therefore becomes one per acceleration when divided by i
            // omega twice, which is power -2; the way back is power 2.
            EXPECT_EQ(c.power, power[a][b]) << what;
            // With Other as the target the scale stays 1 although the input says 1e-3, since the
            // values are left in the file's own unit.
            EXPECT_EQ(c.scale, b == 0 ? 1.0 : 1e-3) << what << ": as it is, or over the input's SI units";
        }
}

// Values times (i omega)^power over the scale, at a frequency and at 0 Hz,
// where a division by i omega gives 0 (even of a value that is not finite)
// and a product gives 0 as multiplication does.  The numbers are chosen so
// that every step is exact.
TEST(Units, ConvertedValues) {
    const double nan = std::nan("");
    const struct {
        int power;
        // The angular frequency w may be negative, and its sign must reach odd powers. For power
        // 1, w 2 and 3 + 4i, the product with 2i is -8 + 6i, and over the scale 4 that is -2 +
        // 1.5i; with w -2 both signs turn.
        double w, re, im;
        double want_re, want_im;
    } cases[] = {
        {1, 2, 3, 4, -2, 1.5},      {2, 2, 3, 4, -3, -4},         {-1, 2, 3, 4, 0.5, -0.375},
        {-2, 2, 3, 4, -0.1875, -0.25}, {0, 2, 3, 4, 0.75, 1},     {1, -2, 3, 4, 2, -1.5},
        {-1, -2, 3, 4, -0.5, 0.375},
        {1, 0, 3, 4, 0, 0},         {2, 0, 3, 4, 0, 0},           {-1, 0, 3, 4, 0, 0},
        {-2, 0, 3, 4, 0, 0},        {-1, 0, nan, nan, 0, 0},      {0, 0, 3, 4, 0.75, 1},
    };
    for (const auto &c : cases) {
        // Copies, because convert_units overwrites the values in place and the row is still needed
        // for the message.
        double re = c.re, im = c.im;
        resp::convert_units({c.power, 4.0}, &c.w, 1, &re, &im);
        EXPECT_TRUE(re == c.want_re && im == c.want_im)
            << "(" << c.re << ", " << c.im << ") times (i " << c.w << ")^" << c.power << " / 4: got (" << re
            << ", " << im << "), want (" << c.want_re << ", " << c.want_im << ")";
        // The comparison above takes -0 for 0, so the sign is checked apart for divisions at 0 Hz.
        // Products are left out, as multiplying by 0 may rightly give -0.
        if (c.w == 0 && c.power < 0) {
            EXPECT_FALSE(std::signbit(re) || std::signbit(im)) << "0 + 0i at 0 Hz";
        }
    }
    // As it is: nothing changes, not even a NaN.
    double re = nan, im = -0.0, w = 0;
    resp::convert_units({}, &w, 1, &re, &im);
    // NaN is unequal even to itself and -0.0 equals 0.0, so neither could be checked with ==.
    EXPECT_TRUE(std::isnan(re) && std::signbit(im));
}

// The directory of this process's documents.
std::filesystem::path stage_dir() {
    // The process number keeps test processes running at the same time from removing each other's
    // files.
    return std::filesystem::temp_directory_path() / ("response-units-" + std::to_string(::getpid()));
}

// A response/1 document of one stage with the given units, in stage_dir().
std::string stage_file(const std::string &units, const std::string &stage = R"("type": "PAZ", "gain": 2)") {
    // Counts on across tests, so no path is used twice in one process and documents made in one
    // test stay apart.
    static int n = 0;
    // Repeated for every file because the tests remove the whole directory when they finish; it
    // does nothing if the directory is there.
    std::filesystem::create_directories(stage_dir());
    const std::filesystem::path p = stage_dir() / ("stage" + std::to_string(n++) + ".json");
    // The stream is a temporary that closes at the end of this statement, so the document is
    // complete before its path is returned. Empty units leave the input_units member out
    // altogether. The text goes in unescaped, so units must hold no quote or backslash.
    std::ofstream(p) << R"({"format": "response/1", "stages": [{)" << stage
                     << (units.empty() ? "" : R"(, "input_units": ")" + units + "\"") << R"(, "output_units": "V"}]})";
    return p.string();
}

// What one call of response_evaluate left behind: its return code, a value for each frequency
// asked, and the log text. The values are filled in after a failure too, so look at rc first.
struct Values {
    int rc;
    std::vector<reftest::cplx> v;
    std::string log;
};

// Clears the log before the call, so that the text returned belongs to this call alone.
Values evaluate(const std::string &name, const std::vector<double> &f, int per) {
    elog_clear();
    // Starts at -1, so a place the call never wrote doesn't pass for a response of 0.
    std::vector<double> re(f.size(), -1), im(f.size(), -1);
    // Braced initialisers run from left to right, so the call is made before take_log reads its
    // messages. Plain function arguments would not promise that order.
    Values out{response_evaluate(name.c_str(), f.data(), static_cast<int>(f.size()), per, re.data(), im.data()), {},
               take_log()};
    for (std::size_t i = 0; i < f.size(); ++i) out.v.emplace_back(re[i], im[i]);
    return out;
}

// The call on real channels: per the input unit it gives eval_response's
// bits; per each ground motion the response per velocity times or over
// i omega, and 0 at 0 Hz; scales to metres and pascals.
TEST(Units, EvaluatePerUnit) {
    const std::string anmo = reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01";  // M/S
    Response *r = reftest::load(anmo);
    ASSERT_NE(r, nullptr);
    // Holds 0 Hz, where i omega vanishes, and a negative frequency, where it changes sign.
    const std::vector<double> f = {0, 0.001, 0.01, 0.2, 1, 3.7, 9.5, -1};
    const Values as_is = evaluate(anmo, f, RESPONSE_UNITS_OTHER);
    ASSERT_EQ(as_is.rc, RESPONSE_OK) << as_is.log;
    const struct {
        int per;
        // Power of i omega that turns the channel's response per velocity into one per this
        // motion.
        int power;
    } motions[] = {{RESPONSE_UNITS_DISPLACEMENT, 1}, {RESPONSE_UNITS_VELOCITY, 0}, {RESPONSE_UNITS_ACCELERATION, -1}};
    for (const auto &m : motions) {
        const Values got = evaluate(anmo, f, m.per);
        ASSERT_EQ(got.rc, RESPONSE_OK) << got.log;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const reftest::cplx h = reftest::eval_at(r, f[i]);
            EXPECT_EQ(as_is.v[i], h) << f[i] << " Hz: per the input unit, eval_response's bits";
            const reftest::cplx iw(0, 2 * std::numbers::pi * f[i]);
            // At 0 Hz the power -1 would divide by zero, so 0 is set directly. For velocity, which
            // takes no factor, this holds only if the channel's own response is 0 there.
            const reftest::cplx want = f[i] == 0 ? 0.0 : h * std::pow(iw, m.power);
            // The tolerance is relative, so where 0 is wanted it shrinks to nothing and the value
            // must be exactly 0.
            EXPECT_LE(std::abs(got.v[i] - want), 1e-14 * std::abs(want))
                << "per " << m.per << " at " << f[i] << " Hz: got " << got.v[i] << ", want " << want;
        }
    }
    // Scales: per unit of the file over SI units per unit; n = 0 loads and checks only.
    const struct {
        const char *units;
        int per;
        double over;
    } scales[] = {
        {"nm/s", RESPONSE_UNITS_VELOCITY, 1e-9},   {"UM", RESPONSE_UNITS_DISPLACEMENT, 1e-6},
        {"MICRON", RESPONSE_UNITS_DISPLACEMENT, 1e-6}, {"MM/S**2", RESPONSE_UNITS_ACCELERATION, 1e-3},
        {"CM/S", RESPONSE_UNITS_VELOCITY, 1e-2},   {"M", RESPONSE_UNITS_DISPLACEMENT, 1},
        {"HPA", RESPONSE_UNITS_PRESSURE, 100},     {"MBAR", RESPONSE_UNITS_PRESSURE, 100},
        {"KPA", RESPONSE_UNITS_PRESSURE, 1e3},     {"PA", RESPONSE_UNITS_PRESSURE, 1},
        {"M/M", RESPONSE_UNITS_STRAIN, 1},         {"V", RESPONSE_UNITS_OTHER, 1},
    };
    for (const auto &s : scales) {
        const std::string file = stage_file(s.units);
        const Values got = evaluate(file, {0.5, 0}, s.per);
        ASSERT_EQ(got.rc, RESPONSE_OK) << s.units << ": " << got.log;
        // The default stage has gain 2 and no poles or zeros, so its response is 2 at 0.5 Hz. Per
        // m/s, a file in nm/s gives 2 / 1e-9, and per pascal one in KPA gives 2 / 1000. The match
        // is exact, so the scale must be divided by, not multiplied as a rounded reciprocal.
        EXPECT_EQ(got.v[0], reftest::cplx(2 / s.over, 0)) << s.units;
        EXPECT_EQ(evaluate(file, {}, s.per).rc, RESPONSE_OK) << s.units << ", no frequencies";
    }
    std::filesystem::remove_all(stage_dir());
}

// Refusals and failures, each with its log.
TEST(Units, EvaluateRefusesAndFails) {
    // The table runs from 1 to 2 Hz and its input is already a velocity, so asking per velocity at
    // 3 Hz passes the units check and fails in the evaluation itself.
    const std::string pa = stage_file("PA"), volts = stage_file("V"), none = stage_file(""),
                      table = stage_file("M/S", R"("type": "FAP", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0])");
    const struct {
        std::string name;
        // May be empty: a quantity that does not convert is refused even when no value is asked
        // for.
        std::vector<double> f;
        int per;
        // Text to be found somewhere in the log, so a row may give only the tail of a message when
        // the file's name is not at hand.
        std::string log;
    } cases[] = {
        {pa, {1}, RESPONSE_UNITS_VELOCITY, "the input of " + pa + " is PA (pressure), which does not convert to velocity"},
        {pa, {}, RESPONSE_UNITS_DISPLACEMENT,
         "the input of " + pa + " is PA (pressure), which does not convert to displacement"},
        {volts, {1}, RESPONSE_UNITS_PRESSURE, "the input of " + volts + " is V (other), which does not convert to pressure"},
        {none, {1}, RESPONSE_UNITS_ACCELERATION,
         "the input of " + none + " is without units (other), which does not convert to acceleration"},
        {stage_file("M/S"), {1}, RESPONSE_UNITS_STRAIN, "(velocity), which does not convert to strain"},
        {table, {1, 3}, RESPONSE_UNITS_VELOCITY, "3 Hz lies outside the response table"},
        {reftest::kData + "/none.xml", {1}, RESPONSE_UNITS_OTHER,
         "response_evaluate: nothing read from '" + reftest::kData + "/none.xml'"},
        {pa, {1}, 6, "response_evaluate: no such quantity"},
        {pa, {1}, -1, "response_evaluate: no such quantity"},
    };
    for (const auto &c : cases) {
        const Values got = evaluate(c.name, c.f, c.per);
        EXPECT_EQ(got.rc, RESPONSE_ERR) << c.name << " per " << c.per;
        EXPECT_NE(got.log.find(c.log), std::string::npos) << c.name << " per " << c.per << ": log\n" << got.log
                                                          << "\nwant\n" << c.log;
    }
    double re = 0, im = 0, f = 1;
    // These calls bypass evaluate, which can't pass null pointers or a negative count. The log is
    // compared whole and not cleared in between, so each take_log must leave it empty for the
    // next.
    EXPECT_EQ(response_evaluate(nullptr, &f, 1, 0, &re, &im), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "response_evaluate: no file name");
    EXPECT_EQ(response_evaluate(pa.c_str(), &f, -1, 0, &re, &im), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "response_evaluate: a negative number of frequencies");
    EXPECT_EQ(response_evaluate(pa.c_str(), &f, 1, 0, nullptr, &im), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "response_evaluate: no frequencies or no place for the values");
    std::filesystem::remove_all(stage_dir());
}

} // namespace
