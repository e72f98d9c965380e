// test_correct.cpp - the response removed from recordings: known motions
// through known responses corrected back, each step against numpy on the
// real recordings, miniSEED written and read back, segments matched to the
// epochs that cover them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "correct.h"
#include "correct/correction.hpp"
#include "correct/traces.hpp"
#include "data_files.hpp"
#include "elog.h"
#include "temp_dir.hpp"

namespace {

using resp::Trace;
using resp::UnitKind;
using resp::UnitResponse;
using cplx = std::complex<double>;

std::string log_text() {
    char *s = elog_string(0);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// A motion of two sinusoids under a smooth window (sin^4) over the first
// half of n samples, less that window times its mean: zero-mean, zero in
// the second half, and with no content near Nyquist, so that a response's
// ringing stays within the trace.
std::vector<double> motion(std::size_t n, double dt) {
    std::vector<double> u(n, 0.0), w(n, 0.0);
    const double fn = 0.5 / dt;
    double sum = 0, weight = 0;
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double t = static_cast<double>(k) * dt;
        const double s = std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(n / 2));
        w[k] = s * s * s * s;
        u[k] = w[k] * (std::sin(2 * std::numbers::pi * 0.05 * fn * t) + 0.5 * std::cos(2 * std::numbers::pi * 0.2 * fn * t));
        sum += u[k];
        weight += w[k];
    }
    for (std::size_t k = 0; k < n / 2; ++k) u[k] -= w[k] * sum / weight;
    return u;
}

// u filtered through r: its spectrum at the correction's padded length
// times the response grid, transformed back and cut to u's length.
std::vector<double> recorded(const std::vector<double> &u, double dt, const UnitResponse &r) {
    const std::size_t nfft = resp::padded_length(u.size()), bins = nfft / 2 + 1;
    std::vector<cplx> h(bins), x(bins);
    resp::response_grid(r, nfft, dt, h);
    // A plain DFT (not FFTW) of the padded motion: the test's own transform.
    for (std::size_t k = 0; k < bins; ++k) {
        cplx s = 0;
        for (std::size_t j = 0; j < u.size(); ++j)
            s += u[j] * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * j % nfft) / static_cast<double>(nfft));
        x[k] = s * h[k];
    }
    std::vector<double> out(u.size());
    for (std::size_t j = 0; j < u.size(); ++j) {
        double s = x[0].real();
        for (std::size_t k = 1; k < bins; ++k) {
            const double m = (nfft % 2 == 0 && k == nfft / 2) ? 1 : 2;
            s += m * (x[k] * std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(k * j % nfft) / static_cast<double>(nfft))).real();
        }
        out[j] = s / static_cast<double>(nfft);
    }
    return out;
}

std::string write_json(const TempDir &dir, const std::string &name, const std::string &stages, const std::string &units) {
    return dir.write(name, "{\"format\": \"response/1\", \"gain_rules\": \"as written\", \"input_units\": \"" + units +
                               "\", \"stages\": [" + stages + "]}");
}

// The FIR of the tests that apply one in time, its taps and as a JSON
// file; u filtered through it, y[n] = sum h[k] u[n - k].
const std::vector<double> kFir = {0.6, 0.3, -0.1, 0.05};
std::string write_fir(const TempDir &dir) {
    return write_json(dir, "fir.json",
                      "{\"type\": \"FIR\", \"input_units\": \"M/S\", \"output_units\": \"COUNTS\","
                      " \"samplerate\": 10, \"numerator\": [0.6, 0.3, -0.1, 0.05]}",
                      "M/S");
}
std::vector<double> applied_in_time(const std::vector<double> &u) {
    std::vector<double> y(u.size(), 0.0);
    for (std::size_t n = 0; n < u.size(); ++n)
        for (std::size_t k = 0; k < kFir.size() && k <= n; ++k) y[n] += kFir[k] * u[n - k];
    return y;
}

} // namespace

// Known motions through responses of every stage kind that has a frequency
// response, at several sample rates, corrected without taper, water level
// or pre-filter: the motion comes back.
TEST(Correct, KnownMotionsThroughKnownResponsesComeBack) {
    TempDir dir("response-correct");
    const std::string paz = "{\"type\": \"PAZ\", \"input_units\": \"M/S\", \"output_units\": \"V\", \"normalization\": 1,"
                            " \"zeros\": [[0, 0], [0, 0]], \"poles\": [[-4.4, 4.4], [-4.4, -4.4], [-20, 0]],"
                            " \"gain\": 1500}";
    const std::string fir = "{\"type\": \"FIR\", \"input_units\": \"V\", \"output_units\": \"COUNTS\","
                            " \"samplerate\": RATE, \"numerator\": [0.5, 0.3, 0.2], \"gain\": 4e5}";
    const std::string iir = "{\"type\": \"IIR\", \"input_units\": \"V\", \"output_units\": \"COUNTS\","
                            " \"samplerate\": RATE, \"poles\": [[0.6, 0]], \"zeros\": [[-1, 0]], \"gain\": 1e5}";
    const std::string rational = "{\"type\": \"FIR\", \"input_units\": \"V\", \"output_units\": \"COUNTS\","
                                 " \"samplerate\": RATE, \"numerator\": [0.2, 0.2], \"denominator\": [1, -0.6]}";
    const struct Case {
        const char *what;
        std::string stages;
        const char *units;
        double rate;
        int per;
    } cases[] = {
        {"PAZ alone, 20 sps", paz, "M/S", 20, RESPONSE_UNITS_VELOCITY},
        {"PAZ and FIR, 100 sps", paz + "," + fir, "M/S", 100, RESPONSE_UNITS_VELOCITY},
        {"PAZ and IIR, 1 sps, to displacement", paz + "," + iir, "M/S", 1, RESPONSE_UNITS_DISPLACEMENT},
        {"PAZ and a FIR with a denominator, 50 sps, to acceleration", paz + "," + rational, "M/S", 50,
         RESPONSE_UNITS_ACCELERATION},
        {"FIR alone in pascals, 40 sps", "{\"type\": \"FIR\", \"input_units\": \"PA\", \"output_units\": \"COUNTS\","
                                         " \"samplerate\": 40, \"numerator\": [1, 0.25]}", "PA", 40,
         RESPONSE_UNITS_PRESSURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string stages = c.stages;
        for (auto at = stages.find("RATE"); at != std::string::npos; at = stages.find("RATE"))
            stages.replace(at, 4, std::to_string(c.rate));
        const std::string file = write_json(dir, "r.json", stages, c.units);
        const double dt = 1 / c.rate;
        const std::vector<double> u = motion(562, dt);  // padded to 1125: no Nyquist bin
        const UnitResponse r(file, static_cast<UnitKind>(c.per));
        std::vector<double> x = recorded(u, dt, r);
        ResponseCorrection o;
        response_correction_defaults(&o);
        o.per = c.per, o.taper = 0, o.water_level = 0;
        ASSERT_EQ(response_correct(file.c_str(), x.data(), x.size(), dt, &o), RESPONSE_OK) << log_text();
        double peak = 0, worst = 0;
        for (double v : u) peak = std::max(peak, std::abs(v));
        std::size_t at = 0;
        for (std::size_t k = 0; k < u.size(); ++k)
            if (std::abs(x[k] - u[k]) > worst) worst = std::abs(x[k] - u[k]), at = k;
        EXPECT_LT(worst, 1e-6 * peak) << "at sample " << at << ": corrected " << x[at] << ", motion " << u[at] << "; " << "largest difference " << worst << " of a motion of peak " << peak;
    }
}

// A causal FIR applied in time (y[n] = sum h[k] u[n - k]) is undone by the
// correction: the sign of the transform and the response's agree.
TEST(Correct, AnFirAppliedInTimeIsUndone) {
    TempDir dir("response-correct");
    const std::string file = write_fir(dir);
    const std::vector<double> u = motion(512, 0.1);
    std::vector<double> x = applied_in_time(u);
    ResponseCorrection o;
    response_correction_defaults(&o);
    o.taper = 0, o.water_level = 0;
    ASSERT_EQ(response_correct(file.c_str(), x.data(), x.size(), 0.1, &o), RESPONSE_OK) << log_text();
    double worst = 0;
    for (std::size_t k = 0; k < u.size(); ++k) worst = std::max(worst, std::abs(x[k] - u[k]));
    EXPECT_LT(worst, 1e-9);
}

TEST(Correct, StepsOnTheirOwn) {
    // Fast lengths: 2^a 3^b 5^c at or above n; the padded length of n is that of 2 n.
    const struct {
        std::size_t n, want;
    } lengths[] = {{1, 1}, {7, 8}, {17, 18}, {31, 32}, {97, 100}, {1000, 1000}, {1001, 1024}, {8640000 * 2, 17280000}};
    for (const auto &l : lengths) EXPECT_EQ(resp::fast_length(l.n), l.want) << l.n;
    EXPECT_EQ(response_fft_length(1208), resp::fast_length(2416));
    // The pre-filter's weight at its corners and between them.
    const struct {
        double f, want;
    } weights[] = {{0.0, 0}, {1, 0}, {1.5, 0.5}, {2, 1}, {5, 1}, {8, 1}, {9, 0.5}, {10, 0}, {12, 0}};
    for (const auto &w : weights) EXPECT_NEAR(resp::prefilter_weight(w.f, 1, 2, 8, 10), w.want, 1e-15) << w.f;
    // The water level raises what lies below the level and keeps the phase.
    std::vector<cplx> h = {{0, 0}, {100, 0}, {0, 0.001}, {3, 4}};
    resp::invert_with_water_level(h, true, 40);  // level 1
    EXPECT_EQ(h[0], cplx(0, 0));
    EXPECT_NEAR(std::abs(h[1] - cplx(0.01, 0)), 0, 1e-15);
    EXPECT_NEAR(std::abs(h[2] - cplx(0, -1)), 0, 1e-15);
    EXPECT_NEAR(std::abs(h[3] - 1.0 / cplx(3, 4)), 0, 1e-15);
    // Trend and taper.
    std::vector<double> line = {1, 3, 5, 7, 9};
    resp::remove_trend(line, true);
    for (double v : line) EXPECT_NEAR(v, 0, 1e-14);
    std::vector<double> flat(10, 1.0);
    resp::cosine_taper(flat, 0.4);  // two samples at each end
    EXPECT_EQ(flat[0], 0);
    EXPECT_NEAR(flat[1], 0.5, 1e-15);
    EXPECT_EQ(flat[2], 1);
    EXPECT_NEAR(flat[8], 0.5, 1e-15);
}

// The 0 Hz bin of a grid per acceleration from a velocity sensor is 0 (a
// division by i omega), and the rest is the response at those frequencies.
TEST(Correct, FftGridAgreesWithEvaluationAndHandlesZeroHz) {
    const std::string anmo = reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2010-02-27";
    const std::size_t n = 1000;
    const double dt = 0.05;
    std::vector<double> packed(2 * (n / 2 + 1));
    ASSERT_EQ(response_fft_grid(anmo.c_str(), n, dt, RESPONSE_UNITS_ACCELERATION, packed.data()), RESPONSE_OK)
        << log_text();
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(packed[1], 0);
    std::vector<double> hz(n / 2 + 1), re(hz.size()), im(hz.size());
    for (std::size_t k = 0; k < hz.size(); ++k) hz[k] = static_cast<double>(k) / (static_cast<double>(n) * dt);
    ASSERT_EQ(response_evaluate(anmo.c_str(), hz.data(), static_cast<int>(hz.size()), RESPONSE_UNITS_ACCELERATION,
                                re.data(), im.data()),
              RESPONSE_OK);
    for (std::size_t k = 0; k < hz.size(); ++k) {
        EXPECT_EQ(packed[2 * k], re[k]) << hz[k];
        EXPECT_EQ(packed[2 * k + 1], im[k]) << hz[k];
    }
    // Refusals.
    EXPECT_EQ(response_fft_grid(anmo.c_str(), 0, dt, RESPONSE_UNITS_VELOCITY, packed.data()), RESPONSE_ERR);
    EXPECT_EQ(response_fft_grid(anmo.c_str(), n, dt, RESPONSE_UNITS_PRESSURE, packed.data()), RESPONSE_ERR);
    EXPECT_NE(log_text().find("does not convert to pressure"), std::string::npos) << log_text();
}

TEST(Correct, MiniseedWrittenReadsBackWithTheSameSamplesCodesAndTimes) {
    TempDir dir("response-correct");
    std::vector<Trace> traces = {
        {"XX", "ABC", "", "HHZ", 1457696084.125, 200, {1.5, -2.25, 1e-30, 3.0e10}},
        {"IU", "ANMO", "00", "BHZ", 1267252199.8, 20, {}},
    };
    for (int k = 0; k < 5000; ++k) traces[1].samples.push_back(std::sin(k * 0.01) * 1e-6);
    for (const bool f32 : {false, true}) {
        SCOPED_TRACE(f32 ? "float32" : "float64");
        const std::string out = (dir.path() / (f32 ? "f.mseed" : "d.mseed")).string();
        resp::write_miniseed(out, traces, f32);
        const std::vector<Trace> back = resp::read_miniseed(out);
        ASSERT_EQ(back.size(), traces.size());
        for (const Trace &t : traces) {
            const auto it = std::find_if(back.begin(), back.end(), [&](const Trace &b) { return b.sta == t.sta; });
            ASSERT_NE(it, back.end()) << t.sta;
            EXPECT_EQ(it->net, t.net);
            EXPECT_EQ(it->loc, t.loc);
            EXPECT_EQ(it->cha, t.cha);
            EXPECT_NEAR(it->start, t.start, 1e-6);
            EXPECT_EQ(it->rate, t.rate);
            ASSERT_EQ(it->samples.size(), t.samples.size());
            for (std::size_t k = 0; k < t.samples.size(); ++k)
                EXPECT_EQ(it->samples[k], f32 ? static_cast<double>(static_cast<float>(t.samples[k])) : t.samples[k])
                    << t.sta << " sample " << k;
        }
    }
}

// Every recording of the waveforms collection corrected through the
// responses beside it: segments and pieces as the files hold them.
TEST(Correct, RealRecordingsAreCorrectedSegmentBySegment) {
    TempDir dir("response-correct");
    const std::string w = reftest::kShared + "/waveforms/";
    const struct {
        std::string data, response;
        std::size_t segments;
    } cases[] = {
        {w + "IU.ANMO.00.BHZ.mseed", reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ", 1},
        {w + "IU_ULN_00_LH1_2015-07-18T02.mseed", reftest::kShared + "/more2/stationxml/IU_ULN_00_LH1.xml", 1},
        {w + "1T_MONN_00_EDH.mseed", reftest::kShared + "/more2/stationxml/1T_MONN_00_EDH.xml", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        const std::vector<Trace> in = resp::read_miniseed(c.data);
        ASSERT_EQ(in.size(), c.segments);
        const std::string out = (dir.path() / "out.mseed").string();
        const char *names[] = {c.response.c_str()};
        ASSERT_EQ(response_remove_response(c.data.c_str(), names, 1, nullptr, out.c_str(), RESPONSE_OUTPUT_MSEED64,
                                           nullptr, nullptr),
                  RESPONSE_OK)
            << log_text();
        const std::vector<Trace> back = resp::read_miniseed(out);
        ASSERT_EQ(back.size(), in.size());
        EXPECT_EQ(back[0].samples.size(), in[0].samples.size());
        EXPECT_NEAR(back[0].start, in[0].start, 1e-6);
        double peak = 0;
        for (double v : back[0].samples) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 0);
    }
    // Several channels, some in two segments (a gap); the StationXML beside
    // them lists the channels without their responses, which is refused.
    const std::string ffbx = w + "ffbx_unrotated_gaps.mseed";
    const std::vector<Trace> in = resp::read_miniseed(ffbx);
    std::map<std::string, int> segments;
    for (const Trace &t : in) ++segments[resp::channel_code(t.net, t.sta, t.loc, t.cha)];
    EXPECT_GT(segments.size(), 6u);
    EXPECT_GT(std::count_if(segments.begin(), segments.end(), [](const auto &s) { return s.second == 2; }), 0);
    const std::string xml = w + "ffbx.stationxml";
    const std::string out = (dir.path() / "ffbx.mseed").string();
    const char *names[] = {xml.c_str()};
    EXPECT_EQ(response_remove_response(ffbx.c_str(), names, 1, nullptr, out.c_str(), RESPONSE_OUTPUT_MSEED32, nullptr,
                                       nullptr),
              RESPONSE_ERR);
    EXPECT_NE(log_text().find("the response files give this channel no response"), std::string::npos) << log_text();
    // A recording no response covers is refused with its code.
    const std::string anmo = reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ";
    const char *wrong[] = {anmo.c_str()};
    EXPECT_EQ(response_remove_response(ffbx.c_str(), wrong, 1, nullptr, out.c_str(), RESPONSE_OUTPUT_MSEED64, nullptr,
                                       nullptr),
              RESPONSE_ERR);
    EXPECT_NE(log_text().find("no epoch of this channel in the response files"), std::string::npos) << log_text();
}

// A segment across the change of two epochs is cut where they change, each
// piece corrected through its own epoch.
TEST(Correct, ASegmentAcrossTwoEpochsIsSplitWhereTheyChange) {
    TempDir dir("response-correct");
    resp::Time change = 0;
    ASSERT_TRUE(resp::parse_time("2000-10-19T16:00:00", change));
    Trace t{"IU", "ANMO", "00", "BHZ", change - 60, 1, std::vector<double>(120)};
    for (std::size_t k = 0; k < t.samples.size(); ++k) t.samples[k] = std::sin(0.3 * static_cast<double>(k));
    const std::string data = (dir.path() / "span.mseed").string();
    resp::write_miniseed(data, {t}, false);
    const std::string anmo = reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ";
    const char *names[] = {anmo.c_str()};
    const std::string out = (dir.path() / "out.mseed").string();
    int pieces = 0;
    auto count = [](void *n, int done, int) { *static_cast<int *>(n) = done; };
    ASSERT_EQ(response_remove_response(data.c_str(), names, 1, nullptr, out.c_str(), RESPONSE_OUTPUT_MSEED64, count,
                                       &pieces),
              RESPONSE_OK)
        << log_text();
    EXPECT_EQ(pieces, 2);
    // The pieces follow each other: read back, they are one segment again.
    const std::vector<Trace> back = resp::read_miniseed(out);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].samples.size(), 120u);
    EXPECT_NEAR(back[0].start, change - 60, 1e-6);
}

// Each step of the correction of the real recordings, written out and
// computed anew by numpy (tests/correct_steps.py): taper, spectrum, the
// inverse with its water level, the pre-filter and the result agree to 1e-9
// of their largest magnitude.  The grid the script takes is the library's;
// FftGridAgreesWithEvaluationAndHandlesZeroHz ties it to the evaluator.
TEST(Correct, StepsAgreeWithNumpyOnRealRecordings) {
    TempDir dir("response-correct-steps");
    const std::string w = reftest::kShared + "/waveforms/";
    const struct {
        const char *name;
        std::string data, response;
        double f1, f2, f3, f4;
    } cases[] = {
        {"anmo", w + "IU.ANMO.00.BHZ.mseed", reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ", 0.01, 0.02, 8, 9.5},
        {"uln", w + "IU_ULN_00_LH1_2015-07-18T02.mseed", reftest::kShared + "/more2/stationxml/IU_ULN_00_LH1.xml",
         0.002, 0.004, 0.4, 0.48},
        {"monn", w + "1T_MONN_00_EDH.mseed", reftest::kShared + "/more2/stationxml/1T_MONN_00_EDH.xml", 0.5, 1, 50,
         60},
    };
    auto put = [&](const std::string &name, const void *p, std::size_t bytes) {
        std::ofstream((dir.path() / name).string(), std::ios::binary).write(static_cast<const char *>(p),
                                                                            static_cast<std::streamsize>(bytes));
    };
    for (const auto &c : cases) {
        const Trace t = resp::read_miniseed(c.data).at(0);
        const double dt = 1 / t.rate;
        const std::size_t n = t.samples.size(), nfft = resp::padded_length(n);
        resp::CorrectionSteps s;
        s.prefilter = true, s.f1 = c.f1, s.f2 = c.f2, s.f3 = c.f3, s.f4 = c.f4;
        char when[RESPONSE_TIME_TEXT_SIZE];
        ASSERT_GT(response_time_text(t.start, when, sizeof when), 0);
        const std::string name = c.response + "#" + resp::channel_code(t.net, t.sta, t.loc, t.cha) + "@" + when;
        const UnitResponse own(name, UnitKind::Other);
        const UnitResponse r(name, own.input_kind());
        std::vector<double> x = t.samples;
        resp::remove_trend(x, false);
        resp::cosine_taper(x, s.taper);
        const std::vector<cplx> spectrum = resp::real_spectrum(x, nfft);
        std::vector<cplx> grid(nfft / 2 + 1);
        resp::response_grid(r, nfft, dt, grid);
        std::vector<cplx> inv = grid;
        resp::invert_with_water_level(inv, s.water_level, s.water_level_db);
        std::vector<double> weight(grid.size());
        for (std::size_t k = 0; k < weight.size(); ++k)
            weight[k] = resp::prefilter_weight(static_cast<double>(k) / (static_cast<double>(nfft) * dt), c.f1, c.f2,
                                               c.f3, c.f4);
        std::vector<double> result = t.samples;
        resp::correct_trace(result, dt, r, s);
        const std::string b = c.name;
        std::ofstream((dir.path() / (b + ".meta")).string())
            << std::setprecision(17) << n << " " << dt << " " << s.taper << " " << c.f1 << " " << c.f2 << " " << c.f3
            << " " << c.f4 << " " << s.water_level_db << "\n";
        const auto len = static_cast<std::int64_t>(nfft);
        put(b + ".nfft", &len, sizeof len);
        put(b + ".raw", t.samples.data(), n * sizeof(double));
        put(b + ".taper", x.data(), n * sizeof(double));
        put(b + ".spectrum", spectrum.data(), spectrum.size() * sizeof(cplx));
        put(b + ".grid", grid.data(), grid.size() * sizeof(cplx));
        put(b + ".inverse", inv.data(), inv.size() * sizeof(cplx));
        put(b + ".weight", weight.data(), weight.size() * sizeof(double));
        put(b + ".result", result.data(), n * sizeof(double));
    }
    const std::string cmd = "/usr/bin/python3 " + std::string(RESPONSE_SOURCE_DIR) + "/tests/correct_steps.py " +
                            dir.path().string() + " 2>&1";
    std::FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
    const int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("monn result"), std::string::npos) << out;
    std::cout << out;  // the figures, in the test's log
}

// A causal FIR applied in time is undone at every kind of padded length:
// odd (FFTW's real transforms), and even with an odd or even half (the
// complex transform of half the length, with the bin that pairs with
// itself), down to the shortest.  The motion sums to zero and ends in as
// many zeros as the filter is long, so that the mean removed is none and
// the filtered trace holds the filter's whole tail.
TEST(Correct, AnFirIsUndoneAtEveryKindOfPaddedLength) {
    TempDir dir("response-correct");
    const std::vector<double> &h = kFir;
    const std::string file = write_fir(dir);
    for (const std::size_t n : {4, 5, 6, 7, 8, 9, 13, 16, 25, 60, 63, 100, 563, 1000, 1001}) {
        const std::size_t nfft = resp::padded_length(n);
        std::vector<double> u(n, 0.0);
        double sum = 0;
        for (std::size_t k = 0; k + h.size() - 1 < n; ++k) sum += u[k] = std::sin(1.3 * static_cast<double>(k) + 0.4);
        for (std::size_t k = 0; k + h.size() - 1 < n; ++k) u[k] -= sum / static_cast<double>(n - h.size() + 1);
        std::vector<double> x = applied_in_time(u);
        ResponseCorrection o;
        response_correction_defaults(&o);
        o.taper = 0, o.water_level = 0;
        ASSERT_EQ(response_correct(file.c_str(), x.data(), n, 0.1, &o), RESPONSE_OK) << log_text();
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (std::abs(x[k] - u[k]) > worst) worst = std::abs(x[k] - u[k]), at = k;
        EXPECT_LT(worst, 1e-12) << n << " samples, padded to " << nfft << ": at sample " << at << " corrected "
                                << x[at] << ", motion " << u[at];
    }
}

// The water level's inverse where |h|^2 over- or underflows is that of
// |h| itself: above the floor 1 / h, below it 1 / (h raised to the floor).
TEST(Correct, WaterLevelInverseWhereSquaresOverOrUnderflow) {
    const struct {
        cplx h;
        double peak, db;
        cplx want;
    } cases[] = {
        {{3e-200, 4e-200}, 5e-200, 0, 1.0 / cplx(3e-200, 4e-200)},     // at the floor, squares underflow
        {{3e-200, 4e-200}, 5e-190, 0, 1.0 / cplx(3e-190, 4e-190)},     // raised to the floor
        {{0, 1e-320}, 1, 20, cplx(0, -10)},                            // a subnormal raised to 0.1
        {{3e200, -4e200}, 5e200, 60, 1.0 / cplx(3e200, -4e200)},       // squares overflow
        {{6e160, 8e160}, 1e300, 0, 1.0 / cplx(6e299, 8e299)},          // raised, the floor's square overflows
        {{0, 0}, 1, 60, 0},
    };
    for (const auto &c : cases) {
        const cplx got = resp::WaterLevel(c.peak, true, c.db).inverse(c.h);
        EXPECT_NEAR(std::abs(got - c.want) / std::abs(c.want == 0.0 ? cplx(1) : c.want), 0, 1e-15)
            << "h " << c.h << ", peak " << c.peak << ", " << c.db << " dB: got " << got << ", want " << c.want;
    }
    // The largest |h| of values whose squares overflow.
    const std::vector<cplx> big = {{3e200, 4e200}, {1, 0}};
    EXPECT_NEAR(resp::peak_magnitude(std::numeric_limits<double>::infinity(), big) / 5e200, 1, 1e-15);
}

// Threads correcting traces of two lengths at once, each taking the kept
// plan or replacing it, give what one thread gives alone; so does the
// child of a fork that finds the parent's plan kept.
TEST(Correct, TracesOfTwoLengthsInThreadsAndAForkedChild) {
    const std::string anmo = reftest::kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2010-02-27";
    ResponseCorrection o;
    response_correction_defaults(&o);
    o.per = RESPONSE_UNITS_VELOCITY, o.prefilter = 1, o.f1 = 0.01, o.f2 = 0.02, o.f3 = 8, o.f4 = 9;
    auto trace = [](std::size_t n) {
        std::vector<double> x(n);
        for (std::size_t k = 0; k < n; ++k) x[k] = std::sin(0.05 * static_cast<double>(k)) + static_cast<double>(k % 7);
        return x;
    };
    const std::size_t lengths[] = {3000, 4096};
    std::vector<std::vector<double>> alone;
    for (const std::size_t n : lengths) {
        alone.push_back(trace(n));
        ASSERT_EQ(response_correct(anmo.c_str(), alone.back().data(), n, 0.05, &o), RESPONSE_OK) << log_text();
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                const int which = (t + i) % 2;
                std::vector<double> x = trace(lengths[which]);
                if (response_correct(anmo.c_str(), x.data(), x.size(), 0.05, &o) != RESPONSE_OK || x != alone[which])
                    ++wrong;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<double> x = trace(lengths[1]);
        const bool same = response_correct(anmo.c_str(), x.data(), x.size(), 0.05, &o) == RESPONSE_OK && x == alone[1];
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's correction differs or failed";
}
