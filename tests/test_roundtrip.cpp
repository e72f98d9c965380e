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
using resp::Kind;
using resp::Stage;

// ---------------------------------------------------------------- StationXML

// The schema the documents are checked against, from the shared data's
// folder of schemas.
std::string schema_path() { return kShared + "/../schemas/fdsn-station-1.2.xsd"; }

// xmllint's verdict on the files: its output, empty when every one is valid.
std::string schema_faults(const std::vector<std::string> &files) {
    // Each path is wrapped in single quotes, so the shell passes a path with blanks to xmllint as
    // one argument.
    std::string cmd = "xmllint --noout --schema '" + schema_path() + "'";
    for (const std::string &f : files) cmd += " '" + f + "'";
    // popen gives the caller standard output alone, and xmllint puts its verdicts on the error
    // stream; without this join the loop below would find nothing to judge.
    cmd += " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "xmllint does not run";
    char buf[4096];
    // The pipe is read to its end before pclose. A long report would otherwise fill it, and
    // xmllint would wait to write while this process waits for it to exit.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    // xmllint says "FILE validates" of each valid file.
    std::string faults;
    std::size_t at = 0;
    // Takes the output line by line: at is the start of the current line, nl its newline, and the
    // next line starts one past it.
    for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = out.substr(at, nl - at);
        // A line such as "e0.xml validates" is dropped; one such as "e0.xml fails to validate", or
        // a message on an element, is kept. What remains is the list of faults, which the tests
        // compare with an empty string.
        if (!line.ends_with(" validates")) faults += line + "\n";
    }
    // A run that fails without printing a line of its own must not look like valid files, so the
    // status stands in as the fault.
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
             // The sensor's text wins over a name the source also states. With neither, the
             // channel code serves as the name: no sensor and no name on channel BHZ gives "BHZ".
             // Taken in list order, this entry comes before the Channel::sensor one, which
             // compares insname with the code.
             if (!c.sensor.empty()) c.insname = c.sensor;
             else if (c.insname.empty()) c.insname = c.cha;
         }},
        {"Channel coordinates", "the schema requires a channel's Latitude, Longitude, Elevation and Depth: one the "
                                "source does not state is written as 0",
         [](Channel &c) {
             // A coordinate the source does not state is NaN, which is unequal even to itself,
             // hence isnan and not a comparison. A stated value, 0 included, passes unchanged.
             for (double *v : {&c.latitude, &c.longitude, &c.elevation, &c.depth})
                 if (std::isnan(*v)) *v = 0;
         }},
        {"Channel::sensor", "the sensor's description is the instrument's name where the source describes no sensor",
         [](Channel &c) {
             // A name equal to the channel code is what the insname entry puts in for an unnamed
             // instrument, so it does not count as a description. A source with the name "STS-2"
             // and no sensor ends with both fields "STS-2"; one with neither keeps an empty
             // sensor.
             if (c.sensor.empty() && c.insname != c.cha) c.sensor = c.insname;
         }},
        {"Stage::has_gain", "the schema requires a StageGain: a stage that states none is written with the gain the "
                            "rules start from (its own, or a lone stage's sensitivity) at the reference frequency, "
                            "which keeps its value",
         [](Channel &c) {
             // A copy, because c must keep its sensitivity for the gain_choice calls below while
             // the frequency is worked out without it.
             Channel document = c;  // its reference frequency without a sensitivity it cannot state
             // Non-empty sensitivity_units mark a sensitivity stated per another unit than the
             // input, which the has_sensitivity entry further down removes. The frequency has to
             // be the one of the document as written, not of the source.
             if (!c.sensitivity_units.empty()) document.has_sensitivity = false;
             const double fs = resp::reference_frequency(document);
             std::vector<double> from;
             // gain_choice is given the whole channel as well as the stage, so the gains are all
             // gathered before the next loop changes a stage. Filling stages in while asking could
             // let an earlier stage's new gain bear on a later stage's answer.
             for (const Stage &s : c.stages) from.push_back(resp::gain_choice(c, s, c.gain_rules).gain);
             for (std::size_t i = 0; i < c.stages.size(); ++i) {
                 Stage &s = c.stages[i];
                 // A stated gain is kept as it is. A polynomial stage is passed over because the
                 // schema has no gain for it; the polynomial entry below resets its fields.
                 if (s.has_gain || s.kind == resp::Kind::POLYNOMIAL) continue;
                 s.has_gain = true;
                 s.gain = from[i];
                 // The filled-in gain is stated at the channel's reference frequency, so the
                 // stages filled here share one frequency, whatever their own frequency field
                 // says.
                 s.gain_frequency = fs;
             }
         }},
        {"Channel::has_sensitivity", "a sensitivity stated per another unit than the input (a SAC PZ file's M/S "
                                     "beside an input in M) is not written: StationXML's is per the input unit",
         [](Channel &c) {
             // Empty units mean the sensitivity is per the input unit, which StationXML can hold,
             // so such a channel is left alone.
             if (c.sensitivity_units.empty()) return;
             c.has_sensitivity = false;
             // The numbers are reset along with the flag, so the expected channel carries no
             // remnant of a sensitivity that the document does not state.
             c.sensitivity = c.sensitivity_frequency = 0;
             c.sensitivity_units.clear();
         }},
        {"Channel::sensitivity_without_value", "an InstrumentSensitivity without a Value is not written (the "
                                               "schema requires one): the channel's units read back as its stages'",
         [](Channel &c) {
             // Channels with a complete sensitivity, or with none at all, keep their units as
             // stated.
             if (!c.sensitivity_without_value) return;
             c.sensitivity_without_value = false;
             // All four fields are emptied before finish_channel, so that nothing the source
             // stated is left standing when the channel is settled again from its stages.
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
             // Gain 1 at frequency 0 with the flag off is how a stage without a gain looks after
             // reading, so all three are set together. The has_gain entry above leaves polynomials
             // out, so the two do not work against each other.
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
             // Only the flag is cleared and the number in midpoint stays. That is enough here
             // because a midpoint that differs from the reader's own is refused, so it never comes
             // to a comparison.
             for (Stage &s : c.stages) s.has_midpoint = false;
         }},
        {"FAP2", "a table whose upper and lower errors agree in every row reads back as FAP",
         [](Channel &c) {
             for (Stage &s : c.stages) {
                 // Whole lists are compared, so a single differing row keeps the stage an FAP2,
                 // and so does a difference in the phase errors alone. Amplitude errors {0.1, 0.2}
                 // above and below, with phase errors that also agree, make it an FAP.
                 if (s.kind != resp::Kind::FAP2 || s.amp_errors != s.amp_errors_low ||
                     s.phase_errors != s.phase_errors_low)
                     continue;
                 s.kind = resp::Kind::FAP;
                 // An FAP has one list of errors for amplitude and one for phase. The upper lists
                 // already hold the shared values, so the lower ones are simply emptied.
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
    // Stops at once with a clear reason. Without the schema, xmllint would report trouble for
    // every document, and the real cause would be lost among them.
    ASSERT_TRUE(std::filesystem::exists(schema_path())) << "the schema is absent: " << schema_path();
    TempDir dir("roundtrip-xml");
    std::vector<std::string> files;
    // round_trip_all hands over the text of each document, which is kept for the schema check
    // after the trip. The number in the name comes from the count so far, e0.xml, e1.xml and so
    // on, so epochs of different data files cannot overwrite one another.
    const TripTotals t = round_trip_all(kStationXml, [&](const std::string &, const std::string &text) {
        files.push_back(dir.write("e" + std::to_string(files.size()) + ".xml", text));
    });
    // The documents are checked together in one run of xmllint, which then loads the schema once
    // and not once per epoch.
    EXPECT_EQ(schema_faults(files), "");
    // A floor on the amount of data: a data folder that is missing or empty would otherwise pass
    // with nothing compared.
    EXPECT_GT(t.epochs, 100u);
    // From here on the totals are only printed, grouped by reason and by field, for a person to
    // read. Nothing below can fail the test.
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
             // A stage that is neither FIR nor IIR gets a default Decimation, so a pole-zero stage
             // that states one loses it. An FIR or IIR stage is marked present even where the
             // source gives no decimation; its numbers are left as they are.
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

// No callback is passed, unlike the StationXML test: there is no schema here to hold the texts
// for, and the comparison of the channels is the whole check.
TEST(RoundTrip, Json) {
    const TripTotals t = round_trip_all(kJson);
    EXPECT_GT(t.epochs, 1000u);
    // kJson lists no reasons for refusal, and this holds the writer to it: one refused epoch fails
    // the test.
    EXPECT_EQ(t.refused, 0u);
    std::string lost;
    // The losses are printed as counts per field and are not checked against fixed numbers, so new
    // data files do not break the test.
    for (const auto &[field, n] : t.lost) lost += "\n  " + std::to_string(n) + " " + field;
    std::printf("json: %zu epochs; losses:%s\n", t.epochs, lost.c_str());
}

// ---------------------------------------------------------------- RESP

// What RESP cannot hold, and what the writer makes of it.  RESP holds
// every other field of the channel, which the round trip compares.
const RoundTrip kResp = {
    resp::WriteFormat::RESP,
    Format::Resp,
    Fields{.names = false, .lines = false},
    {
        {"Channel coordinates, orientation, sensor, datalogger, sample rate",
         "the RESP header gives the codes and the epoch alone",
         [](Channel &c) {
             // One chain sets all six angles and coordinates to the same unstated value. The
             // sample rate below has 0 for unstated instead.
             c.latitude = c.longitude = c.elevation = c.depth = c.azimuth = c.dip = resp::kUnstated;
             c.sensor.clear();
             c.datalogger.clear();
             c.sample_rate = 0;
         }},
        {"Channel::insname", "RESP names no instrument: the reader names it by the channel code",
         [](Channel &c) { c.insname = c.cha; }},
        {"Stage::author, Stage::apply", "RESP gives a stage neither", [](Channel &c) {
             // An apply of 1 is what a stage has when its format says nothing about applying it,
             // the same value the StationXML table expects.
             for (Stage &s : c.stages) s.author.clear(), s.apply = 1;
         }},
        {"Stage::description", "only B061 names its filter (in one line, without a trailing '~')",
         [](Channel &c) {
             for (Stage &s : c.stages) {
                 // Repeats the writer's choice of blockette. A plain FIR goes to B061 if it has no
                 // errors to lose or is symmetric; one without symmetry but with errors, or one
                 // with denominators, goes where the errors fit and a name does not. If the
                 // writer's choice changes, this test has to change with it.
                 const bool b061 = !s.gain_only && s.kind == Kind::FIR && s.den.empty() &&
                                   (s.num_errors.empty() || s.symmetry != resp::Symmetry::None);
                 if (!b061) {
                     s.description.clear();
                     continue;
                 }
                 // The clean-up runs on a copy in the order blank, trim, drop '~', trim again. The
                 // second trim is needed because dropping the marks can bare a blank: "LOWPASS ~~"
                 // becomes "LOWPASS " and then "LOWPASS".
                 std::string d = s.description;
                 // The cast matters where char is signed: the bytes of a UTF-8 letter are then
                 // negative, would count as below 0x20 and would be turned into blanks.
                 for (char &ch : d)
                     if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
                 // v is a view into d, so d must not change from here until the result has been
                 // copied out.
                 std::string_view v = resp::trim(d);
                 while (!v.empty() && v.back() == '~') v.remove_suffix(1);
                 s.description = std::string(resp::trim(v));
             }
         }},
        {"Stage::num_errors of a symmetric FIR", "B061 gives taps without errors",
         [](Channel &c) {
             // The symmetric case only. An FIR without symmetry that has errors is not written as
             // B061 and keeps them, as the description entry above also assumes.
             for (Stage &s : c.stages)
                 if (!s.gain_only && s.kind == Kind::FIR && s.den.empty() && s.symmetry != resp::Symmetry::None)
                     s.num_errors.clear();
         }},
        {"Stage::sequence", "the reader orders stages by number: stages not numbered upwards from 1 are "
                            "written 1 to n",
         [](Channel &c) {
             // Rising means that the first number is at least 1 and each later one is larger than
             // the one before; gaps are allowed. So 1, 3, 4 stays as it is, while 1, 2, 2 and 0,
             // 1, 2 are both renumbered 1, 2, 3.
             bool rising = true;
             for (std::size_t i = 0; i < c.stages.size(); ++i)
                 if (c.stages[i].sequence < 1 || (i && c.stages[i].sequence <= c.stages[i - 1].sequence))
                     rising = false;
             // A lone polynomial numbered 0 fails the test above, yet it keeps its 0 in the
             // document, so it has to leave before the renumbering.
             if (c.stages.size() == 1 && c.stages[0].kind == Kind::POLYNOMIAL && c.stages[0].sequence == 0) return;
             if (!rising)
                 for (std::size_t i = 0; i < c.stages.size(); ++i) c.stages[i].sequence = static_cast<int>(i) + 1;
         }},
        {"Channel units and their descriptions", "stage 0 states no units: the channel's are its stages'",
         [](Channel &c) {
             c.input_units.clear();
             c.output_units.clear();
             c.input_units_description.clear();
             c.output_units_description.clear();
             resp::finish_channel(c);
             // finish_channel settles the unit names; the descriptions are picked here from the
             // same ends of the chain. The input's comes from the first stage that names an input
             // unit, so a leading stage without units is skipped, and a stage with a unit but no
             // description gives an empty one.
             for (const Stage &s : c.stages)
                 if (!s.input_units.empty()) {
                     c.input_units_description = s.input_units_description;
                     break;
                 }
             // Searched from the back, since the channel's output is that of its last stage with a
             // unit. With M/S to V followed by V to COUNTS, the description is the one of COUNTS.
             for (auto it = c.stages.rbegin(); it != c.stages.rend(); ++it)
                 if (!it->output_units.empty()) {
                     c.output_units_description = it->output_units_description;
                     break;
                 }
         }},
        {"Stage units descriptions", "a unit's description is the rest of its line, on one line, and needs "
                                     "the unit's name",
         [](Channel &c) {
             // Brings a description to what is left of it after one trip through a RESP line. For
             // a named unit, "- Velocity\nin metres" becomes "- Velocity in metres", then loses
             // the leading dash and the blank after it: "Velocity in metres". Only one dash is
             // taken off.
             auto line = [](std::string &d, const std::string &name) {
                 for (char &ch : d)
                     if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
                 std::string_view v = resp::trim(d);
                 if (!v.empty() && v.front() == '-') v = resp::trim(v.substr(1));
                 // The new string is built from v before d is assigned, which matters because v
                 // points into d. Without a unit name there is no place on the line for a
                 // description, so it becomes empty.
                 d = name.empty() ? std::string() : std::string(v);
             };
             for (Stage &s : c.stages) {
                 // Each side is judged by its own unit: a stage may keep its output's description
                 // while losing its input's.
                 line(s.input_units_description, s.input_units);
                 line(s.output_units_description, s.output_units);
             }
         }},
        {"Decimation::has_rate", "B057 always states an input sample rate (0 where the source gives none)",
         [](Channel &c) {
             // Only decimations that are present are marked; a stage without one stays without
             // one. The rate is not touched, so an unstated rate must already be 0 to match what
             // is read back.
             for (Stage &s : c.stages)
                 if (s.decimation.present) s.decimation.has_rate = true;
         }},
        {"FAP2", "B055 gives one error for amplitude and one for phase: the lower ones are left out",
         [](Channel &c) {
             // Here every FAP2 becomes an FAP, whether or not its errors agree. The StationXML
             // table converts only those whose upper and lower errors are equal.
             for (Stage &s : c.stages)
                 if (s.kind == Kind::FAP2) {
                     s.kind = Kind::FAP;
                     s.amp_errors_low.clear();
                     s.phase_errors_low.clear();
                 }
         },
         true},
        {"Stage::has_midpoint", "RESP gives an FIR no midpoint: the reader takes its centre or its correction",
         [](Channel &c) {
             // With the flag cleared, finish_channel settles the midpoint again as for a channel
             // that states none. The StationXML entry needs no such call, because there a midpoint
             // that differs is refused and here it is replaced.
             for (Stage &s : c.stages) s.has_midpoint = false;
             resp::finish_channel(c);
         },
         true},
        {"Channel::gain_rules", "RESP is read with the field's gain rules; a JSON document may ask for its stages "
                                "as written",
         [](Channel &c) { c.gain_rules = resp::GainRules::Field; }, true},
        {"errors", "every root, coefficient and row is written with its errors: a list without them reads back as "
                   "zeros, which the records hold for it too",
         [](Channel &c) {
             // resize fills the new places with zeros, so two poles without errors get two zero
             // errors. A list that belongs to another kind of stage has nothing to match and stays
             // empty.
             for (Stage &s : c.stages) {
                 if (s.pole_errors.empty()) s.pole_errors.resize(s.poles.size());
                 if (s.zero_errors.empty()) s.zero_errors.resize(s.zeros.size());
                 // Numerators differ from the other lists: with neither errors nor denominators
                 // the list stays empty, since such an FIR may go to B061, which has no errors.
                 // Three numerators with denominators and no errors get three zeros. This also
                 // leaves alone the errors that the symmetric FIR entry above has just removed.
                 if (!s.num_errors.empty() || !s.den.empty()) s.num_errors.resize(s.num.size());
                 if (s.den_errors.empty()) s.den_errors.resize(s.den.size());
                 // freqs is empty for a stage that is not a table, so these two lines change
                 // nothing there.
                 if (s.amp_errors.empty()) s.amp_errors.resize(s.freqs.size());
                 if (s.phase_errors.empty()) s.phase_errors.resize(s.freqs.size());
             }
         }},
        {"SAC pole-zero comments", "a SAC pole-zero file's constant is written as the stage's A0; its A0 and "
                                   "sensitivity comments are left out (stage 0 would make the sensitivity the "
                                   "lone stage's gain)",
         [](Channel &c) {
             // The sensitivity goes only where a reader would take it for the missing gain: one
             // stage, no gain of its own, and the gains already inside the constant. With two
             // stages or a stated gain it is kept.
             if (c.gains_in_constant && c.stages.size() == 1 && !c.stages[0].has_gain)
                 c.has_sensitivity = false, c.sensitivity = 0, c.sensitivity_frequency = 0;
             // Cleared after the test above, which reads it; the other way round the sensitivity
             // would never be removed.
             c.gains_in_constant = false;
             c.stated_a0 = resp::kUnstated;
             c.sensitivity_units.clear();
         }},
    },
    {"RESP cannot hold a unit name with blanks", "RESP cannot hold a code with blanks"},
    Beyond::Channel,
};

TEST(RoundTrip, Resp) {
    const TripTotals t = round_trip_all(kResp);
    // The same floor as for JSON. Refusals are allowed here, for the two reasons that end the
    // table above, and their counts are printed below.
    EXPECT_GT(t.epochs, 1000u);
    std::string why;
    for (const auto &[text, n] : t.refused_by) why += "\n  " + std::to_string(n) + " " + text;
    std::printf("resp: %zu epochs, %zu refused:%s\n", t.epochs, t.refused, why.c_str());
}

// A document of several epochs lists them in order, each as written alone.
TEST(WriteResp, SeveralEpochsInOrder) {
    const std::string path = data_path("resp/RESP.ANMO.IU._.BH_");
    // An empty selector matches every epoch, so the result holds all channels of the file.
    std::vector<Channel> chs = read_as(Format::Resp, {path, text_of(path)}, resp::Selector()).matched;
    // With a single epoch any order would pass; several are needed for the comparison to say
    // something about order.
    ASSERT_GT(chs.size(), 3u);
    std::vector<const Channel *> all;
    for (Channel &c : chs) {
        // Each channel is settled before it is written, and its address is then kept. The
        // addresses hold because chs does not grow or shrink afterwards.
        resp::finish_channel(c);
        all.push_back(&c);
    }
    // Backwards, so that the order is the writer's, not the file's.
    std::vector<const Channel *> order(all.rbegin(), all.rend());
    // The helper takes channels and not pointers, so the reversed order is copied into a vector of
    // its own.
    std::vector<Channel> reversed;
    for (const Channel *c : order) reversed.push_back(*c);
    const std::vector<Channel> back = read_back_all(kResp.reads_as, "several", written(resp::WriteFormat::RESP, reversed));
    // Stops on a wrong count, since the loop below indexes order and back with the same i.
    ASSERT_EQ(back.size(), order.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        // The losses are applied to a copy, in table order, because some entries depend on what
        // earlier ones leave. The result is what a RESP document can hold of this epoch.
        Channel held = *order[i];
        for (const Loss &l : kResp.losses) l.apply(held);
        EXPECT_EQ(channel_differences(held, back[i], Places::LeftOut), "") << "epoch " << i;
    }
}

// ---------------------------------------------------------------- documents

// The epochs a file's catalog lists with a response: code, start, end.
std::vector<std::string> listed_epochs(const std::string &path) {
    ResponseCatalog *cat = nullptr;
    // A listing that fails returns its log as the only entry, so the comparison in the caller
    // shows the reason instead of an empty list.
    if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) return {"cannot list: " + take_log()};
    std::vector<std::string> out;
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        if (!e.has_response) continue;
        char line[256];
        // Seventeen significant digits tell any two different doubles apart, so equal lines mean
        // that the start and end are exactly equal, not merely close.
        std::snprintf(line, sizeof line, "%s %.17g %.17g", e.code, e.start, e.end);
        out.emplace_back(line);
    }
    // Every line is a copy by now, so the catalog can go before the list is returned.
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
    // Here written is the list of paths of the finished documents; the helper function of the same
    // name is hidden within this test.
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
            // Only these three codes count as a fair refusal; any other fails the test. The loop
            // goes on either way, so one run shows every file that fails.
            EXPECT_TRUE(code == RESPONSE_E_UNWRITABLE || code == RESPONSE_E_MALFORMED || code == RESPONSE_E_SELECTION)
                << f.rel << ": " << why;
            // Prints the first line of the log alone. Where there is no newline, find gives npos
            // and substr takes the whole text.
            std::printf("refused: %s: %s\n", f.rel.c_str(), why.substr(0, why.find('\n')).c_str());
            continue;
        }
        // Numbered by the documents written so far, so a refused file leaves no gap: the first two
        // accepted are f0.xml and f1.xml.
        const std::string out = dir.write("f" + std::to_string(written.size()) + ".xml", text);
        // The text belongs to the caller after a success. It is released as soon as the file holds
        // it, and the refused path above has none to release.
        response_text_free(text);
        written.push_back(out);
        // Source and document are listed by the same function, through the public catalog, so a
        // difference in either code, time or order shows as a difference of lines.
        const std::vector<std::string> before = listed_epochs(f.path), after = listed_epochs(out);
        if (before.size() > 1) ++multi;
        EXPECT_EQ(before, after) << f.rel;
    }
    // The order of epochs is tested only by files with more than one, so enough of them must have
    // come through.
    EXPECT_GT(multi, 20u);
    EXPECT_EQ(schema_faults(written), "");
}

// ---------------------------------------------------------------- text and refusals

// A real epoch to alter.
Channel anmo() {
    // The date picks one epoch among those of the channel. The channel is returned by value, so
    // each test can alter its own without touching another's.
    return resp::select_channel(kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01").channel;
}

// Text XML gives meaning to, and text XML 1.0 cannot hold, in the stage
// names and unit descriptions: escaped, or replaced by U+FFFD; the
// document validates and reads back to the same names.
TEST(StationXmlDocuments, TextIsEscapedOrReplaced) {
    ASSERT_TRUE(std::filesystem::exists(schema_path())) << "the schema is absent: " << schema_path();
    // Bytes that are not valid text are replaced one for one: the lone \xE9 gives one U+FFFD, the
    // overlong pair two, the surrogate and the noncharacter three each. Valid UTF-8 passes
    // unchanged. The carriage return is a case of its own, as XML has a parser turn a raw one into
    // a newline.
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
        // The x on either side keeps the text's own ends away from any trimming of blanks, so what
        // is compared is the escaping alone.
        c.stages[0].description = "x" + k.text + "x";
        // The same text also goes through a second element of the document. The schema check
        // covers both; the comparison of the text reads the stage's description.
        c.stages[1].output_units_description = "x" + k.text + "x";
        const std::string text = document_of(resp::WriteFormat::StationXML, c);
        files.push_back(dir.write("t" + std::to_string(files.size()) + ".xml", text));
        const Channel back = read_back(kStationXml, "text", text);
        EXPECT_EQ(back.stages[0].description, "x" + k.back + "x") << "text: " << k.text;
        // Checks only the newest file, so a fault is reported with the text that caused it and the
        // document itself.
        if (schema_faults({files.back()}) != "") ADD_FAILURE() << "text: " << k.text << "\n" << text;
    }
}

// What the writer refuses, each with Code::Unwritable naming the epoch and
// the stage, and writing nothing of the epoch.
TEST(StationXmlDocuments, Refusals) {
    // Each row makes one change to a good epoch and gives a part of the message that must follow.
    // The late start shows how the message is derived: 3e11 seconds after 1970 is about 9506
    // years, which lands in 11476, and a StationXML date has four digits for the year.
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
             // The stage becomes a complete table of two rows, with every list of the same length,
             // so that the phase of 400 in the second row is the one thing to refuse.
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
             // Both changes are needed. A missing gain alone is filled in at the reference
             // frequency, as the has_gain loss describes; with the stage's own frequency moved to
             // 1 the writer refuses instead.
             c.stages[0].has_gain = false;
             c.stages[0].frequency = 1;
         },
         "stage 1: StationXML cannot hold it: the stage states no gain"},
        {"an FIR's stated midpoint that a reader does not take", [](Channel &c) {
             // One more than the settled midpoint is sure to differ from what a reader would take,
             // and the message names stage 2, the first FIR.
             for (Stage &s : c.stages)
                 if (s.kind == resp::Kind::FIR) s.has_midpoint = true, s.midpoint = s.midpoint + 1;
         },
         "stage 2: StationXML cannot hold it: an FIR midpoint of"},
        {"stages as written that the field's rules normalise",
         [](Channel &c) { c.gain_rules = resp::GainRules::AsWritten; }, "the source asks for its stages as written"},
    };
    for (const auto &k : cases) {
        // A fresh epoch and a fresh writer for each case, so no change and no output carries over
        // from the case before.
        Channel c = anmo();
        k.alter(c);
        std::ostringstream out;
        auto w = resp::stationxml_writer(out, {});
        expect_refused(*w, c, k.what, k.message);
        // The refusal must come before the first byte goes out: not even the opening of a document
        // may be there.
        EXPECT_EQ(out.str(), "") << k.what;
    }
}

// Epochs of one station share its Network and Station elements; another
// station or network opens its own, and the document stays whole.
TEST(StationXmlDocuments, StationsAndNetworksGroupEpochs) {
    std::ostringstream out;
    // The creation time is passed in, so the document does not depend on the clock and its Created
    // element can be looked for word for word below.
    auto w = resp::stationxml_writer(out, {"2026-01-01T00:00:00Z"});
    // Four epochs that start out equal. After the changes they are IU.ANMO BHZ, IU.ANMO BHN,
    // IU.TUC BHZ and II.ANMO BHZ, added in that order.
    Channel a = anmo(), b = anmo(), c = anmo(), d = anmo();
    b.cha = "BHN";
    c.sta = "TUC";
    d.net = "II";
    for (const Channel *x : {&a, &b, &c, &d}) w->add(*x);
    // The last station and network are still open until finish closes them, so the text is taken
    // only afterwards.
    w->finish();
    const std::string text = out.str();
    // Counts the places where a string occurs. The blank after the name in "<Station " matches an
    // opening tag with attributes and leaves out longer names with the same beginning.
    auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // IU and II make two networks. The first two epochs share a station, while TUC and the ANMO of
    // II open their own, which makes three. The closing tags must match in number, or the document
    // is not whole.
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
    // The sensitivity is the one thing that tells the twins apart, so it serves as their mark in
    // the result.
    a.sensitivity = 1;
    b.sensitivity = 2;
    c.sensitivity = 3;
    other.cha = "BHN";
    std::ostringstream out;
    auto w = resp::stationxml_writer(out, {"2026-01-01T00:00:00Z"});
    // BHN goes between the first twin and the other two, so a writer that gathered twins together
    // would show up as a wrong order.
    for (const Channel *x : {&a, &other, &b, &c}) w->add(*x);
    w->finish();
    TempDir dir("twins");
    const std::string path = dir.write("twins.xml", out.str());
    const char *name = path.c_str();
    char *text = nullptr;
    ASSERT_EQ(response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &text), RESPONSE_OK) << take_log();
    // Copied first, because the library's buffer is released on the next line.
    const std::string converted = text;
    response_text_free(text);
    const std::vector<Channel> back =
        read_as(Format::Xml, resp::Source{"converted", converted}, resp::Selector()).matched;
    ASSERT_EQ(back.size(), 4u);
    // Looking each epoch up by code and time would find the first twin every time and give 1, 1, 1
    // for BHZ. The wanted 1, 2, 3 holds only if every twin is written from its own place in the
    // file.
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
    // A finished file moved over the device would leave a plain file in its place; that it is
    // still a character device shows it was written into directly. The next line checks that no
    // partial file was made beside it.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null.part"));
    TempDir dir("into");
    // The target exists already with other content, so the write has to replace it and not merely
    // create it.
    const std::string out = dir.write("out.xml", "before");
    ASSERT_EQ(response_write(&name, 1, RESPONSE_FORMAT_STATIONXML, out.c_str(), nullptr), RESPONSE_OK) << take_log();
    EXPECT_EQ(listed_epochs(out), listed_epochs(path));
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    // The folder "none" does not exist, so the file cannot be opened. The message below names the
    // ".part" path, which shows that a document is first written beside its target.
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
    // The inner find goes to the first channel of location 00, the outer one to the start date
    // after it. If either finds nothing the result is npos, which the next line catches.
    const std::size_t at = text.find("startDate=\"", text.find("<Channel locationCode=\"00\""));
    ASSERT_NE(at, std::string::npos);
    // Twelve characters are the eleven of startDate=" and the first digit of the year, which
    // becomes an x. The length stays the same, so the rest of the file keeps its place.
    text.replace(at, 12, "startDate=\"x");
    TempDir dir("baddate");
    const std::string path = dir.write("bad.xml", text);
    const char *name = path.c_str();
    char *out = nullptr;
    EXPECT_EQ(response_write_text(&name, 1, RESPONSE_FORMAT_STATIONXML, nullptr, &out), RESPONSE_ERR);
    EXPECT_EQ(response_last_error(), RESPONSE_E_MALFORMED);
    EXPECT_NE(take_log().find("bad.xml:"), std::string::npos);
    const std::string other = path + "#IU.ANMO.00.BHZ@2013-01-01";
    // name now points into other, which lives to the end of the test. The damaged epoch is still
    // in the file, but it does not match this selector and so does not stop the conversion.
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
        // The same file is overwritten for each pattern, which works because it is listed at the
        // end of the same round.
        const std::string out = dir.write("p.xml", text);
        response_text_free(text);
        std::vector<std::string> want;
        // The wanted list is built another way: the whole file is read with an empty selector, and
        // each epoch is then put to the parsed pattern, which keeps the order of the file.
        for (const Channel &c : read_as(Format::Xml, resp::Source{path, text_of(path)}, resp::Selector()).matched) {
            resp::Selector sel = resp::parse_selector(name, k.selector);
            // An epoch without stages has no response, and listed_epochs leaves such epochs out,
            // so they must not be wanted here either.
            if (!c.stages.empty() && sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) {
                char line[256];
                // The same format as in listed_epochs, so that the two lists can be compared as
                // text. The two have to be changed together.
                std::snprintf(line, sizeof line, "%s %.17g %.17g", resp::channel_code(c).c_str(), c.start, c.end);
                want.emplace_back(line);
            }
        }
        // The fixed count guards the wanted list itself: a pattern that matched nothing, or too
        // much, on both sides would otherwise still compare equal.
        EXPECT_EQ(want.size(), k.epochs) << k.selector;
        EXPECT_EQ(listed_epochs(out), want) << k.selector;
    }
}

} // namespace
