// Findings of the channel check: each code on a small channel that shows
// it, none on a clean one, and the thresholds on both sides.
#include <complex>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/check.hpp"
#include "eval/eval.hpp"
#include "data_files.hpp"
#include "helpers.hpp"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace {

// The findings of a response/1 document, as "code@stage" strings.
std::vector<std::string> findings(const std::string &doc, std::vector<resp::Finding> *all = nullptr) {
    // Takes the full way of a channel: read, finish, build, check. The rules must run before
    // build_response() and check_channel(), as in the other tests here that read a channel
    // themselves.
    resp::Source src{"check.json", doc};
    resp::ReadResult rr = resp::read_json(src, resp::Selector{});
    // A text that does not hold exactly one channel gives a word that no case expects. In that
    // event *all is left as it was.
    if (rr.matched.size() != 1) return {"unreadable"};
    resp::Channel &c = rr.matched.front();
    resp::finish_channel(c);
    Response *r = resp::build_response(c, "check.json", "check.json");
    std::vector<std::string> out;
    auto f = resp::check_channel(c, *r);
    // Stage 0 stands for the channel as a whole, as in "sensitivity@0"; other numbers are those of
    // the stages.
    for (const auto &x : f) out.push_back(std::string(x.code) + "@" + std::to_string(x.stage));
    // Assigned, not appended, so a caller may pass the same vector again.
    if (all) *all = f;
    return out;
}

// An empty list gives an empty string, which is how the cases write "no findings". The order is
// kept, so a comparison also fixes the order in which the check reports.
std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// A clean velocity sensor (A0 exact at 1 Hz), a digitizer and one FIR.
const std::string kSensor =
    R"({"type": "PAZ", "sequence": 1, "gain": 1500, "gain_frequency": 1, "input_units": "m/s", "output_units": "V",)"
    R"( "normalization": 2.7e2, "frequency": 1, "poles": [[-4.44, 4.44], [-4.44, -4.44]], "zeros": [[0, 0], [0, 0]]})";
// Made to fit its neighbours: it takes the sensor's volts, and 200 Hz divided by 2 gives the 100
// Hz that kFir states as its input rate.
const std::string kDigitizer =
    R"({"type": "FIR", "sequence": 2, "gain": 400000, "gain_frequency": 1, "input_units": "V", "output_units": "counts",)"
    R"( "numerator": [1], "samplerate": 200, "decimation_factor": 2})";
// The taps sum to 0.25 + 0.5 + 0.25 = 1 at 0 Hz, where its gain is given, and the delay equals the
// correction, so neither figure calls for a finding. The cases edit this text by exact substrings,
// spaces included.
const std::string kFir =
    R"({"type": "FIR", "sequence": 3, "gain": 1, "gain_frequency": 0, "input_units": "counts", "output_units": "counts",)"
    R"( "numerator": [0.25, 0.5, 0.25], "samplerate": 100, "decimation_factor": 2, "delay": 0.01, "correction": 0.01})";

// The sensor's A0 made exact (1 / |P(1 Hz)|), times k.
std::string exact_sensor(double k = 1) {
    // At 1 Hz s is 2 pi i. The two zeros at 0 give s squared, of size 39.48, and the pole pair
    // gives 55.79, so the exact A0 is about 1.413. A factor k of 1.02 then makes an A0 that is 2 %
    // too large.
    const std::complex<double> s(0, 2 * 3.141592653589793), p1(-4.44, 4.44), p2(-4.44, -4.44);
    const double a0 = k / std::abs(s * s / ((s - p1) * (s - p2)));
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", a0);
    std::string t = kSensor;
    // The 2.7e2 in kSensor is no usable A0 but the mark that is overwritten here, five characters
    // long. Changing it there without changing it here makes replace() throw or leave part of the
    // old number behind.
    t.replace(t.find("2.7e2"), 5, b);
    return t;
}

// The text in sens goes before the stages and must bring its own trailing comma, as kSens does; an
// empty one is fine too.
std::string doc(const std::string &sens, const std::vector<std::string> &stages) {
    std::string s = R"({"format": "response/1", )" + sens + R"("stages": [)";
    for (std::size_t i = 0; i < stages.size(); ++i) s += (i ? ", " : "") + stages[i];
    return s + "]}";
}

// The product of the stage gains: 1500 x 400000 x 1 = 6e8, at the sensor's gain frequency of 1 Hz.
const std::string kSens = R"("sensitivity": 6e8, "sensitivity_frequency": 1, )";

// Changes the first occurrence. The assertion catches an edit whose pattern no longer occurs,
// which would otherwise test the unchanged channel. It leaves this function but not the caller,
// and it needs the void return type.
void replace(std::string &s, const std::string &from, const std::string &to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Each case changes one thing about a channel that is clean otherwise, so the findings can be laid
// to that change.
TEST(Check, EachCodeOnTheChannelThatShowsIt) {
    const std::string sensor = exact_sensor();
    // Has to hold first: were the base channel to raise a finding of its own, it would turn up in
    // the cases below and hide what they show.
    ASSERT_EQ(join(findings(doc(kSens, {sensor, kDigitizer, kFir}))), "") << "the clean channel";
    struct Case {
        const char *what;
        std::string stage1, stage2, stage3, sens;
        const char *want;
    };
    // Takes the text by value, so the shared stage texts stay as they are and a case gets its own
    // edited copy.
    auto with = [](std::string s, const std::string &from, const std::string &to) {
        replace(s, from, to);
        return s;
    };
    // Several cases come in pairs on both sides of a limit: an A0 off by 2 % is found and by 0.4 %
    // is not, likewise a sensitivity of 6.12e8 or 6.03e8 against 6e8. The rates run 200 / 2 = 100
    // and 100 / 2 = 50 Hz, so 25 Hz is the Nyquist frequency of the output. Some changes have a
    // second effect, since a wrong A0 also moves the response away from the stated sensitivity.
    // One uncorrected delay is reported at its stage, two at stage 0.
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
        {"delays not corrected in two stages: one note for the channel", sensor,
         with(kDigitizer, "\"decimation_factor\": 2", "\"decimation_factor\": 2, \"delay\": 0.5"),
         with(kFir, "\"correction\": 0.01", "\"correction\": 0"), kSens, "delay@0"},
        {"a polynomial stage", sensor, kDigitizer, R"({"type": "POLYNOMIAL", "sequence": 3, "coefficients": [0, 2]})",
         R"("sensitivity": 6e8, "sensitivity_frequency": 1, )", "polynomial@3"},
    };
    for (const Case &c : cases) {
        std::vector<resp::Finding> all;
        const std::string got = join(findings(doc(c.sens, {c.stage1, c.stage2, c.stage3}), &all));
        std::string texts;
        // Gathers severity, code and sentence of what was found, to explain a mismatch.
        for (const auto &f : all) texts += "\n  " + std::string(resp::severity_name(f.severity)) + " " + f.code + ": " + f.text;
        // Compares the whole list, so an extra finding fails the case as much as a missing one.
        EXPECT_EQ(got, c.want) << c.what << texts;
    }
}

// Severities follow the thresholds: taps 1e-3 to 0.02 off are a note, more
// a warning; rates are errors; the sentence carries the figures.
TEST(Check, SeveritiesAndSentences) {
    std::vector<resp::Finding> f;
    std::string fir = kFir;
    replace(fir, "0.5, 0.25]", "0.51, 0.25]");
    // The returned codes are not needed here; the findings themselves arrive through the second
    // argument.
    findings(doc(kSens, {exact_sensor(), kDigitizer, fir}), &f);
    // Guards the access to f[0] below, and shows that the change raised nothing else.
    ASSERT_EQ(f.size(), 1u);
    // The taps sum to 0.25 + 0.51 + 0.25 = 1.01, which is 0.01 off and so between the two limits.
    EXPECT_EQ(f[0].severity, resp::Severity::Note);
    EXPECT_EQ(f[0].text, "the 3 taps sum to 1.01, not 1, with the gain given at 0 Hz");
    // Starts again from the clean stage, so the change to the taps does not carry over into the
    // test of the rates.
    fir = kFir;
    replace(fir, "\"samplerate\": 100", "\"samplerate\": 50");
    findings(doc(kSens, {exact_sensor(), kDigitizer, fir}), &f);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].severity, resp::Severity::Error);
    // The digitizer is stage 2 and delivers 200 / 2 = 100 Hz, which the FIR's stated 50
    // contradicts. The sentence has to give both figures and the division.
    EXPECT_EQ(f[0].text, "input rate 50 Hz, but stage 2 gives 200 Hz / 2 = 100 Hz");
}

// A RESP file cut between stages loads: the format cannot tell it from a
// shorter file.  The check can: a chain cut before its digitizer does not
// end in counts, and a stage cut before its gain has none.  A chain cut
// after its digitizer ends in counts, and nothing in it tells.
TEST(Check, ChainsOfAFileCutBetweenStages) {
    const std::string path = std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ";
    std::ifstream in(path, std::ios::binary);
    // The stream iterators copy the bytes as they are, without skipping white space, so positions
    // found in text are positions in the file.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Searching from the end finds the last epoch header; the cuts below are placed inside that
    // epoch, and the one before it stays whole.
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
    // The whole file comes first, as the control: it must give no warning, so that those of the
    // cut files come from the cut.
    for (const Case &c : cases) {
        std::size_t end = text.size();
        for (int k = 0; k < c.nth; ++k) {
            // The first search starts at the epoch, the later ones one character past the last
            // hit, as otherwise the same tag would be found again. For nth 2 the cut thus comes
            // before the second such blockette. With nth 0 the loop does not run and end stays the
            // size of the text.
            end = text.find(c.cut_before, k ? end + 1 : epoch);
            ASSERT_NE(end, std::string::npos) << c.cut_before;
        }
        // First goes back to the start of the tag's line. There, end - 1 is the line break that
        // closes the line before, so the search from end - 2 finds the break before that line, and
        // the character after it is the line's first. While that is '#', the cut moves up one
        // line, but not past the epoch's start.
        if (c.nth) {
            // Back over the comment box before the blockette, to the end of the last one.
            end = text.rfind("\n", end) + 1;
            while (end > epoch && text[text.rfind("\n", end - 2) + 1] == '#') end = text.rfind("\n", end - 2) + 1;
        }
        SCOPED_TRACE(std::string("cut before ") + c.cut_before + " #" + std::to_string(c.nth));
        // A view of the first part of text, so nothing is copied and text must outlive the
        // reading.
        resp::Source src{path, std::string_view(text).substr(0, end)};
        resp::ReadResult rr = resp::read_resp(src, code("IU", "ANMO", "00", "BHZ"));
        // Both epochs of the code must be found, the cut one included: a cut between blockettes is
        // not an error to the reader.
        ASSERT_EQ(rr.matched.size(), 2u);
        // The cut epoch is the last in the file and so the last one matched.
        resp::Channel &ch = rr.matched.back();
        resp::finish_channel(ch);
        const Response *r = resp::build_response(ch, path, path);
        std::vector<std::string> got;
        std::string texts;
        for (const resp::Finding &f : resp::check_channel(ch, *r)) {
            // The expected strings list warnings and errors; notes would only add to them without
            // telling whether the chain was cut.
            if (f.severity == resp::Severity::Note) continue;
            got.push_back(std::string(f.code) + "@" + std::to_string(f.stage));
            texts += "\n  " + std::string(f.code) + ": " + f.text;
        }
        // The number of stages read is part of the message, as it shows where the cut fell.
        EXPECT_EQ(join(got), c.want) << ch.stages.size() << " stages" << texts;
    }
}


// The findings of a channel as "code@stage:severity", and their sentences.
std::string described(const resp::Channel &c, const Response &r, std::string *texts = nullptr) {
    // Unlike findings(), works on a channel that has already been built into a response, and adds
    // the severity, so a case can tell a note from a warning of the same code.
    std::vector<std::string> out;
    for (const resp::Finding &f : resp::check_channel(c, r)) {
        out.push_back(std::string(f.code) + "@" + std::to_string(f.stage) + ":" + resp::severity_name(f.severity));
        // Appended, so the caller should start with an empty string.
        if (texts) *texts += "\n  " + std::string(f.code) + ": " + f.text;
    }
    return join(out);
}

// The same of the one channel a text holds; "unread" when it holds not one.
std::string described_text(const TextReader &read, const std::string &text, std::string *texts) {
    // The reader is called like a function and also supplies the name under which the response is
    // built. The word "unread" matches no expected list and so fails the case.
    resp::ReadResult rr = read(text);
    if (rr.matched.size() != 1) return "unread";
    return described(rr.matched[0], *resp::build_response(rr.matched[0], read.name, read.name), texts);
}

// A StationXML channel XX.STA.00.BHZ of a sensor and a digitizer, with the
// channel's sample rate, its sensitivity and the sensor's A0 as given.
std::string xml_channel(const std::string &rate, const std::string &sensitivity, const std::string &a0) {
    // The three arguments are whole elements, placed where the format wants them; an empty one
    // leaves its element out. The sensor has the pole pair and gain of kSensor but a single zero
    // at 0. The digitizer is a FIR that takes 100 Hz and divides by 2, so the channel delivers 50
    // Hz, and the product of the gains is 1500 x 400000 = 6e8.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<FDSNStationXML xmlns="http://www.fdsn.org/xml/station/1" schemaVersion="1.1"><Source>t</Source>
<Network code="XX"><Station code="STA"><Channel code="BHZ" locationCode="00" startDate="2020-01-01T00:00:00">)" +
           rate + "<Response>" + sensitivity + R"(
<Stage number="1"><PolesZeros><InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>
<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>)" +
           a0 + R"(<Zero><Real>0</Real><Imaginary>0</Imaginary></Zero>
<Pole><Real>-4.44</Real><Imaginary>4.44</Imaginary></Pole><Pole><Real>-4.44</Real><Imaginary>-4.44</Imaginary></Pole>
</PolesZeros><StageGain><Value>1500</Value><Frequency>1</Frequency></StageGain></Stage>
<Stage number="2"><FIR><InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
<Symmetry>NONE</Symmetry><NumeratorCoefficient>0.25</NumeratorCoefficient><NumeratorCoefficient>0.5</NumeratorCoefficient>
<NumeratorCoefficient>0.25</NumeratorCoefficient></FIR><Decimation><InputSampleRate>100</InputSampleRate><Factor>2</Factor>
<Offset>0</Offset><Delay>0</Delay><Correction>0</Correction></Decimation>
<StageGain><Value>400000</Value><Frequency>0</Frequency></StageGain></Stage>
</Response></Channel></Station></Network></FDSNStationXML>
)";
}

// The value comes as text, so that a case can pass all the digits of a computed response through
// figure().
std::string sensitivity_at(const std::string &value, const std::string &f) {
    return "<InstrumentSensitivity><Value>" + value + "</Value><Frequency>" + f +
           "</Frequency><InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>"
           "</InstrumentSensitivity>";
}

// Seventeen significant digits bring a double back unchanged. The six of a plain %g would put a
// rounding error between the stated sensitivity and the response it was taken from.
std::string figure(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The findings that compare the channel with itself as a whole: the
// product of gains against a sensitivity that the response matches, the
// channel's rate, an A0 that cannot hold, a sensitivity without its value.
TEST(Check, ChannelFindings) {
    const TextReader read{resp::read_stationxml, "t.xml"};
    // With one zero at 0 and the pole pair, |P| at 1 Hz is 6.283 / 55.79 = 0.113, so the A0 that
    // fits is about 8.88. An A0 of 1 is far from it, which is why the cases that use this text
    // expect a0@1:warning.
    const std::string kA0 = "<NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>";
    // The response at 10 Hz, where the FIR has rolled off to 0.905 of its gain.
    double at10 = 0;
    {
        // The sensitivity of 1 is just a filler: the response is computed first and then stated as
        // the sensitivity in the cases. The figure for the FIR is 0.5 + 0.5 cos(2 pi 10 / 100) =
        // 0.905.
        resp::ReadResult rr = read(xml_channel("", sensitivity_at("1", "10"), kA0));
        ASSERT_EQ(rr.matched.size(), 1u);
        const Response *r = resp::build_response(rr.matched[0], "t.xml", "t.xml");
        double re, im;
        // The frequency is in radians per second, here for 10 Hz. The evaluator takes a pointer to
        // a non-const Response, hence the cast.
        ASSERT_EQ(eval_response(2 * 3.141592653589793 * 10, const_cast<Response *>(r), &re, &im), 0);
        // The modulus, as a sensitivity is stated without a phase.
        at10 = std::hypot(re, im);
    }
    // The rate that the chain really delivers, 100 / 2 = 50 Hz. The case with 100 states the
    // digitizer's input rate instead and must be warned about.
    const std::string kRate = "<SampleRate>50</SampleRate>";
    // Dividing at10 by 1.03 states a sensitivity that the response exceeds by 3 %, so the gain
    // product becomes a warning and is joined by the sensitivity. Leaving out the sensitivity
    // altogether is a note, while an element that is there without its value is a warning under
    // the same code.
    struct Case {
        const char *what;
        std::string rate, sensitivity, a0;
        const char *want;
    } cases[] = {
        {"the response at 10 Hz as stated: the product of the gains is only a note", kRate,
         sensitivity_at(figure(at10), "10"), kA0, "a0@1:warning gain-product@0:note"},
        {"the response at 10 Hz 3 % above it: both warn", kRate, sensitivity_at(figure(at10 / 1.03), "10"), kA0,
         "a0@1:warning gain-product@0:warning sensitivity@0:warning"},
        {"a channel rate that the decimation contradicts", "<SampleRate>100</SampleRate>",
         sensitivity_at(figure(at10), "10"), kA0, "a0@1:warning channel-rate@0:warning gain-product@0:note"},
        {"no channel rate: nothing to compare", "", sensitivity_at(figure(at10), "10"), kA0,
         "a0@1:warning gain-product@0:note"},
        {"A0 0 at 1 Hz, which the gain rule replaces", kRate, sensitivity_at(figure(at10), "10"),
         "<NormalizationFactor>0</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>",
         "a0@1:warning a0-replaced@1:warning gain-product@0:note"},
        {"A0 at 0 Hz, where |P| is 0", kRate, sensitivity_at(figure(at10), "10"),
         "<NormalizationFactor>5</NormalizationFactor><NormalizationFrequency>0</NormalizationFrequency>",
         "a0-replaced@1:warning gain-product@0:note"},
        {"no sensitivity", kRate, "", kA0, "a0@1:warning no-sensitivity@0:note"},
        {"an InstrumentSensitivity without a Value", kRate,
         "<InstrumentSensitivity><InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name>"
         "</OutputUnits></InstrumentSensitivity>",
         kA0, "a0@1:warning no-sensitivity@0:warning"},
    };
    for (const Case &c : cases) {
        std::string texts;
        // The sentences are collected by the call that makes the first argument and are printed on
        // a mismatch.
        EXPECT_EQ(described_text(read, xml_channel(c.rate, c.sensitivity, c.a0), &texts), c.want) << c.what << texts;
    }
}

// Real channels: b33multinetwork.xml gives its FIR's gain at 0 Hz and the
// sensitivity at 10 Hz, in the FIR's roll-off, where the response matches
// it: a note; KY.MOKY states a sensitivity 2.5e3 times below its response.
TEST(Check, GainProductOfRealChannels) {
    const std::string file = reftest::data_path("more/stationxml/b33multinetwork.xml");
    // Real files may raise other codes as well, so the expected text covers two of them and the
    // loop below passes over the rest.
    struct Case {
        const char *selector;
        const char *want;  // gain-product and sensitivity findings
    } cases[] = {
        {"II.ABKT.00.SHZ", "gain-product@0:note"},
        {"II.TLY.00.SHZ@2007-07-07", "gain-product@0:note"},
        {"KY.BHKY.00.SHZ", "gain-product@0:note"},
        {"KY.MOKY.00.SHZ", "gain-product@0:warning sensitivity@0:warning"},
    };
    for (const Case &c : cases) {
        // The selector follows the file after '#'. The one with '@' and a date picks the epoch in
        // force on that day, where the code alone could mean several.
        const resp::Selected sel = resp::select_channel(file + "#" + c.selector);
        // The owner is kept in a variable while its response is checked.
        const auto built = resp::build_owned(sel.channel, file, file);
        std::vector<std::string> got;
        std::string texts;
        for (const resp::Finding &f : resp::check_channel(sel.channel, *built->response)) {
            // Written before the filter, so a failing case shows the other findings too.
            texts += "\n  " + std::string(f.code) + ": " + f.text;
            if (std::string(f.code) == "gain-product" || std::string(f.code) == "sensitivity")
                got.push_back(std::string(f.code) + "@" + std::to_string(f.stage) + ":" + resp::severity_name(f.severity));
        }
        EXPECT_EQ(join(got), c.want) << c.selector << texts;
    }
}

// Epochs of one code that overlap: one finding per code, counting the
// epochs that overlap another, with the first two that do.
TEST(Check, OverlappingEpochs) {
    // Reports a bad time with ADD_FAILURE, because the fatal assertions cannot be used in a
    // function that returns a value.
    auto at = [](const char *t) {
        resp::Time x;
        if (!resp::parse_time(t, x)) ADD_FAILURE() << t;
        return x;
    };
    // Sets just the code and the times, which is what the cases vary. The word "open" becomes
    // resp::kOpenEnd instead of going through the parser.
    auto epoch = [&](const char *cha, const char *start, const char *end) {
        resp::Candidate c;
        c.net = "XX", c.sta = "STA", c.loc = "", c.cha = cha;
        c.start = at(start);
        c.end = std::string(end) == "open" ? resp::kOpenEnd : at(end);
        return c;
    };
    // An epoch that starts at the moment another ends does not overlap it. The shared span runs
    // from the later start to the earlier end: 2004 to open and 2005 to 2006 share 2005 to 2006.
    // The first two are taken by start time, not by their place in the list, and an epoch counts
    // once however many others it meets, so the open one over two later ones makes 3 of 3.
    struct Case {
        const char *what;
        std::vector<resp::Candidate> epochs;
        const char *want;  // the findings' texts, one per line
    } cases[] = {
        {"epochs that follow each other", {epoch("BHZ", "2000-01-01", "2001-01-01"), epoch("BHZ", "2001-01-01", "open")},
         ""},
        {"the same times on other codes", {epoch("BHZ", "2000-01-01", "open"), epoch("BHN", "2000-01-01", "open")}, ""},
        {"one inside another",
         {epoch("BHZ", "2000-01-01", "2002-01-01"), epoch("BHZ", "2000-06-01", "2000-07-01"),
          epoch("BHZ", "2002-01-01", "open")},
         "XX.STA..BHZ: 2 of its 3 epochs overlap another; the first two: 2000-01-01T00:00:00 to 2002-01-01T00:00:00 "
         "and 2000-06-01T00:00:00 to 2000-07-01T00:00:00 share 2000-06-01T00:00:00 to 2000-07-01T00:00:00"},
        {"out of file order, an open end over two later ones",
         {epoch("BHZ", "2005-01-01", "2006-01-01"), epoch("BHZ", "2004-01-01", "open"),
          epoch("BHZ", "2007-01-01", "2008-01-01"), epoch("BHN", "2000-01-01", "2001-01-01"),
          epoch("BHN", "2000-12-01", "open")},
         "XX.STA..BHZ: 3 of its 3 epochs overlap another; the first two: 2004-01-01T00:00:00 to open and "
         "2005-01-01T00:00:00 to 2006-01-01T00:00:00 share 2005-01-01T00:00:00 to 2006-01-01T00:00:00\n"
         "XX.STA..BHN: 2 of its 2 epochs overlap another; the first two: 2000-01-01T00:00:00 to 2001-01-01T00:00:00 "
         "and 2000-12-01T00:00:00 to open share 2000-12-01T00:00:00 to 2001-01-01T00:00:00"},
        {"twins", {epoch("BHZ", "2000-01-01", "open"), epoch("BHZ", "2000-01-01", "open")},
         "XX.STA..BHZ: 2 of its 2 epochs overlap another; the first two: 2000-01-01T00:00:00 to open and "
         "2000-01-01T00:00:00 to open share 2000-01-01T00:00:00 to open"},
    };
    for (const Case &c : cases) {
        std::string got;
        // An overlap belongs to no stage, so its stage is 0, and it is a warning in every case
        // here. The texts are joined by line breaks in the order reported.
        for (const resp::Finding &f : resp::check_epochs(c.epochs)) {
            EXPECT_EQ(std::string(f.code), "overlap");
            EXPECT_EQ(f.severity, resp::Severity::Warning);
            EXPECT_EQ(f.stage, 0);
            got += (got.empty() ? "" : "\n") + f.text;
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// A SAC PZ CONSTANT against the A0 and SENSITIVITY comments, which the data
// centres multiply to it; a block without either has nothing to compare.
TEST(Check, SacPzConstant) {
    const TextReader read{resp::read_sacpz, "t.sacpz"};
    // An empty a0 or sensitivity leaves its comment line out, which is tested by its first
    // character. ZEROS 3 lists none of them, which in this format puts all three at the origin.
    auto block = [](const char *a0, const char *sensitivity, const char *constant) {
        std::string t = "* NETWORK     : XX\n* STATION     : STA\n* LOCATION    : 00\n* CHANNEL     : BHZ\n"
                        "* INPUT UNIT  : M\n* OUTPUT UNIT : COUNTS\n";
        if (*a0) t += std::string("* A0          : ") + a0 + "\n";
        if (*sensitivity) t += std::string("* SENSITIVITY : ") + sensitivity + " (M/S)\n";
        return t + "ZEROS 3\nPOLES 2\n-4.44 4.44\n-4.44 -4.44\nCONSTANT " + constant + "\n";
    };
    // The comments multiply to 2.5 x 4e8 = 1e9. A CONSTANT of 1.005e9 is within the tolerance and
    // 1.05e9 is not; the same 1.05e9 passes when either comment is missing, as there is no product
    // to hold it against.
    struct Case {
        const char *what, *a0, *sensitivity, *constant, *want;
    } cases[] = {
        {"CONSTANT = A0 x SENSITIVITY", "2.5", "4e8", "1e9", ""},
        {"0.5 % off", "2.5", "4e8", "1.005e9", ""},
        {"5 % off", "2.5", "4e8", "1.05e9", "sacpz-constant@0:warning"},
        {"no A0 comment", "", "4e8", "1.05e9", ""},
        {"no SENSITIVITY comment", "2.5", "", "1.05e9", ""},
    };
    for (const Case &c : cases) {
        std::string texts;
        EXPECT_EQ(described_text(read, block(c.a0, c.sensitivity, c.constant), &texts), c.want) << c.what << texts;
    }
    // Read once more to look at the sentence itself, which must name the three figures, their
    // product and the difference.
    const resp::ReadResult off = read(block("2.5", "4e8", "1.05e9"));
    ASSERT_EQ(off.matched.size(), 1u);
    const std::vector<resp::Finding> f =
        resp::check_channel(off.matched[0], *resp::build_response(off.matched[0], "t.sacpz", "t.sacpz"));
    // The size is asserted before f[0] is read.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].text, "CONSTANT 1.05e+09 is not the A0 2.5 times the SENSITIVITY 4e+08 of its comments, 1e+09 (5 %)");
}

// The codes that docs/checks.md tables are those of the library, with
// their severities.
TEST(Check, DocumentedCodes) {
    // The path leads from the test data up two directories to docs, so it depends on where the
    // data directory lies in the source tree.
    std::ifstream in(std::string(RESPONSE_TEST_DATA) + "/../../docs/checks.md");
    ASSERT_TRUE(in) << "docs/checks.md";
    std::map<std::string, std::string> documented;
    // Matches a table row whose first cell is a code in backquotes and whose second holds
    // severities in small letters, with commas and spaces allowed. Headings and rules of the table
    // have no backquotes there and are passed over.
    const std::regex row(R"(^\| `([a-z0-9-]+)` \| ([a-z, ]+) \|)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // The second cell is kept as written, so the library's severity text must use the same
        // words, order and punctuation.
        if (std::regex_search(line, m, row)) documented[m[1]] = m[2];
    }
    std::map<std::string, std::string> library;
    for (std::size_t i = 0; i < resp::kCheckCodeCount; ++i) library[resp::kCheckCodes[i].code] = resp::kCheckCodes[i].severity;
    // Comparing the two maps works both ways: a code that is missing on either side fails, as does
    // one whose severity differs.
    EXPECT_EQ(documented, library);
}

} // namespace
