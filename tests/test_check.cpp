// Findings of the channel check: each code on a small channel that shows
// it, none on a clean one, and the thresholds on both sides.
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/check.hpp"
#include "helpers.hpp"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace {

// The findings of a response/1 document, as "code@stage" strings.
std::vector<std::string> findings(const std::string &doc, std::vector<resp::Finding> *all = nullptr) {
    resp::Source src{"check.json", doc};
    resp::ReadResult rr = resp::read_json(src, resp::Selector{});
    if (rr.matched.size() != 1) return {"unreadable"};
    resp::Channel &c = rr.matched.front();
    resp::finish_channel(c);
    Response *r = resp::build_response(c, "check.json", "check.json");
    std::vector<std::string> out;
    auto f = resp::check_channel(c, *r);
    for (const auto &x : f) out.push_back(std::string(x.code) + "@" + std::to_string(x.stage));
    if (all) *all = f;
    return out;
}

std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// A clean velocity sensor (A0 exact at 1 Hz), a digitizer and one FIR.
const std::string kSensor =
    R"({"type": "PAZ", "sequence": 1, "gain": 1500, "gain_frequency": 1, "input_units": "m/s", "output_units": "V",)"
    R"( "normalization": 2.7e2, "frequency": 1, "poles": [[-4.44, 4.44], [-4.44, -4.44]], "zeros": [[0, 0], [0, 0]]})";
const std::string kDigitizer =
    R"({"type": "FIR", "sequence": 2, "gain": 400000, "gain_frequency": 1, "input_units": "V", "output_units": "counts",)"
    R"( "numerator": [1], "samplerate": 200, "decimation_factor": 2})";
const std::string kFir =
    R"({"type": "FIR", "sequence": 3, "gain": 1, "gain_frequency": 0, "input_units": "counts", "output_units": "counts",)"
    R"( "numerator": [0.25, 0.5, 0.25], "samplerate": 100, "decimation_factor": 2, "delay": 0.01, "correction": 0.01})";

// The sensor's A0 made exact (1 / |P(1 Hz)|), times k.
std::string exact_sensor(double k = 1) {
    const std::complex<double> s(0, 2 * 3.141592653589793), p1(-4.44, 4.44), p2(-4.44, -4.44);
    const double a0 = k / std::abs(s * s / ((s - p1) * (s - p2)));
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", a0);
    std::string t = kSensor;
    t.replace(t.find("2.7e2"), 5, b);
    return t;
}

std::string doc(const std::string &sens, const std::vector<std::string> &stages) {
    std::string s = R"({"format": "response/1", )" + sens + R"("stages": [)";
    for (std::size_t i = 0; i < stages.size(); ++i) s += (i ? ", " : "") + stages[i];
    return s + "]}";
}

const std::string kSens = R"("sensitivity": 6e8, "sensitivity_frequency": 1, )";

void replace(std::string &s, const std::string &from, const std::string &to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

TEST(Check, EachCodeOnTheChannelThatShowsIt) {
    const std::string sensor = exact_sensor();
    ASSERT_EQ(join(findings(doc(kSens, {sensor, kDigitizer, kFir}))), "") << "the clean channel";
    struct Case {
        const char *what;
        std::string stage1, stage2, stage3, sens;
        const char *want;
    };
    auto with = [](std::string s, const std::string &from, const std::string &to) {
        replace(s, from, to);
        return s;
    };
    const std::vector<Case> cases = {
        {"A0 2 % off", exact_sensor(1.02), kDigitizer, kFir, kSens, "a0@1 sensitivity@0"},
        {"A0 0.4 % off", exact_sensor(1.004), kDigitizer, kFir, kSens, ""},
        {"gain at 0.02 Hz, A0 at 1 Hz", with(sensor, "\"gain_frequency\": 1", "\"gain_frequency\": 0.02"), kDigitizer,
         kFir, kSens, "gain-frequency@1 sensitivity@0"},
        {"taps sum to 1.01", sensor, kDigitizer, with(kFir, "0.5, 0.25]", "0.51, 0.25]"), kSens, "fir-sum@3"},
        {"taps sum to 1.0005", sensor, kDigitizer, with(kFir, "0.5, 0.25]", "0.5005, 0.25]"), kSens, ""},
        {"taps sum to 1.03", sensor, kDigitizer, with(kFir, "0.5, 0.25]", "0.53, 0.25]"), kSens, "fir-sum@3"},
        {"sensitivity 2 % off", sensor, kDigitizer, kFir, R"("sensitivity": 6.12e8, "sensitivity_frequency": 1, )",
         "gain-product@0 sensitivity@0"},
        {"sensitivity 0.5 % off", sensor, kDigitizer, kFir, R"("sensitivity": 6.03e8, "sensitivity_frequency": 1, )",
         ""},
        {"sensitivity at Nyquist", with(sensor, "\"gain_frequency\": 1", "\"gain_frequency\": 25"),
         with(kDigitizer, "\"gain_frequency\": 1", "\"gain_frequency\": 25"), kFir,
         R"("sensitivity": 6e8, "sensitivity_frequency": 25, )", "gain-frequency@1 sensitivity@0 nyquist@0"},
        {"rates that do not chain", sensor, kDigitizer, with(kFir, "\"samplerate\": 100", "\"samplerate\": 50"), kSens,
         "rate-chain@3"},
        {"units that do not chain", sensor, with(kDigitizer, "\"input_units\": \"V\"", "\"input_units\": \"mV\""), kFir,
         kSens, "unit-chain@2"},
        {"last output not counts", sensor, kDigitizer, with(kFir, "\"output_units\": \"counts\"", "\"output_units\": \"V\""),
         kSens, "not-counts@3"},
        {"a missing stage gain", sensor, with(kDigitizer, "\"gain\": 400000, ", ""), kFir, kSens,
         "missing-gain@2 sensitivity@0"},
        {"delay not corrected", sensor, kDigitizer, with(kFir, "\"correction\": 0.01", "\"correction\": 0"), kSens,
         "delay@3"},
        {"a polynomial stage", sensor, kDigitizer, R"({"type": "POLYNOMIAL", "sequence": 3, "coefficients": [0, 2]})",
         R"("sensitivity": 6e8, "sensitivity_frequency": 1, )", "polynomial@3"},
    };
    for (const Case &c : cases) {
        std::vector<resp::Finding> all;
        const std::string got = join(findings(doc(c.sens, {c.stage1, c.stage2, c.stage3}), &all));
        std::string texts;
        for (const auto &f : all) texts += "\n  " + std::string(resp::severity_name(f.severity)) + " " + f.code + ": " + f.text;
        EXPECT_EQ(got, c.want) << c.what << texts;
    }
}

// Severities follow the thresholds: taps 1e-3 to 0.02 off are a note, more
// a warning; rates are errors; the sentence carries the figures.
TEST(Check, SeveritiesAndSentences) {
    std::vector<resp::Finding> f;
    std::string fir = kFir;
    replace(fir, "0.5, 0.25]", "0.51, 0.25]");
    findings(doc(kSens, {exact_sensor(), kDigitizer, fir}), &f);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].severity, resp::Severity::Note);
    EXPECT_EQ(f[0].text, "the 3 taps sum to 1.01, not 1, with the gain given at 0 Hz");
    fir = kFir;
    replace(fir, "\"samplerate\": 100", "\"samplerate\": 50");
    findings(doc(kSens, {exact_sensor(), kDigitizer, fir}), &f);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].severity, resp::Severity::Error);
    EXPECT_EQ(f[0].text, "input rate 50 Hz, but stage 2 gives 200 Hz / 2 = 100 Hz");
}

// A RESP file cut between stages loads: the format cannot tell it from a
// shorter file.  The check can: a chain cut before its digitizer does not
// end in counts, and a stage cut before its gain has none.  A chain cut
// after its digitizer ends in counts, and nothing in it tells.
TEST(Check, ChainsOfAFileCutBetweenStages) {
    const std::string path = std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ";
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const std::size_t epoch = text.rfind("B050F03");  // the open epoch, from 2000-10-19 on
    ASSERT_NE(epoch, std::string::npos);
    struct Case {
        const char *cut_before;  // the blockette the cut comes before: its first line's tag, and which one
        int nth;                 // of the epoch; 0: the whole file
        const char *want;        // warnings and errors
    } cases[] = {
        {"", 0, ""},
        {"B058F03", 1, "missing-gain@1 not-counts@1"},  // the sensor's gain
        {"B054F03", 1, "not-counts@1"},                  // the digitizer
        {"B054F03", 2, ""},                              // the first FIR
    };
    for (const Case &c : cases) {
        std::size_t end = text.size();
        for (int k = 0; k < c.nth; ++k) {
            end = text.find(c.cut_before, k ? end + 1 : epoch);
            ASSERT_NE(end, std::string::npos) << c.cut_before;
        }
        if (c.nth) {
            // Back over the comment box before the blockette, to the end of the last one.
            end = text.rfind("\n", end) + 1;
            while (end > epoch && text[text.rfind("\n", end - 2) + 1] == '#') end = text.rfind("\n", end - 2) + 1;
        }
        SCOPED_TRACE(std::string("cut before ") + c.cut_before + " #" + std::to_string(c.nth));
        resp::Source src{path, std::string_view(text).substr(0, end)};
        resp::ReadResult rr = resp::read_resp(src, code("IU", "ANMO", "00", "BHZ"));
        ASSERT_EQ(rr.matched.size(), 2u);
        resp::Channel &ch = rr.matched.back();
        resp::finish_channel(ch);
        const Response *r = resp::build_response(ch, path, path);
        std::vector<std::string> got;
        std::string texts;
        for (const resp::Finding &f : resp::check_channel(ch, *r)) {
            if (f.severity == resp::Severity::Note) continue;
            got.push_back(std::string(f.code) + "@" + std::to_string(f.stage));
            texts += "\n  " + std::string(f.code) + ": " + f.text;
        }
        EXPECT_EQ(join(got), c.want) << ch.stages.size() << " stages" << texts;
    }
}

} // namespace
