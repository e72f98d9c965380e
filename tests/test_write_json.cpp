// The JSON writer: every loadable epoch of every data file, written as a
// response/1 document and read back, gives the same records and the same
// values, bit for bit, at 401 frequencies, and the same channel: codes,
// epoch, place, descriptions, sensitivity.  JSON holds every field, so the
// row's table of losses is empty.  The new top-level keys read back alone,
// select by code, and refuse what they cannot mean.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare.hpp"
#include "data_files.hpp"
#include "helpers.hpp"
#include "load/load.hpp"
#include "write/writer.hpp"
#include "written.hpp"

namespace {

using reftest::Epoch;

// The grid comes from the shared helpers, so the value comparison below uses the same frequencies
// as every other test that calls written_frequencies().
const std::vector<double> &frequencies() { return reftest::written_frequencies(); }

// The helper takes a list of channels; a JSON document holds one epoch, so the list has one entry.
std::string document_of(resp::WriteFormat f, const resp::Channel &c) { return reftest::written(f, {c}); }

const TextReader read_json{resp::read_json, "written.json"};

// The channel fields beyond the records, as the document holds them.
std::string channel_fields(const resp::Channel &a, const resp::Channel &b) {
    // Differences are gathered, not asserted one by one, so a failing epoch reports all of its
    // changed fields at once. An empty string at the end means the channels agree.
    reftest::Differences d;
    d.eq("code", resp::channel_code(a), resp::channel_code(b));
    reftest::compare_epoch_sensitivity(d, a, b);
    d.eq("sensitivity_units", a.sensitivity_units, b.sensitivity_units);
    d.eq("input_units", a.input_units, b.input_units);
    d.eq("output_units", a.output_units, b.output_units);
    d.eq("input_units_description", a.input_units_description, b.input_units_description);
    d.eq("output_units_description", a.output_units_description, b.output_units_description);
    d.eq("sensor", a.sensor, b.sensor);
    d.eq("datalogger", a.datalogger, b.datalogger);
    d.num("sample_rate", a.sample_rate, b.sample_rate);
    // Each row pairs the source value, with its name, and the value read back. Only the first name
    // is used in a message, so the second stays empty.
    const std::pair<const char *, double> place[][2] = {
        {{"latitude", a.latitude}, {"", b.latitude}},    {{"longitude", a.longitude}, {"", b.longitude}},
        {{"elevation", a.elevation}, {"", b.elevation}}, {{"depth", a.depth}, {"", b.depth}},
        {{"azimuth", a.azimuth}, {"", b.azimuth}},       {{"dip", a.dip}, {"", b.dip}},
        {{"stated_a0", a.stated_a0}, {"", b.stated_a0}}};
    // NaN stands for a place that is not stated, and NaN never equals itself, so two NaNs are
    // skipped as equal. A NaN on one side only still goes to the comparison and is reported.
    for (const auto &p : place)
        if (!(std::isnan(p[0].second) && std::isnan(p[1].second))) d.num(p[0].first, p[0].second, p[1].second);
    d.eq("gains_in_constant", a.gains_in_constant, b.gains_in_constant);
    d.eq("gain_rules", static_cast<int>(a.gain_rules), static_cast<int>(b.gain_rules));
    d.eq("stages", a.stages.size(), b.stages.size());
    // The loop ends with the shorter list: a differing number of stages is already noted by the
    // line above, and neither list is read past its end.
    for (std::size_t i = 0; i < a.stages.size() && i < b.stages.size(); ++i) {
        // Gives the following names their stage, as in "stages[0].description", so it has to come
        // before the comparisons of that stage.
        d.at("stages[" + std::to_string(i) + "].");
        d.eq("description", a.stages[i].description, b.stages[i].description);
        d.eq("input_units_description", a.stages[i].input_units_description, b.stages[i].input_units_description);
        d.eq("output_units_description", a.stages[i].output_units_description,
             b.stages[i].output_units_description);
    }
    return d.str();
}

// Written, read back and compared: the differences, empty when none.
std::string json_round_trip(const resp::Channel &source, const std::string &name) {
    const std::string text = document_of(resp::WriteFormat::JSON, source);
    resp::ReadResult rr = read_json(text);
    // Returns before front() is called, which is undefined on an empty list.
    if (rr.matched.size() != 1) return "the document holds " + std::to_string(rr.matched.size()) + " epochs\n";
    const resp::Channel &back = rr.matched.front();
    std::string d = channel_fields(source, back);
    // Both sides are built under the same name and path, so that a difference can only come from
    // the channel itself.
    auto a = resp::build_owned(source, name, name);
    auto b = resp::build_owned(back, name, name);
    reftest::Fields f;
    // Names and lines are switched off in the record comparison: the source file and the written
    // document are different texts and need not agree there.
    f.names = false;
    f.lines = false;
    d += reftest::record_differences(*a->response, *b->response, f);
    d += reftest::value_differences(*a->response, *b->response, frequencies());
    // The start of the document is added only when something differs, cut to 3000 characters to
    // keep the log readable.
    return d.empty() ? d : d + text.substr(0, 3000);
}

TEST(JsonWriter, EveryEpochOfEveryDataFileReadsBackTheSame) {
    reftest::require_collections();
    int epochs = 0, unbuilt = 0, failed = 0;
    std::map<std::string, int> per_collection;
    reftest::for_each_epoch([&](const Epoch &e) {
        // An epoch that does not build does not load: no document of it.
        try {
            // The result is dropped; what counts is whether the build throws.
            resp::build_owned(e.channel, e.name, e.path);
        } catch (const resp::Error &) {
            ++unbuilt;
            return;
        }
        ++epochs;
        const std::string d = json_round_trip(e.channel, e.name);
        // The short-circuit counts an epoch only when it differs. With 8 bad epochs the first 5
        // are printed in full, and the check after the sweep reports 8.
        if (!d.empty() && ++failed <= 5) ADD_FAILURE() << e.name << "\n" << d;
    });
    EXPECT_EQ(failed, 0);
    // Without this floor a sweep that visited no epochs would pass, since nothing would have
    // failed.
    EXPECT_GT(epochs, 1000);
    std::printf("JSON round trip: %d epochs written and read back, %d that do not load\n", epochs, unbuilt);
}

// The keys of the channel alone, without a stage; the smallest document
// loads as before (every key's default).
TEST(JsonWriter, NewKeysReadBack) {
    const char *doc = R"({"format": "response/1", "network": "IU", "station": "ANMO", "location": "--",
 "channel": "BHZ", "start": "2012-03-12T20:28:00.25", "end": "2020-01-01T00:00:00", "sensor": "STS-2",
 "datalogger": "Q330", "latitude": 34.945981, "longitude": -106.457133, "elevation": 1671, "depth": 145,
 "azimuth": 0, "dip": -90, "sample_rate": 20, "input_units": "M/S", "input_units_description": "velocity",
 "output_units_description": "counts", "sensitivity": 2, "sensitivity_units": "M/S", "sacpz_a0": 3,
 "gains_in_constant": 1, "stages": [{"type": "PAZ", "input_units_description": "in", "output_units_description": "out"}]})";
    const resp::Channel c = read_json(doc).matched.at(0);
    // The location "--" in the document reads back as the empty location, hence the two dots in a
    // row.
    EXPECT_EQ(resp::channel_code(c), "IU.ANMO..BHZ");
    EXPECT_EQ(resp::format_time(c.start), "2012-03-12T20:28:00.25");
    EXPECT_EQ(resp::format_time(c.end), "2020-01-01T00:00:00");
    EXPECT_EQ(c.sensor, "STS-2");
    EXPECT_EQ(c.datalogger, "Q330");
    // Exact equality is right here: the document and the test spell the same decimal, and both
    // have to become the same nearest double.
    EXPECT_EQ(c.latitude, 34.945981);
    EXPECT_EQ(c.longitude, -106.457133);
    EXPECT_EQ(c.elevation, 1671);
    EXPECT_EQ(c.depth, 145);
    EXPECT_EQ(c.azimuth, 0);
    EXPECT_EQ(c.dip, -90);
    EXPECT_EQ(c.sample_rate, 20);
    EXPECT_EQ(c.input_units_description, "velocity");
    EXPECT_EQ(c.output_units_description, "counts");
    EXPECT_EQ(c.sensitivity_units, "M/S");
    // The key "sacpz_a0" fills stated_a0; it is not the normalization of a stage.
    EXPECT_EQ(c.stated_a0, 3);
    EXPECT_TRUE(c.gains_in_constant);
    EXPECT_EQ(c.stages.at(0).input_units_description, "in");
    EXPECT_EQ(c.stages.at(0).output_units_description, "out");

    const resp::Channel none = read_json(R"({"format": "response/1", "stages": []})").matched.at(0);
    // Four empty codes joined by dots leave just the three dots.
    EXPECT_EQ(resp::channel_code(none), "...");
    EXPECT_EQ(none.start, resp::kNoStart);
    EXPECT_EQ(none.end, resp::kOpenEnd);
    // Unstated numbers are NaN and not 0, since 0 is a real latitude or dip.
    EXPECT_TRUE(std::isnan(none.latitude) && std::isnan(none.dip) && std::isnan(none.stated_a0));
    EXPECT_FALSE(none.gains_in_constant);
}

// A document with a code and an epoch is selected as a file of that epoch
// is; one without either by a time only, as before.
TEST(JsonWriter, CodesAndEpochSelect) {
    const std::string doc = R"({"format": "response/1", "network": "IU", "station": "ANMO", "location": "00",
 "channel": "BHZ", "start": "2012-01-01T00:00:00", "end": "2014-01-01T00:00:00", "stages": []})";
    struct Case {
        const char *selector;
        std::size_t matched;
    } cases[] = {
        {"IU.ANMO.00.BHZ", 1}, {"IU.ANMO.00.BHZ@2013-01-01", 1}, {"IU.ANMO.00.BHZ@2015-01-01", 0},
        {"IU.ANMO.10.BHZ", 0}, {"@2012-06-01", 1},               {"@2011-01-01", 0},
    };
    for (const Case &c : cases) {
        // The first argument is the whole name with its "#" part, the second the selector alone.
        // Against the epoch 2012 to 2014, "@2011-01-01" lies before the start and "@2015-01-01"
        // after the end, so both match nothing.
        resp::Selector sel = resp::parse_selector("t.json#" + std::string(c.selector), c.selector);
        EXPECT_EQ(read_json(doc, sel).matched.size(), c.matched) << c.selector;
    }
    const std::string plain = R"({"format": "response/1", "stages": []})";
    // Without "start" and "end" the epoch is open on both sides, so any time falls in it, but its
    // empty codes do not match a selector that names some.
    EXPECT_EQ(read_json(plain, resp::parse_selector("t.json#@2012-06-01", "@2012-06-01")).matched.size(), 1u);
    EXPECT_EQ(read_json(plain, resp::parse_selector("t.json#IU.ANMO.00.BHZ", "IU.ANMO.00.BHZ")).matched.size(), 0u);
}

TEST(JsonWriter, NewKeysRefuseWhatTheyCannotMean) {
    struct Case {
        const char *keys, *message;
    } cases[] = {
        {R"("start": "yesterday")", "t.json:1:35: start: expected a time YYYY-MM-DDTHH:MM:SS[.fff] (UTC)"},
        {R"("start": "2020-01-01", "end": "2019-01-01")", "t.json:1:1: \"end\" 2019-01-01T00:00:00 is not after \"start\" 2020-01-01T00:00:00"},
        {R"("latitude": "north")", "t.json:1:38: latitude: expected a number"},
        {R"("dip": [1])", "t.json:1:33: dip: expected a number"},
        {R"("network": 5)", "t.json:1:37: network: expected a string"},
        {R"("sample_rate": 0)", "t.json:1:41: sample_rate: expected a positive sample rate (Hz)"},
        {R"("gains_in_constant": 2)", "t.json:1:47: gains_in_constant: expected 0 or 1"},
        {R"("sensitivity_units": "M/S")", "t.json:1:1: \"sensitivity_units\" without \"sensitivity\""},
    };
    for (const Case &c : cases) {
        // The fixed opening is 25 characters long, so the key under test starts at column 26. For
        // "start" the value follows 7 characters of key, a colon and a blank, which gives the
        // column 35 of the first message. Changing this opening shifts the expected columns.
        // Faults between two keys are reported at 1:1.
        const std::string doc = std::string(R"({"format": "response/1", )") + c.keys + R"(, "stages": []})";
        const std::string e = read_error(TextReader{resp::read_json, "t.json"}, doc);
        // Only the first line of the error is compared; find gives npos for a single line, and
        // substr then keeps it whole.
        EXPECT_EQ(e.substr(0, e.find('\n')), c.message) << doc;
    }
}

// What a JSON document cannot hold is refused, naming the field; a
// document holds one epoch.
TEST(JsonWriter, Refusals) {
    resp::Channel c;
    c.net = "XX", c.sta = "A", c.cha = "BHZ";
    resp::Stage s;
    // The number differs from the stage's index 0, so the message shows that the stage's own
    // sequence is named.
    s.sequence = 2;
    s.normalization = std::nan("");
    c.stages.push_back(s);
    try {
        document_of(resp::WriteFormat::JSON, c);
        ADD_FAILURE() << "a NaN written";
    } catch (const resp::Error &e) {
        EXPECT_EQ(e.code(), resp::Code::Unwritable);
        EXPECT_EQ(std::string(e.what()), "XX.A..BHZ stage 2: normalization is nan, and a JSON document holds only finite numbers");
    }
    // The NaN stage has to go first, or it could be refused again in place of the text.
    c.stages.clear();
    // The byte E9 opens a three-byte UTF-8 sequence, but a plain "l" follows it, so the text is
    // not valid UTF-8.
    c.insname = "Gur\xe9lp";
    try {
        document_of(resp::WriteFormat::JSON, c);
        ADD_FAILURE() << "text that is not UTF-8 written";
    } catch (const resp::Error &e) {
        EXPECT_EQ(e.code(), resp::Code::Unwritable);
        EXPECT_NE(std::string(e.what()).find("the instrument \"Gur"), std::string::npos) << e.what();
    }
    // Valid this time: C3 A9 is one UTF-8 character. The quotes and the tab need escapes in JSON.
    c.insname = "a \"quoted\"\tname \xc3\xa9";
    std::ostringstream out;
    auto w = resp::make_writer(resp::WriteFormat::JSON, out, {});
    // The first epoch has to be accepted; only the second add is expected to throw.
    w->add(c);
    try {
        w->add(c);
        ADD_FAILURE() << "two epochs in one document";
    } catch (const resp::Error &e) {
        EXPECT_EQ(e.code(), resp::Code::Unwritable);
        EXPECT_NE(std::string(e.what()).find("holds one channel epoch"), std::string::npos) << e.what();
    }
    EXPECT_NE(out.str().find(R"("instrument": "a \"quoted\"\u0009name )" "\xc3\xa9\""), std::string::npos) << out.str();
}

} // namespace
