// The SAC pole-zero writer and the header comments the reader takes back.
// Every loadable epoch of every data file is written where the format
// holds it, and its value is then the product of its analog pole-zero
// stages times the stated sensitivity per metre, to 1e-12; each refusal
// says why.  Hand-made chains show the conversions; the data centre's own
// SAC PZ file of IU.ANMO is what the writer makes of its StationXML.
#include <cmath>
#include <complex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/units.hpp"
#include "compare.hpp"
#include "data_files.hpp"
#include "helpers.hpp"
#include "load/load.hpp"
#include "write/writer.hpp"
#include "written.hpp"

namespace {

using cx = std::complex<double>;
using reftest::Epoch;

// The same grid as the JSON writer's tests use, for the sweep against expected() and for the
// comparisons of two built responses.
const std::vector<double> &frequencies() { return reftest::written_frequencies(); }

// All the channels go into one text, one block after another; blocks() takes such a text apart
// again.
std::string sacpz_of(const std::vector<resp::Channel> &cs) { return reftest::written(resp::WriteFormat::SacPZ, cs); }
// Spelling out the vector type sends the call to the overload for lists and not back to this one.
std::string sacpz_of(const resp::Channel &c) { return sacpz_of(std::vector<resp::Channel>{c}); }

const TextReader read_pz{resp::read_sacpz, "written.pz"};

// Every block of a SAC PZ text, each read by its own code and bounds (the
// reader keeps the stages of one match only).
std::vector<resp::Channel> blocks(const std::string &text) {
    // The first pass is only for its candidates, which give the codes and bounds of the blocks;
    // the stages come from the second pass, one block at a time.
    const resp::ReadResult all = read_pz(text, resp::ReadRequest());
    std::vector<resp::Channel> out;
    for (const resp::Candidate &c : all.candidates) {
        resp::Selector one;
        one.has_code = true;
        one.net = c.net, one.sta = c.sta, one.loc = c.loc, one.cha = c.cha;
        // The code alone is not enough, as one channel can have many epochs in a file (83 for
        // RESP.H2.H2O.00.HHZ). Both bounds are set, so the request means this block.
        one.has_epoch = true, one.epoch_start = c.start, one.epoch_end = c.end;
        resp::ReadResult rr = read_pz(text, one);
        // A block that cannot be selected is a failure and is left out, so the result is shorter
        // than the file. Callers compare the sizes before they index.
        if (rr.matched.empty()) ADD_FAILURE() << "no block " << resp::channel_code(c);
        else out.push_back(std::move(rr.matched.front()));
    }
    return out;
}
// The name "t.json" appears in the positions that the refusal messages below expect, so the two
// have to change together.
const TextReader read_json{resp::read_json, "t.json"};

// The analog stages' product at f, each A0 P(s) as the file states it
// (s = i omega, or i f for a stage in Hz), times the stated sensitivity
// per metre and (i omega)^k, k the input's order above displacement; for a
// SAC PZ source, its CONSTANT times P.
cx expected(const resp::Channel &c, double f) {
    const double w = (f * 2.0) * 3.141592653589793;
    cx h = 1;
    int analog = 0;
    for (const resp::Stage &s : c.stages) {
        // Digital stages, and stages switched off with apply 0, add nothing to the product.
        if (s.kind != resp::Kind::PAZ || !s.apply) continue;
        ++analog;
        // The variable follows the unit of the stage's own roots, so the roots are used as the
        // file states them. The writer converts Hz roots to rad/s instead, and the two ways have
        // to give the same value.
        const cx x = s.transfer_hz ? cx(0, f) : cx(0, w);
        h *= s.normalization;
        for (const auto &z : s.zeros) h *= x - cx(z.re, z.im);
        for (const auto &p : s.poles) h /= x - cx(p.re, p.im);
    }
    // Here the normalization already is the whole CONSTANT; multiplying by the sensitivity would
    // count the gain twice.
    if (c.gains_in_constant) return h;
    const resp::UnitInfo u = resp::classify_unit(c.input_units);
    resp::UnitConversion k;
    double per = 1;
    // A unit that does not convert to displacement, such as PA, keeps power 0 and scale 1. For
    // NM/S the power is 1 and the scale 1e-9, so a sensitivity of 5 becomes 5e9 per metre, with
    // one factor i omega.
    if (u.kind != resp::UnitKind::Other && resp::unit_conversion(u, resp::UnitKind::Displacement, k)) {
        for (int i = 0; i < k.power; ++i) h *= cx(0, w);
        per = u.si;
    }
    return h * (c.sensitivity / per);
}

// The text of a refusal after "no SAC pole-zero file: ", up to its first comma.
std::string reason(const std::string &what) {
    // Drops what stands before the key, such as the stage or channel, and the details after the
    // first comma or bracket, so that refusals of one kind are counted under one text. A message
    // without the key is kept from its start.
    const std::string key = "no SAC pole-zero file: ";
    auto p = what.find(key);
    std::string r = p == std::string::npos ? what : what.substr(p + key.size());
    return r.substr(0, r.find_first_of(",("));
}

// Counts the applied analog stages that have at least one pole or zero. A PAZ stage that is a
// plain gain has no roots to merge and is not counted.
int analog_with_roots(const resp::Channel &c) {
    int n = 0;
    for (const resp::Stage &s : c.stages)
        n += s.kind == resp::Kind::PAZ && s.apply && (!s.poles.empty() || !s.zeros.empty());
    return n;
}

TEST(SacPzWriter, EveryWritableEpochIsItsAnalogStagesTimesTheSensitivity) {
    reftest::require_collections();
    int written = 0, failed = 0;
    std::map<std::string, int> refused;
    std::map<std::string, int> several;  // files with several analog stages: epochs
    reftest::for_each_epoch([&](const Epoch &e) {
        try {
            // A trial build sorts out epochs that do not load, so that they are counted neither as
            // written nor as refused.
            resp::build_owned(e.channel, e.name, e.path);
        } catch (const resp::Error &) {
            return;  // does not load
        }
        std::string text;
        try {
            // Only the writing stands in this try, so an error in reading the text back cannot
            // pass for a refusal.
            text = sacpz_of(e.channel);
        } catch (const resp::Error &x) {
            // A refusal is allowed, but only with this code; its reason goes into the printed
            // summary.
            EXPECT_EQ(x.code(), resp::Code::Unwritable) << e.name << ": " << x.what();
            ++refused[reason(x.what())];
            return;
        }
        ++written;
        // Takes the file name after the last slash. Without a slash rfind gives npos, and adding 1
        // wraps it to 0, which keeps the whole path.
        if (analog_with_roots(e.channel) > 1) ++several[e.path.substr(e.path.rfind('/') + 1)];
        const resp::Channel back = read_pz(text).matched.at(0);
        auto b = resp::build_owned(back, "written.pz", "written.pz");
        double worst = 0, at = 0;
        for (double f : frequencies()) {
            double re = 0, im = 0;
            // ASSERT returns from the lambda only: the failure is recorded, this epoch ends and
            // the sweep goes on.
            ASSERT_EQ(eval_response(reftest::omega_of(f), b->response, &re, &im), RESPONSE_OK) << e.name << " at " << f;
            const cx want = expected(e.channel, f);
            // The distance is between complex numbers and relative to the expected size, so an
            // error in phase counts as much as one in amplitude.
            const double off = std::abs(cx(re, im) - want) / std::abs(want);
            if (!(off <= worst)) worst = off, at = f;
        }
        if (!(worst <= 1e-12) && ++failed <= 5)
            ADD_FAILURE() << e.name << ": off the analog stages times the sensitivity by " << worst << " at " << at
                          << " Hz\n"
                          << text;
    });
    EXPECT_EQ(failed, 0);
    // Guards against a sweep that passes because nearly everything was refused or nothing was
    // found.
    EXPECT_GT(written, 1000);
    std::printf("SAC PZ: %d epochs written", written);
    for (const auto &[why, n] : refused) std::printf("; refused %d: %s", n, why.c_str());
    std::printf("\nSAC PZ: several analog pole-zero stages:");
    for (const auto &[file, n] : several) std::printf(" %s (%d)", file.c_str(), n);
    std::printf("\n");
}

// Every data file with epochs of several analog pole-zero stages, and how
// many: each such epoch is written with the poles and zeros of all of them
// (the sweep above checks their value).  RESP.H2.H2O.00.HHZ: a sensor and a
// 3-pole filter, V to V, in each of its 83 epochs, 2 zeros added for its
// acceleration input.
TEST(SacPzWriter, SeveralAnalogStagesAllWritten) {
    reftest::require_collections();
    // File name to number of epochs with two or more analog stages that have roots. New data files
    // of this kind need a row here, as the check after the sweep works in both directions.
    const std::map<std::string, int> want = {
        {"1T_MONN_00_EDH.xml", 1}, {"DK.BSD..BHZ.xml", 1}, {"G_CAN__LHZ.xml", 1}, {"RESP.H2.H2O.00.HHZ", 83},
        {"TM.SKLT.__.BHZ_faulty_response.xml", 1}, {"b33multinetwork.xml", 7},
        {"ela-GMSseries_LF0_HR1000_FR100_CG1.xml", 1}, {"geeil.iris.xml", 3}, {"irisws_UW.xml.gz", 163},
        {"station_afc.xml", 1},
    };
    std::map<std::string, int> have;
    reftest::for_each_epoch([&](const Epoch &e) {
        if (analog_with_roots(e.channel) < 2) return;
        const std::string file = e.path.substr(e.path.rfind('/') + 1);
        std::size_t zeros = 0, poles = 0;
        // The merged file has to hold the roots of all applied analog stages together, so their
        // counts are added up.
        for (const resp::Stage &s : e.channel.stages)
            if (s.kind == resp::Kind::PAZ && s.apply) zeros += s.zeros.size(), poles += s.poles.size();
        resp::UnitConversion k;
        // The conversion to displacement adds one zero at 0 for each power of i omega: one for
        // velocity, two for acceleration. A unit that does not convert adds none, and k is then
        // not read.
        if (resp::unit_conversion(resp::classify_unit(e.channel.input_units), resp::UnitKind::Displacement, k) &&
            resp::classify_unit(e.channel.input_units).kind != resp::UnitKind::Other)
            zeros += static_cast<std::size_t>(k.power);
        std::string text;
        try {
            // Unlike in the sweep above, a refusal is a failure here: each of these epochs has to
            // be written.
            text = sacpz_of(e.channel);
        } catch (const resp::Error &x) {
            ADD_FAILURE() << e.name << ": " << x.what();
            return;
        }
        // Counted only once the text is written, so a refused epoch also shows as a wrong number
        // in the table.
        ++have[file];
        const resp::Channel back = read_pz(text).matched.at(0);
        EXPECT_EQ(back.stages.at(0).zeros.size(), zeros) << e.name << "\n" << text;
        EXPECT_EQ(back.stages.at(0).poles.size(), poles) << e.name << "\n" << text;
    });
    // The first loop finds files that are missing or have another count, the second finds files
    // the table does not know. Looking up a missing file adds it to have with 0, which does no
    // harm in the second loop because that file is in the table.
    for (const auto &[file, n] : want) EXPECT_EQ(have[file], n) << file;
    for (const auto &[file, n] : have) EXPECT_EQ(want.count(file), 1u) << file << ": " << n << " epochs not in the table";

    // The whole file at once: one block per epoch, each read back alone.
    const std::string path = reftest::data_path("more/resp/RESP.H2.H2O.00.HHZ");
    const std::string text = reftest::text_of(path);
    std::vector<resp::Channel> all = resp::read_resp(resp::Source{path, text}, resp::Selector()).matched;
    ASSERT_EQ(all.size(), 83u);
    // The reader is called directly here, so finish_channel is run on each channel before it is
    // written.
    for (auto &ch : all) resp::finish_channel(ch);
    const std::vector<resp::Channel> back = blocks(sacpz_of(all));
    ASSERT_EQ(back.size(), 83u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // H2O's acceleration input adds both of these zeros, as the stages themselves have none.
        // The five poles are two of the sensor and three of the filter.
        EXPECT_EQ(back[i].stages.at(0).zeros.size(), 2u) << i;
        EXPECT_EQ(back[i].stages.at(0).poles.size(), 5u) << i;
        // Equal bounds at each index also show that the blocks were written in the order of the
        // source.
        EXPECT_EQ(back[i].start, all[i].start) << i;
        EXPECT_EQ(back[i].end, all[i].end) << i;
    }
}

// The file the data centre serves for IU.ANMO is what the writer makes of
// its StationXML: the same roots and headers to the digits it writes, and
// CONSTANT A0 times SENSITIVITY.
TEST(SacPzWriter, AsTheDataCentreWritesIt) {
    const std::string xml = reftest::kData + "/stationxml/IU_ANMO_BH.xml";
    const std::string pz = reftest::kData + "/sacpz/IU_ANMO_BH.sacpz";
    const std::string xml_text = reftest::text_of(xml), pz_text = reftest::text_of(pz);
    std::vector<resp::Channel> src = resp::read_stationxml(resp::Source{xml, xml_text}, resp::Selector()).matched;
    const std::vector<resp::Channel> theirs = blocks(pz_text);
    for (auto &c : src) resp::finish_channel(c);
    // Our text goes through blocks() just as theirs does, so both sides pass the same reader and
    // only the texts can differ.
    const std::vector<resp::Channel> ours = blocks(sacpz_of(src));
    ASSERT_EQ(ours.size(), theirs.size());
    // The tolerance is relative to b: for 70738 and 5e-7 it allows about 0.035. The floor of
    // 1e-300 keeps it above 0 when b is 0, though so small that a must then be practically 0 too.
    auto near = [](double a, double b, double tol) { return std::fabs(a - b) <= tol * std::fmax(std::fabs(b), 1e-300); };
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const resp::Channel &a = ours[i], &b = theirs[i];
        SCOPED_TRACE(resp::channel_code(b) + " " + resp::format_time(b.start));
        // The channels are paired by index, so this and the two bounds below also check that both
        // files have the same order.
        EXPECT_EQ(resp::channel_code(a), resp::channel_code(b));
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.end, b.end);
        EXPECT_EQ(a.sensor, b.sensor);
        // The input is displacement whatever the StationXML states, as the writer converts it.
        EXPECT_EQ(a.stages[0].input_units, "M");
        const auto &x = a.stages[0], &y = b.stages[0];
        ASSERT_EQ(x.zeros.size(), y.zeros.size());
        ASSERT_EQ(x.poles.size(), y.poles.size());
        // Compared by index, so the order of the poles matters too. A number rounded to seven
        // significant digits is off by at most 5e-7 of its size.
        for (std::size_t k = 0; k < x.poles.size(); ++k)
            EXPECT_TRUE(near(x.poles[k].re, y.poles[k].re, 5e-7) && near(x.poles[k].im, y.poles[k].im, 5e-7)) << k;
        EXPECT_TRUE(near(x.normalization, y.normalization, 5e-7)) << x.normalization << " " << y.normalization;
        // The stated A0 and the sensitivity are copied headers, not products of rounded numbers,
        // so they are held to a far tighter bound than CONSTANT above.
        EXPECT_TRUE(near(a.stated_a0, b.stated_a0, 1e-12)) << a.stated_a0 << " " << b.stated_a0;
        EXPECT_TRUE(near(a.sensitivity, b.sensitivity, 1e-12)) << a.sensitivity << " " << b.sensitivity;
        EXPECT_EQ(a.sensitivity_units, b.sensitivity_units);
        EXPECT_EQ(a.sample_rate, b.sample_rate);
        EXPECT_EQ(a.latitude, b.latitude);
        EXPECT_EQ(a.longitude, b.longitude);
        EXPECT_EQ(a.elevation, b.elevation);
        EXPECT_EQ(a.depth, b.depth);
        EXPECT_EQ(a.azimuth, b.azimuth);
        EXPECT_EQ(a.dip, b.dip);
    }
    // Their header lines, as theirs write them.
    const std::string text = sacpz_of(src);
    // Each line is searched in the whole text with its padding, its ".0" and its line end, so a
    // change of layout fails here even where the reader would still take the value.
    for (const char *line : {"* AZIMUTH     : 0.0\n", "* DIP (SEED)  : -90.0\n", "* ELEVATION   : 1671.0\n",
                             "* SENSITIVITY : 3456610000.0 (M/S) at 0.02 Hz\n", "* A0          : 70738.0\n",
                             "* INSTGAIN    : 2060.3 (M/S)\n", "* INPUT UNIT  : M\n", "* SAMPLE RATE : 20.0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Hand-made chains: the conversions and the headers.
TEST(SacPzWriter, Conversions) {
    const double w = 2 * 3.141592653589793;
    // The first case traced: with s = i omega each Hz root is scaled by 2 pi, and two poles
    // against one zero leave one factor 2 pi on A0, so 2 becomes 2 w. A sensitivity of 5 per NM/S
    // is 5e9 per M/S, which gives CONSTANT 2 w 5e9. The stage's gain of 3 does not enter.
    struct Case {
        const char *label, *doc;
        // Real and imaginary parts in turn, so {0, 0, -1, 0} is two roots. The order counts, and
        // the zeros added for the input unit come first.
        std::vector<double> zeros, poles;  // re, im
        double constant;
        // A null a0 leaves the A0 header unchecked.
        const char *input, *sensitivity, *a0;
    } cases[] = {
        {"velocity in NM/S, a stage in Hz: roots times 2 pi, A0 times 2 pi, one zero at 0, sensitivity per metre",
         R"({"format": "response/1", "sensitivity": 5, "stages": [
            {"type": "PAZ", "transfer": "Hz", "gain": 3, "gain_frequency": 0, "input_units": "NM/S",
             "output_units": "COUNTS", "normalization": 2, "poles": [[-1, 0.5], [-1, -0.5]], "zeros": [[-0.25, 0]]},
            {"type": "FIR", "samplerate": 100, "numerator": [1]}]})",
         {0, 0, -0.25 * w, 0}, {-w, 0.5 * w, -w, -0.5 * w}, 2 * w * 5e9, "M", "5000000000.0 (M/S)", nullptr},
        {"acceleration: two zeros at 0; the file's A0 whatever the gain frequency",
         R"({"format": "response/1", "sensitivity": 10, "sensitivity_frequency": 2, "stages": [
            {"type": "PAZ", "gain": 10, "gain_frequency": 1, "input_units": "M/S**2", "normalization": 7,
             "frequency": 1, "poles": [[-1, 0]]}]})",
         {0, 0, 0, 0}, {-1, 0}, 70, "M", "10.0 (M/S**2) at 2.0 Hz", "7.0"},
        {"two analog stages, rad/s and Hz: their roots and the product of their A0s",
         R"({"format": "response/1", "sensitivity": 4, "sensitivity_frequency": 1, "stages": [
            {"type": "PAZ", "input_units": "M/S", "output_units": "V", "normalization": 3, "poles": [[-2, 0]]},
            {"type": "PAZ", "transfer": "Hz", "input_units": "V", "output_units": "V", "normalization": 5,
             "poles": [[-10, 0]], "zeros": []},
            {"type": "FIR", "samplerate": 100, "numerator": [0.5, 0.5], "input_units": "V", "output_units": "COUNTS"}]})",
         {0, 0}, {-2, 0, -10 * w, 0}, 3 * 5 * w * 4, "M", "4.0 (M/S) at 1.0 Hz", nullptr},
        {"pressure: its own unit, no zero added",
         R"({"format": "response/1", "sensitivity": 2, "stages": [
            {"type": "PAZ", "input_units": "PA", "normalization": 3, "poles": [[-1, 0]], "zeros": [[0, 0]]}]})",
         {0, 0}, {-1, 0}, 6, "PA", "2.0 (PA)", "3.0"},
        {"a stage left out by apply 0",
         R"({"format": "response/1", "sensitivity": 2, "stages": [
            {"type": "PAZ", "input_units": "M", "normalization": 3, "poles": [[-1, 0]]},
            {"type": "PAZ", "apply": 0, "normalization": 5, "poles": [[-7, 0]]}]})",
         {}, {-1, 0}, 6, "M", "2.0 (M)", "3.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const resp::Channel src = read_json(c.doc).matched.at(0);
        const std::string text = sacpz_of(src);
        const resp::Channel back = read_pz(text).matched.at(0);
        const resp::Stage &s = back.stages.at(0);
        std::vector<double> z, p;
        // Flattens the roots into the layout of the table.
        for (const auto &r : s.zeros) z.push_back(r.re), z.push_back(r.im);
        for (const auto &r : s.poles) p.push_back(r.re), p.push_back(r.im);
        // The bound is relative to the expected number, so an expected 0 has to come back as
        // exactly 0: the zeros added at the origin may not drift.
        auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!(std::fabs(a[i] - b[i]) <= 1e-15 * std::fabs(b[i]))) return false;
            return true;
        };
        EXPECT_TRUE(same(z, c.zeros)) << text;
        EXPECT_TRUE(same(p, c.poles)) << text;
        // For the case of two stages this is 3 times 5 w times 4, or 60 w, about 377; the Hz
        // stage's one pole gives the factor w.
        EXPECT_NEAR(s.normalization, c.constant, 1e-15 * c.constant) << text;
        EXPECT_EQ(s.input_units, c.input) << text;
        EXPECT_NE(text.find(std::string("* SENSITIVITY : ") + c.sensitivity + "\n"), std::string::npos) << text;
        if (c.a0) {
            EXPECT_NE(text.find(std::string("* A0          : ") + c.a0 + "\n"), std::string::npos) << text;
        }
    }
}

// What SAC PZ cannot hold is refused, naming the stage or the epoch.
TEST(SacPzWriter, Refusals) {
    // The field stages holds all that follows "format" in the document, the sensitivity included,
    // so the positions in the messages depend on its text. The response list begins its own line
    // after 12 blanks, hence 2:13.
    struct Case {
        const char *label, *stages, *message;
    } cases[] = {
        {"a response list", R"("sensitivity": 1, "stages": [{"type": "PAZ", "poles": [[-1, 0]]},
            {"type": "FAP", "frequencies": [1], "amplitudes": [1], "phases": [0]}])",
         "t.json:2:13: stages[1]: no SAC pole-zero file: a response list, which a SAC pole-zero file cannot hold"},
        {"a polynomial", R"("sensitivity": 1, "stages": [{"type": "POLYNOMIAL", "coefficients": [0, 1]}])",
         "t.json:1:55: stages[0]: no SAC pole-zero file: a polynomial, which a SAC pole-zero file cannot hold"},
        {"no analog stage", R"("sensitivity": 1, "stages": [{"type": "FIR", "samplerate": 10, "numerator": [1]}])",
         "the channel: no SAC pole-zero file: the chain has no analog pole-zero stage"},
        {"no sensitivity", R"("stages": [{"type": "PAZ", "poles": [[-1, 0]]}])",
         "the channel: no SAC pole-zero file: it states no overall sensitivity (CONSTANT is A0 times the sensitivity)"},
        {"a sensitivity of 0", R"("sensitivity": 0, "stages": [{"type": "PAZ", "poles": [[-1, 0]]}])",
         "the channel: no SAC pole-zero file: it states a sensitivity of 0"},
        {"CONSTANT beyond the doubles", R"("sensitivity": 1e300, "stages": [{"type": "PAZ", "normalization": 1e300, "input_units": "NM/S"}])",
         "the channel: no SAC pole-zero file: its CONSTANT is inf, not a finite number"},
    };
    for (const Case &c : cases) {
        // Read outside the try: these documents are valid, and it is the writer that has to refuse
        // them. The last one reads well, but 1e300 times 1e300 overflows to infinity.
        const resp::Channel ch = read_json(std::string(R"({"format": "response/1", )") + c.stages + "}").matched.at(0);
        try {
            sacpz_of(ch);
            ADD_FAILURE() << c.label << ": written";
        } catch (const resp::Error &e) {
            EXPECT_EQ(e.code(), resp::Code::Unwritable) << c.label;
            // The whole message is compared, with its position where a stage is to blame and with
            // "the channel" where the fault lies in the epoch.
            EXPECT_EQ(std::string(e.what()), c.message) << c.label;
        }
    }
}

// The header comments a SAC PZ file gives, into the channel; numbers that
// do not parse are left out, as comments that no evaluation needs.
TEST(SacPzReader, HeaderComments) {
    // CONSTANT is 6 in every case and has to come back as the normalization, whatever the headers
    // say.
    const std::string block = "ZEROS 0\nPOLES 1\n-1 0\nCONSTANT 6\n";
    // Without a usable sensitivity the number and its frequency stay 0, and has tells this from a
    // stated 0. NAN means that no A0 was taken. Odd words after the units void the whole
    // sensitivity, not just its end, and units of (M) beside an input unit of M leave
    // sensitivity_units empty.
    struct Case {
        const char *headers;
        bool has;
        double sensitivity, frequency, a0;
        const char *units;
    } cases[] = {
        {"* SENSITIVITY : 3456610000.0 (M/S)\n* A0          : 70738.0\n", true, 3456610000.0, 0, 70738, "M/S"},
        {"* SENSITIVITY : 2.5 (M/S) at 0.02 Hz\n", true, 2.5, 0.02, NAN, "M/S"},
        {"* SENSITIVITY : 2.5 @ 1 HZ\n", true, 2.5, 1, NAN, ""},
        {"* SENSITIVITY : 2.5 (M)\n", true, 2.5, 0, NAN, ""},
        {"* SENSITIVITY : 2.5 (M/S) sometimes\n* A0 : many\n", false, 0, 0, NAN, ""},
        {"* SENSITIVITY : N/A\n", false, 0, 0, NAN, ""},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("* INPUT UNIT : M\n") + c.headers + block;
        const resp::Channel ch = read_pz(text).matched.at(0);
        EXPECT_EQ(ch.has_sensitivity, c.has) << text;
        EXPECT_EQ(ch.sensitivity, c.sensitivity) << text;
        EXPECT_EQ(ch.sensitivity_frequency, c.frequency) << text;
        // NaN equals nothing, itself included, so an A0 that is not stated needs its own test.
        EXPECT_TRUE(std::isnan(c.a0) ? std::isnan(ch.stated_a0) : ch.stated_a0 == c.a0) << text << ch.stated_a0;
        EXPECT_EQ(ch.sensitivity_units, c.units) << text;
        // Holds even where no sensitivity was read: it comes from the format, not from the
        // comments.
        EXPECT_TRUE(ch.gains_in_constant);
        EXPECT_EQ(ch.stages.at(0).normalization, 6) << text;
    }

    const std::string pz = reftest::kData + "/sacpz/IU_ANMO_BH.sacpz";
    // The file has several channels, so a selector picks the one whose headers are checked.
    const resp::Channel ch =
        read_pz(reftest::text_of(pz), resp::parse_selector(pz + "#IU.ANMO.00.BHZ", "IU.ANMO.00.BHZ")).matched.at(0);
    EXPECT_EQ(ch.latitude, 34.945981);
    EXPECT_EQ(ch.longitude, -106.457133);
    EXPECT_EQ(ch.elevation, 1671.0);
    EXPECT_EQ(ch.depth, 145.0);
    EXPECT_EQ(ch.dip, -90.0);
    EXPECT_EQ(ch.azimuth, 0.0);
    EXPECT_EQ(ch.sample_rate, 20.0);
    EXPECT_EQ(ch.sensor, "Geotech KS-54000 Borehole Seismometer");
    EXPECT_EQ(ch.sensitivity, 3275080000.0);
    EXPECT_EQ(ch.sensitivity_units, "M/S");
    EXPECT_EQ(ch.stated_a0, 83826.0);
}

// CONSTANT is the whole gain: a SENSITIVITY comment changes no value (the
// rule that gives a lone stage the sensitivity as its gain does not apply).
TEST(SacPzReader, SensitivityChangesNoValue) {
    const std::string block = "* INPUT UNIT : M\nZEROS 1\nPOLES 2\n-1 1\n-1 -1\nCONSTANT 7.5\n";
    const resp::Channel plain = read_pz(block).matched.at(0);
    // The same block with one more comment, so any difference in value could only come from that
    // comment.
    const resp::Channel stated = read_pz("* SENSITIVITY : 4e9 (M/S) at 1 Hz\n" + block).matched.at(0);
    // If the comment were not read, the comparison below would hold without proving anything.
    ASSERT_TRUE(stated.has_sensitivity);
    auto a = resp::build_owned(plain, "a.pz", "a.pz");
    auto b = resp::build_owned(stated, "b.pz", "b.pz");
    EXPECT_EQ(reftest::value_differences(*a->response, *b->response, frequencies()), "");
}

// A SAC PZ file written again: the same records and values, bit for bit,
// and the comments it states.
TEST(SacPzWriter, SacPzFilesWrittenAgain) {
    for (const char *f : {"IU_ANMO_BH.sacpz", "SAC_PZs_NZ_CRLZ_HHZ", "hrv.bhe.sacpz", "onezero.sacpz"}) {
        const std::string path = reftest::kData + "/sacpz/" + f;
        const std::string text = reftest::text_of(path);
        // The original goes through blocks() too, as a plain read keeps the stages of one match
        // only.
        const std::vector<resp::Channel> src = blocks(text);
        const std::vector<resp::Channel> back = blocks(sacpz_of(src));
        // Stops before the loop, which indexes both lists by the source's size.
        ASSERT_EQ(back.size(), src.size()) << f;
        for (std::size_t i = 0; i < src.size(); ++i) {
            SCOPED_TRACE(std::string(f) + " block " + std::to_string(i));
            auto a = resp::build_owned(src[i], "a", "a");
            auto b = resp::build_owned(back[i], "b", "b");
            // Names and lines are left out, as in the JSON round trip: they may differ between two
            // texts of the same response.
            reftest::Fields fl;
            fl.names = false;
            fl.lines = false;
            EXPECT_EQ(reftest::record_differences(*a->response, *b->response, fl), "");
            EXPECT_EQ(reftest::value_differences(*a->response, *b->response, frequencies()), "");
            EXPECT_EQ(resp::channel_code(back[i]), resp::channel_code(src[i]));
            EXPECT_EQ(back[i].start, src[i].start);
            EXPECT_EQ(back[i].end, src[i].end);
            EXPECT_EQ(back[i].has_sensitivity, src[i].has_sensitivity);
            EXPECT_EQ(back[i].sensitivity, src[i].sensitivity);
            EXPECT_EQ(back[i].sensitivity_units, src[i].sensitivity_units);
            // A header the source does not state is NaN and has to stay so: both NaN counts as
            // equal, NaN on one side only fails. The same holds for latitude and dip.
            EXPECT_TRUE(back[i].stated_a0 == src[i].stated_a0 || (std::isnan(back[i].stated_a0) && std::isnan(src[i].stated_a0)));
            EXPECT_TRUE(back[i].latitude == src[i].latitude || (std::isnan(back[i].latitude) && std::isnan(src[i].latitude)));
            EXPECT_TRUE(back[i].dip == src[i].dip || (std::isnan(back[i].dip) && std::isnan(src[i].dip)));
            EXPECT_EQ(back[i].sensor, src[i].sensor);
        }
    }
}

} // namespace
