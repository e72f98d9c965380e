// The writers' round trip over every data file (roundtrip.hpp), one row a
// format, with the table of what each format cannot hold; and documents of
// several epochs, which list the same epochs in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eval/gains.hpp"
#include "inventory.h"
#include "writer.h"
#include "load/load.hpp"
#include "roundtrip.hpp"
#include "temp_dir.hpp"

namespace {

using namespace reftest;
using resp::Channel;
using resp::Stage;

// ---------------------------------------------------------------- StationXML

// The schema the documents are checked against, from the shared data's
// folder of schemas.
std::string schema_path() { return kShared + "/../schemas/fdsn-station-1.2.xsd"; }

// xmllint's verdict on the files: its output, empty when every one is valid.
std::string schema_faults(const std::vector<std::string> &files) {
    std::string cmd = "xmllint --noout --schema '" + schema_path() + "'";
    for (const std::string &f : files) cmd += " '" + f + "'";
    cmd += " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "xmllint does not run";
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    // xmllint says "FILE validates" of each valid file.
    std::string faults;
    std::size_t at = 0;
    for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = out.substr(at, nl - at);
        if (!line.ends_with(" validates")) faults += line + "\n";
    }
    if (rc != 0 && faults.empty()) faults = "xmllint exits with " + std::to_string(rc) + "\n";
    return faults;
}


// What StationXML cannot hold, and what the writer makes of it.
const RoundTrip kStationXml = {
    resp::WriteFormat::StationXML,
    Format::Xml,
    Fields{.names = false, .lines = false},
    {
        {"Stage::author", "StationXML gives a stage no author",
         [](Channel &c) { for (Stage &s : c.stages) s.author.clear(); }},
        {"Stage::apply", "StationXML applies every stage",
         [](Channel &c) { for (Stage &s : c.stages) s.apply = 1; }},
        {"Channel::insname", "the instrument's name is the Sensor's Description, written from the sensor's "
                             "description where the source gives one",
         [](Channel &c) {
             if (!c.sensor.empty()) c.insname = c.sensor;
             else if (c.insname.empty()) c.insname = c.cha;
         }},
        {"Channel coordinates", "the schema requires a channel's Latitude, Longitude, Elevation and Depth: one the "
                                "source does not state is written as 0",
         [](Channel &c) {
             for (double *v : {&c.latitude, &c.longitude, &c.elevation, &c.depth})
                 if (std::isnan(*v)) *v = 0;
         }},
        {"Channel::sensor", "the sensor's description is the instrument's name where the source describes no sensor",
         [](Channel &c) {
             if (c.sensor.empty() && c.insname != c.cha) c.sensor = c.insname;
         }},
        {"Stage::has_gain", "the schema requires a StageGain: a stage that states none is written with the gain the "
                            "rules start from (its own, or a lone stage's sensitivity) at the reference frequency, "
                            "which keeps its value",
         [](Channel &c) {
             Channel document = c;  // its reference frequency without a sensitivity it cannot state
             if (!c.sensitivity_units.empty()) document.has_sensitivity = false;
             const double fs = resp::reference_frequency(document);
             std::vector<double> from;
             for (const Stage &s : c.stages) from.push_back(resp::gain_choice(c, s, c.gain_rules).gain);
             for (std::size_t i = 0; i < c.stages.size(); ++i) {
                 Stage &s = c.stages[i];
                 if (s.has_gain || s.kind == resp::Kind::POLYNOMIAL) continue;
                 s.has_gain = true;
                 s.gain = from[i];
                 s.gain_frequency = fs;
             }
         }},
        {"Channel::has_sensitivity", "a sensitivity stated per another unit than the input (a SAC PZ file's M/S "
                                     "beside an input in M) is not written: StationXML's is per the input unit",
         [](Channel &c) {
             if (c.sensitivity_units.empty()) return;
             c.has_sensitivity = false;
             c.sensitivity = c.sensitivity_frequency = 0;
             c.sensitivity_units.clear();
         }},
        {"Channel::sensitivity_without_value", "an InstrumentSensitivity without a Value is not written (the "
                                               "schema requires one): the channel's units read back as its stages'",
         [](Channel &c) {
             if (!c.sensitivity_without_value) return;
             c.sensitivity_without_value = false;
             c.input_units.clear();
             c.output_units.clear();
             c.input_units_description.clear();
             c.output_units_description.clear();
             resp::finish_channel(c);
         }},
        {"Channel::stated_a0", "a SAC PZ file's A0 comment: StationXML states the stage's A0 alone",
         [](Channel &c) { c.stated_a0 = resp::kUnstated; }},
        {"Stage::gain of a polynomial", "the schema gives a polynomial stage no gain",
         [](Channel &c) {
             for (Stage &s : c.stages)
                 if (s.kind == resp::Kind::POLYNOMIAL) s.has_gain = false, s.gain = 1, s.gain_frequency = 0;
         },
         true},
        {"Channel::gain_rules", "StationXML is read with the field's gain rules; a JSON document may ask for its "
                                "stages as written",
         [](Channel &c) { c.gain_rules = resp::GainRules::Field; }, true},
        {"Channel::gains_in_constant", "a SAC pole-zero file's one constant is written as the stage's A0",
         [](Channel &c) { c.gains_in_constant = false; }},
        {"Stage::has_midpoint", "StationXML gives an FIR no midpoint: the readers take its centre or its correction "
                                 "(refused where a stated one differs)",
         [](Channel &c) {
             for (Stage &s : c.stages) s.has_midpoint = false;
         }},
        {"FAP2", "a table whose upper and lower errors agree in every row reads back as FAP",
         [](Channel &c) {
             for (Stage &s : c.stages) {
                 if (s.kind != resp::Kind::FAP2 || s.amp_errors != s.amp_errors_low ||
                     s.phase_errors != s.phase_errors_low)
                     continue;
                 s.kind = resp::Kind::FAP;
                 s.amp_errors_low.clear();
                 s.phase_errors_low.clear();
             }
         }},
    },
    {"a channel needs its network, station and channel codes", "any gain written changes its value",
     "an FIR midpoint of", "where StationXML holds it"},
};

// Every epoch of every data file alone: the round trip, and each document
// against the schema.
TEST(RoundTrip, StationXml) {
    ASSERT_TRUE(std::filesystem::exists(schema_path())) << "the schema is absent: " << schema_path();
    TempDir dir("roundtrip-xml");
    std::vector<std::string> files;
    const TripTotals t = round_trip_all(kStationXml, [&](const std::string &, const std::string &text) {
        files.push_back(dir.write("e" + std::to_string(files.size()) + ".xml", text));
    });
    EXPECT_EQ(schema_faults(files), "");
    EXPECT_GT(t.epochs, 100u);
    std::string refused;
    for (const auto &[why, n] : t.refused_by) refused += "\n  " + std::to_string(n) + " " + why;
    std::string lost;
    for (const auto &[field, n] : t.lost) lost += "\n  " + std::to_string(n) + " " + field;
    std::printf("stationxml: %zu epochs, %zu refused:%s\nlosses (%zu epochs compared by their values after them):%s\n",
                t.epochs, t.refused, refused.c_str(), t.values_changed, lost.c_str());
}

// ---------------------------------------------------------------- JSON

// JSON holds every field of the channel model the records and values come
// from, and it refuses nothing the data files hold.
const RoundTrip kJson = {
    resp::WriteFormat::JSON,
    Format::Json,
    Fields{.names = false, .lines = false},
    {
        {"Stage::decimation", "JSON states the settled rate and decimation of every digital stage, and none of "
                              "another stage",
         [](Channel &c) {
             for (Stage &s : c.stages)
                 if (s.kind != resp::Kind::FIR && s.kind != resp::Kind::IIR) s.decimation = resp::Decimation{};
                 else s.decimation.present = true;
         }},
        {"Channel::sensitivity_without_value", "JSON states the channel's units, and no sensitivity where the "
                                               "source's InstrumentSensitivity has no Value",
         [](Channel &c) { c.sensitivity_without_value = false; }},
    },
    {},
};

TEST(RoundTrip, Json) {
    const TripTotals t = round_trip_all(kJson);
    EXPECT_GT(t.epochs, 1000u);
    EXPECT_EQ(t.refused, 0u);
    std::string lost;
    for (const auto &[field, n] : t.lost) lost += "\n  " + std::to_string(n) + " " + field;
    std::printf("json: %zu epochs; losses:%s\n", t.epochs, lost.c_str());
}

// ---------------------------------------------------------------- documents

// The epochs a file's catalog lists with a response: code, start, end.
std::vector<std::string> listed_epochs(const std::string &path) {
    ResponseCatalog *cat = nullptr;
    if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) return {"cannot list: " + take_log()};
    std::vector<std::string> out;
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        if (!e.has_response) continue;
        char line[256];
        std::snprintf(line, sizeof line, "%s %.17g %.17g", e.code, e.start, e.end);
        out.emplace_back(line);
    }
    response_catalog_free(cat);
    return out;
}

// Every data file written whole as one StationXML document: each validates
// against the schema, and lists the epochs of its source that have a
// response, in the same order.  A file the writer refuses as a whole is
// left out, with its reason.
TEST(StationXmlDocuments, EveryFileValidatesAndListsItsEpochs) {
    ASSERT_TRUE(std::filesystem::exists(schema_path())) << "the schema is absent: " << schema_path();
    TempDir dir("roundtrip");
    std::vector<std::string> written;
    std::size_t multi = 0;
    for (const DataFile &f : data_files(only::responses)) {
        const char *name = f.path.c_str();
        char *text = nullptr;
        if (response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &text) != RESPONSE_OK) {
            const std::string why = take_log();
            // What the format cannot hold, an epoch that does not load, or no
            // epoch with a response.
            const int code = response_last_error();
            EXPECT_TRUE(code == RESPONSE_E_UNWRITABLE || code == RESPONSE_E_MALFORMED || code == RESPONSE_E_SELECTION)
                << f.rel << ": " << why;
            std::printf("refused: %s: %s\n", f.rel.c_str(), why.substr(0, why.find('\n')).c_str());
            continue;
        }
        const std::string out = dir.write("f" + std::to_string(written.size()) + ".xml", text);
        response_text_free(text);
        written.push_back(out);
        const std::vector<std::string> before = listed_epochs(f.path), after = listed_epochs(out);
        if (before.size() > 1) ++multi;
        EXPECT_EQ(before, after) << f.rel;
    }
    EXPECT_GT(multi, 20u);
    EXPECT_EQ(schema_faults(written), "");
}

// ---------------------------------------------------------------- text and refusals

// A real epoch to alter.
Channel anmo() {
    return resp::select_channel(kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01").channel;
}

// Text XML gives meaning to, and text XML 1.0 cannot hold, in the stage
// names and unit descriptions: escaped, or replaced by U+FFFD; the
// document validates and reads back to the same names.
TEST(StationXmlDocuments, TextIsEscapedOrReplaced) {
    ASSERT_TRUE(std::filesystem::exists(schema_path())) << "the schema is absent: " << schema_path();
    const struct {
        std::string text, back;
    } cases[] = {
        {"a & b < c > d", "a & b < c > d"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"tab\tline\ncr\rend", "tab\tline\ncr\rend"},
        {"bell\x07 nul-free \x1f", "bell\xEF\xBF\xBD nul-free \xEF\xBF\xBD"},
        {"latin-1 \xE9t\xE9", "latin-1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80", "overlong \xEF\xBF\xBD\xEF\xBF\xBD, surrogate "
                                                       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE not a character", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD not a character"},
        {"UTF-8 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D", "UTF-8 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D"},
    };
    TempDir dir("xmltext");
    std::vector<std::string> files;
    for (const auto &k : cases) {
        Channel c = anmo();
        c.stages[0].description = "x" + k.text + "x";
        c.stages[1].output_units_description = "x" + k.text + "x";
        const std::string text = document_of(resp::WriteFormat::StationXML, c);
        files.push_back(dir.write("t" + std::to_string(files.size()) + ".xml", text));
        const Channel back = read_back(kStationXml, "text", text);
        EXPECT_EQ(back.stages[0].description, "x" + k.back + "x") << "text: " << k.text;
        if (schema_faults({files.back()}) != "") ADD_FAILURE() << "text: " << k.text << "\n" << text;
    }
}

// What the writer refuses, each with Code::Unwritable naming the epoch and
// the stage, and writing nothing of the epoch.
TEST(StationXmlDocuments, Refusals) {
    const struct {
        const char *what;
        void (*alter)(Channel &);
        const char *message;
    } cases[] = {
        {"no channel code", [](Channel &c) { c.cha.clear(); },
         "IU.ANMO.00.: StationXML cannot hold it: a channel needs"},
        {"a control character in a code", [](Channel &c) { c.sta = "AN\x01MO"; }, "a code with a character XML 1.0"},
        {"a latitude out of range", [](Channel &c) { c.latitude = 90; },
         "Latitude 90 lies outside -90 to 90 (excluded)"},
        {"an azimuth of 360", [](Channel &c) { c.azimuth = 360; }, "Azimuth 360 lies outside 0 to 360"},
        {"a phase past 360", [](Channel &c) {
             Stage &s = c.stages[0];
             s.kind = resp::Kind::FAP;
             s.freqs = {1, 2};
             s.amps = {1, 1};
             s.phases = {0, 400};
             s.amp_errors = s.phase_errors = {0, 0};
         },
         "IU.ANMO.00.BHZ stage 1: StationXML cannot hold it: a phase 400 lies outside -360 to 360"},
        {"a start past year 9999", [](Channel &c) { c.start = 3e11; },
         "IU.ANMO.00.BHZ: StationXML cannot hold it: the time 11476-08-15T05:20:00 has no StationXML date"},
        {"a pole-zero stage without a gain away from the reference frequency", [](Channel &c) {
             c.stages[0].has_gain = false;
             c.stages[0].frequency = 1;
         },
         "stage 1: StationXML cannot hold it: the stage states no gain"},
        {"an FIR's stated midpoint that a reader does not take", [](Channel &c) {
             for (Stage &s : c.stages)
                 if (s.kind == resp::Kind::FIR) s.has_midpoint = true, s.midpoint = s.midpoint + 1;
         },
         "stage 2: StationXML cannot hold it: an FIR midpoint of"},
        {"stages as written that the field's rules normalise",
         [](Channel &c) { c.gain_rules = resp::GainRules::AsWritten; }, "the source asks for its stages as written"},
    };
    for (const auto &k : cases) {
        Channel c = anmo();
        k.alter(c);
        std::ostringstream out;
        auto w = resp::stationxml_writer(out, {});
        try {
            w->add(c);
            ADD_FAILURE() << k.what << ": written";
        } catch (const resp::Error &e) {
            EXPECT_EQ(e.code(), resp::Code::Unwritable) << k.what;
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
        }
        EXPECT_EQ(out.str(), "") << k.what;
    }
}

// Epochs of one station share its Network and Station elements; another
// station or network opens its own, and the document stays whole.
TEST(StationXmlDocuments, StationsAndNetworksGroupEpochs) {
    std::ostringstream out;
    auto w = resp::stationxml_writer(out, {"2026-01-01T00:00:00Z"});
    Channel a = anmo(), b = anmo(), c = anmo(), d = anmo();
    b.cha = "BHN";
    c.sta = "TUC";
    d.net = "II";
    for (const Channel *x : {&a, &b, &c, &d}) w->add(*x);
    w->finish();
    const std::string text = out.str();
    auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("<Network "), 2u);
    EXPECT_EQ(count("</Network>"), 2u);
    EXPECT_EQ(count("<Station "), 3u);
    EXPECT_EQ(count("</Station>"), 3u);
    EXPECT_EQ(count("<Channel "), 4u);
    EXPECT_NE(text.find("<Created>2026-01-01T00:00:00Z</Created>"), std::string::npos);
    EXPECT_EQ(read_as(Format::Xml, resp::Source{"grouped", text}, resp::Selector()).matched.size(), 4u);
}

// A file whose epochs no selector tells apart (twins: one code, the same
// bounds) is converted whole with each twin once, in file order, between
// the epochs around them.
TEST(StationXmlDocuments, TwinsAreEachWrittenOnce) {
    Channel a = anmo(), b = anmo(), c = anmo(), other = anmo();
    a.sensitivity = 1;
    b.sensitivity = 2;
    c.sensitivity = 3;
    other.cha = "BHN";
    std::ostringstream out;
    auto w = resp::stationxml_writer(out, {"2026-01-01T00:00:00Z"});
    for (const Channel *x : {&a, &other, &b, &c}) w->add(*x);
    w->finish();
    TempDir dir("twins");
    const std::string path = dir.write("twins.xml", out.str());
    const char *name = path.c_str();
    char *text = nullptr;
    ASSERT_EQ(response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &text), RESPONSE_OK) << take_log();
    const std::string converted = text;
    response_text_free(text);
    const std::vector<Channel> back =
        read_as(Format::Xml, resp::Source{"converted", converted}, resp::Selector()).matched;
    ASSERT_EQ(back.size(), 4u);
    const struct {
        const char *cha;
        double sensitivity;
    } want[] = {{"BHZ", 1}, {"BHN", other.sensitivity}, {"BHZ", 2}, {"BHZ", 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i].cha, want[i].cha) << "epoch " << i;
        EXPECT_EQ(back[i].sensitivity, want[i].sensitivity) << "epoch " << i;
    }
}

// A document written into a device is written into it as it goes: the
// device stays what it is.  Into a file, it replaces the file once whole.
TEST(StationXmlDocuments, IntoADeviceOrAFile) {
    const std::string path = kData + "/resp/RESP.CT.SAVY..BHE";
    const char *name = path.c_str();
    ASSERT_EQ(response_write(&name, 1, RESPONSE_FORMAT_STATIONXML, "/dev/null", nullptr), RESPONSE_OK) << take_log();
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null.part"));
    TempDir dir("into");
    const std::string out = dir.write("out.xml", "before");
    ASSERT_EQ(response_write(&name, 1, RESPONSE_FORMAT_STATIONXML, out.c_str(), nullptr), RESPONSE_OK) << take_log();
    EXPECT_EQ(listed_epochs(out), listed_epochs(path));
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    const std::string missing = (dir.path() / "none" / "out.xml").string();
    EXPECT_EQ(response_write(&name, 1, RESPONSE_FORMAT_STATIONXML, missing.c_str(), nullptr), RESPONSE_ERR);
    EXPECT_EQ(response_last_error(), RESPONSE_E_OPEN);
    EXPECT_NE(take_log().find(missing + ".part: cannot be written"), std::string::npos);
}

// An epoch whose dates do not parse, which listings leave out, fails the
// conversion of its file, naming its place, instead of being dropped; a
// selector of another channel writes the others.
TEST(StationXmlDocuments, AnEpochThatDoesNotParseFailsItsFile) {
    std::string text = text_of(kData + "/stationxml/IU_ANMO_BH.xml");
    const std::size_t at = text.find("startDate=\"", text.find("<Channel locationCode=\"00\""));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "startDate=\"x");
    TempDir dir("baddate");
    const std::string path = dir.write("bad.xml", text);
    const char *name = path.c_str();
    char *out = nullptr;
    EXPECT_EQ(response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &out), RESPONSE_ERR);
    EXPECT_EQ(response_last_error(), RESPONSE_E_MALFORMED);
    EXPECT_NE(take_log().find("bad.xml:"), std::string::npos);
    const std::string other = path + "#IU.ANMO.00.BHZ@2013-01-01";
    name = other.c_str();
    ASSERT_EQ(response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &out), RESPONSE_OK) << take_log();
    response_text_free(out);
}

// A selector with patterns converts the epochs it matches, in file order.
TEST(StationXmlDocuments, APatternConvertsTheEpochsItMatches) {
    const std::string path = kData + "/stationxml/IU_ANMO_BH.xml";
    const struct {
        std::string selector;
        std::size_t epochs;
    } cases[] = {{"IU.ANMO.00.BH?", 3}, {"IU.ANMO.*.BHZ", 3}, {"IU.ANMO.10.BH?@2013-01-01", 3}, {"*.*.*.BH1", 3}};
    TempDir dir("pattern");
    for (const auto &k : cases) {
        const std::string name = path + "#" + k.selector;
        const char *n = name.c_str();
        char *text = nullptr;
        ASSERT_EQ(response_write_text(&n, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &text), RESPONSE_OK)
            << k.selector << ": " << take_log();
        const std::string out = dir.write("p.xml", text);
        response_text_free(text);
        std::vector<std::string> want;
        for (const Channel &c : read_as(Format::Xml, resp::Source{path, text_of(path)}, resp::Selector()).matched) {
            resp::Selector sel = resp::parse_selector(name, k.selector);
            if (!c.stages.empty() && sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) {
                char line[256];
                std::snprintf(line, sizeof line, "%s %.17g %.17g", resp::channel_code(c).c_str(), c.start, c.end);
                want.emplace_back(line);
            }
        }
        EXPECT_EQ(want.size(), k.epochs) << k.selector;
        EXPECT_EQ(listed_epochs(out), want) << k.selector;
    }
}

} // namespace
