// Combining a sensor's response with a datalogger's (response_combine),
// and restating a sensitivity (ResponseWriteOptions): over real pairs of
// Nominal Response Library files, the combined channel, written as RESP and
// as JSON and read back, evaluates to the product of its sources' stages to
// 1e-12, and its stated sensitivity is its response at the chosen frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "load/load.hpp"
#include "write/combine.hpp"
#include "writer.h"
#include "data_files.hpp"
#include "helpers.hpp"
#include "ref_util.hpp"

namespace {

using namespace reftest;
using resp::Channel;

// The one epoch a document holds, finished, with its records.
struct Loaded {
    Channel channel;
    std::unique_ptr<resp::Built> built;
};
Loaded read_text(const std::string &text, Format format = Format::Resp) {
    std::vector<Channel> chs = read_as(format, {"combined", text}, resp::Selector()).matched;
    if (chs.size() != 1) resp::fail("the document holds " + std::to_string(chs.size()) + " epochs");
    resp::finish_channel(chs[0]);
    Loaded l{chs[0], nullptr};
    l.built = resp::build_owned(l.channel, "combined", "combined");
    return l;
}

std::complex<double> value(Response &r, double f) {
    double re = 0, im = 0;
    EXPECT_EQ(eval_response(omega_of(f), &r, &re, &im), RESPONSE_OK) << take_log();
    return {re, im};
}
std::complex<double> value(Response_group &g, double f) {
    double re = 0, im = 0;
    EXPECT_EQ(eval_response_group(omega_of(f), &g, &re, &im), RESPONSE_OK) << take_log();
    return {re, im};
}

std::string combine_text(const std::string &sensor, const std::string &datalogger, double f, int format) {
    ResponseCombination k{"XX.STA.00.HHZ", "2020-01-01", nullptr, f};
    char *text = nullptr;
    if (response_combine_text(sensor.c_str(), datalogger.c_str(), &k, format, nullptr, &text) != RESPONSE_OK) {
        ADD_FAILURE() << sensor << " + " << datalogger << ": " << take_log();
        return "";
    }
    std::string s = text;
    response_text_free(text);
    return s;
}

// A sensor and a datalogger, the stages of each the combination keeps, and
// the frequency its sensitivity takes by default.
struct Pair {
    const char *sensor, *datalogger;
    int sensor_stages;       // the sensor's first stages kept
    int datalogger_first;    // the datalogger's first stage kept (1: its placeholder left out)
    double frequency;        // the default sensitivity frequency
};
const Pair kPairs[] = {
    // 1 Hz lies above the 1 sps output's Nyquist frequency: the datalogger's 0.05 Hz, where the sensor is flat
    {"resp/RESP.XX.NS007..BHZ.CMG3T.120.1500", "resp/RESP.XX.NR001..LHZ.130.1.1", 1, 1, 0.05},
    // the DAQ3's digital high-pass gives 0.53 of its gain at the sensor's 1 Hz, the STS-2 peaks at the
    // DAQ3's 50 Hz: flat at neither, the sensor's
    {"resp/RESP.XX.NS085..BHZ.STS2_gen3.120.1500", "resp/RESP.XX.SS024..GHZ.DAQ3.1.4000.0_1", 1, 1, 1},
    {"resp/RESP.XX.NS306..SHZ.GS13.1.2180", "resp/RESP.XX.NK439..FHZ.ROCK.16.10.5000.C", 1, 1, 5},
    {"more2/resp/RESP.XX.NS678..BHZ.OmniTilt.10.590", "more2/resp/RESP.XX.NR008..HHZ.130.1.100", 1, 1, 1},
    {"more2/resp/RESP.XX.IS006..BDF.60UHP.0_03.0_009", "more2/resp/RESP.XX.NN002..BHZ.HRD24.1.10.0_001", 1, 1, 1},
    {"more2/resp/RESP.XX.NS510..BNZ.SA10.DC_100.10V.1G", "resp/RESP.XX.NK439..FHZ.ROCK.16.10.5000.C", 1, 1, 1},
    // NRL v2: the sensor carries no datalogger, the datalogger no sensor
    {"more2/resp/CMG-3T_LP120_HF50_SG1500_STgroundVel.resp", "more/resp/130-01_PG1_FR1.resp", 1, 0, 0.25},
};

TEST(Combine, NrlPairsAreTheProductOfTheirStages) {
    require_collections();
    std::vector<double> hz;
    for (int k = 0; k <= 100; ++k) hz.push_back(std::pow(10.0, -3.0 + 6.0 * k / 100));
    for (const Pair &p : kPairs) {
        const std::string sensor = data_path(p.sensor), datalogger = data_path(p.datalogger);
        const auto s = resp::build_owned(resp::select_channel(sensor).channel, sensor, sensor);
        const auto d = resp::build_owned(resp::select_channel(datalogger).channel, datalogger, datalogger);
        // The document's format, its reader, and the frequency asked for (0: the default).
        const struct {
            int format;
            Format reads_as;
            double f;
        } ways[] = {{RESPONSE_FORMAT_RESP, Format::Resp, 0}, {RESPONSE_FORMAT_RESP, Format::Resp, 0.5},
                    {RESPONSE_FORMAT_JSON, Format::Json, 0}};
        for (const auto &way : ways) {
            const double f = way.f;
            const std::string text = combine_text(sensor, datalogger, f, way.format);
            if (text.empty()) continue;
            const Loaded c = read_text(text, way.reads_as);
            const std::string row = std::string(p.sensor) + " + " + p.datalogger + " at " + std::to_string(f) +
                                    " as " + std::to_string(way.format);
            ASSERT_EQ(c.built->response->ngroups,
                      p.sensor_stages + d.get()->response->ngroups - p.datalogger_first)
                << row;
            EXPECT_EQ(c.channel.sensitivity_frequency, f == 0 ? p.frequency : f) << row;
            for (std::size_t i = 0; i < c.channel.stages.size(); ++i)
                EXPECT_EQ(c.channel.stages[i].sequence, static_cast<int>(i) + 1) << row;
            EXPECT_EQ(c.channel.net + "." + c.channel.sta + "." + c.channel.loc + "." + c.channel.cha,
                      "XX.STA.00.HHZ");
            EXPECT_EQ(c.channel.start, 1577836800.0) << row;
            EXPECT_EQ(c.channel.end, resp::kOpenEnd) << row;
            for (double x : hz) {
                std::complex<double> product = 1;
                for (int i = 0; i < p.sensor_stages; ++i) product *= value(s->response->groups[i], x);
                for (int i = p.datalogger_first; i < d->response->ngroups; ++i)
                    product *= value(d->response->groups[i], x);
                const std::complex<double> got = value(*c.built->response, x);
                EXPECT_LE(std::abs(got - product), 1e-12 * std::abs(product))
                    << row << " at " << x << " Hz: " << got << " vs " << product;
            }
            const double fs = c.channel.sensitivity_frequency;
            EXPECT_NEAR(c.channel.sensitivity, std::abs(value(*c.built->response, fs)), 1e-15 * c.channel.sensitivity)
                << row;
        }
    }
}

// The combined units and stages: the sensor's input, the datalogger's
// output, each with its description.
TEST(Combine, UnitsOfTheChain) {
    const std::string text = combine_text(data_path("resp/RESP.XX.NS007..BHZ.CMG3T.120.1500"),
                                          data_path("resp/RESP.XX.NR001..LHZ.130.1.1"), 0, RESPONSE_FORMAT_RESP);
    const Loaded c = read_text(text);
    EXPECT_EQ(c.channel.input_units, "M/S");
    EXPECT_EQ(c.channel.input_units_description, "Velocity in Meters Per Second");
    EXPECT_EQ(c.channel.output_units, "COUNTS");
    EXPECT_EQ(c.channel.stages[0].output_units, "V");
    EXPECT_EQ(c.channel.stages[0].zeros.size(), 2u);
}

TEST(Combine, Refusals) {
    const std::string sensor = data_path("resp/RESP.XX.NS007..BHZ.CMG3T.120.1500");
    const std::string datalogger = data_path("resp/RESP.XX.NR001..LHZ.130.1.1");
    struct Case {
        const char *what;
        std::string sensor, datalogger;
        ResponseCombination k;
        const char *message;
    } cases[] = {
        {"a whole channel as the sensor", data_path("resp/RESP.IU.ANMO.00.BHZ") + "#IU.ANMO.00.BHZ@1999-01-01",
         datalogger, {"XX.A.00.HHZ", nullptr, nullptr, 0}, "is a digital stage that scales"},
        {"a datalogger as the sensor", datalogger, datalogger, {"XX.A.00.HHZ", nullptr, nullptr, 0},
         "is a digital stage that scales"},
        {"a sensor as the datalogger", sensor, data_path("resp/RESP.XX.NS306..SHZ.GS13.1.2180"),
         {"XX.A.00.HHZ", nullptr, nullptr, 0}, "gives V, the datalogger's XX.NS306..SHZ takes M/S"},
        {"a code of three parts", sensor, datalogger, {"XX.A.HHZ", nullptr, nullptr, 0}, "is not NET.STA.LOC.CHA"},
        {"no station", sensor, datalogger, {"XX..00.HHZ", nullptr, nullptr, 0}, "is not NET.STA.LOC.CHA"},
        {"a start that is not a time", sensor, datalogger, {"XX.A.00.HHZ", "yesterday", nullptr, 0},
         "start \"yesterday\" is not a time"},
        {"an end before the start", sensor, datalogger, {"XX.A.00.HHZ", "2020-01-01", "2019-01-01", 0},
         "ends before it starts"},
        {"a negative frequency", sensor, datalogger, {"XX.A.00.HHZ", nullptr, nullptr, -1},
         "a sensitivity frequency above 0 Hz"},
        {"a file of two epochs", data_path("resp/RESP.IU.ANMO.00.BHZ"), datalogger,
         {"XX.A.00.HHZ", nullptr, nullptr, 0}, "IU.ANMO.00.BHZ"},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        EXPECT_EQ(response_combine_text(c.sensor.c_str(), c.datalogger.c_str(), &c.k, RESPONSE_FORMAT_RESP, nullptr,
                                        &text),
                  RESPONSE_ERR)
            << c.what;
        const std::string log = take_log();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(text, nullptr) << c.what;
    }
}

// A combination written into a file, whole; a failed one leaves none.
TEST(Combine, IntoAFile) {
    const std::string out = testing::TempDir() + "combined.resp";
    std::remove(out.c_str());
    ResponseCombination k{"XX.STA..HHZ", "open", "open", 0};
    ASSERT_EQ(response_combine(data_path("resp/RESP.XX.NS007..BHZ.CMG3T.120.1500").c_str(),
                               data_path("resp/RESP.XX.NR001..LHZ.130.1.1").c_str(), &k, RESPONSE_FORMAT_RESP,
                               out.c_str(), nullptr),
              RESPONSE_OK)
        << take_log();
    const Loaded c = read_text(slurp(out));
    EXPECT_EQ(c.channel.loc, "");
    EXPECT_EQ(c.channel.start, resp::kNoStart);
    std::remove(out.c_str());
    k.code = "bad";
    EXPECT_EQ(response_combine(data_path("resp/RESP.XX.NS007..BHZ.CMG3T.120.1500").c_str(),
                               data_path("resp/RESP.XX.NR001..LHZ.130.1.1").c_str(), &k, RESPONSE_FORMAT_RESP,
                               out.c_str(), nullptr),
              RESPONSE_ERR);
    take_log();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

// Restated: the sensitivity is the magnitude of the response the written
// epoch evaluates to, at its stated frequency or at the one asked for.
TEST(Restate, SensitivityIsTheResponse) {
    const std::string name = data_path("resp/RESP.IU.ANMO.00.BHZ");
    const char *names[] = {name.c_str()};
    struct Case {
        int restate;
        double frequency;
        double want_frequency;  // NaN: the file's, unchanged sensitivity
    } cases[] = {{0, 0, NAN}, {1, 0, 0.02}, {1, 1, 1}, {1, 0.5, 0.5}};
    for (const Case &k : cases) {
        ResponseWriteOptions o{};
        o.restate_sensitivity = k.restate;
        o.restate_frequency = k.frequency;
        char *text = nullptr;
        ASSERT_EQ(response_write_text(names, 1, RESPONSE_FORMAT_RESP, &o, &text), RESPONSE_OK) << take_log();
        std::vector<Channel> chs = read_as(Format::Resp, {"restated", text}, resp::Selector()).matched;
        response_text_free(text);
        ASSERT_EQ(chs.size(), 2u);
        const Channel file = resp::select_channel(name + "#IU.ANMO.00.BHZ@1999-01-01").channel;
        resp::finish_channel(chs[0]);
        if (std::isnan(k.want_frequency)) {
            EXPECT_EQ(chs[0].sensitivity, file.sensitivity);
            EXPECT_EQ(chs[0].sensitivity_frequency, file.sensitivity_frequency);
            continue;
        }
        EXPECT_EQ(chs[0].sensitivity_frequency, k.want_frequency);
        const auto b = resp::build_owned(chs[0], "restated", "restated");
        EXPECT_EQ(chs[0].sensitivity, std::abs(value(*b->response, k.want_frequency))) << k.frequency;
        // 2.0617e3 V/(m/s) x 419430 counts/V: within a percent of the file's at its own frequency.
        if (k.want_frequency == 0.02) {
            EXPECT_NEAR(chs[0].sensitivity / file.sensitivity, 1, 0.01);
        }
    }
    // A frequency to restate at without a stated one: the library's
    // function refuses rather than inventing one.
    Channel c = resp::select_channel(name + "#IU.ANMO.00.BHZ@1999-01-01").channel;
    c.has_sensitivity = false;
    EXPECT_THROW(resp::restate_sensitivity(c), resp::Error);
    EXPECT_THROW(resp::restate_sensitivity(c, -1), resp::Error);
}

} // namespace
