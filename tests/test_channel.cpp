// The rules that span a channel's stages (lib/channel/rules.cpp) and the codes every
// reader shares: one table of small channels, each written in every format
// that can say it, read by its reader and finished by the channel's rules.
// Every format must give the same finished channel (its location, open end,
// units, and each stage's kind, sample rate, decimation and midpoint), or
// the same failure naming the file, the line and the stage; loaded through
// get_response, it must load, or fail, alike and evaluate.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "inventory.h"
#include "response.h"

namespace fs = std::filesystem;

namespace {

// Formats with %g, so six significant digits and no trailing zeros: 1677700 becomes 1.6777e+06 and
// 0.05 stays 0.05. The document builders and summary() share it, so a figure of more than six
// digits would be rounded on the way in and could not be told apart on the way out.
std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Indexed by the numeric value of resp::Kind, so the order here must follow that enumeration. A
// kind added there needs its name at the same place, or summary() prints a wrong name or reads
// past the array.
const char *const kKinds[] = {"PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"};

// What the rules decide, in one line.
std::string summary(const resp::Channel &c) {
    // The text starts with the channel's own facts and then adds one part per stage, set off by a
    // bar. The expected strings in cases() are compared with it character for character, so a
    // change of wording or spacing here must be made there too.
    std::string s = "loc=" + c.loc + " end=" + resp::format_time(c.end);
    // Units appear when at least one side is known, which lets the cases that name none leave them
    // out of their expected text. A missing side prints as nothing, on either side of the >.
    if (!c.input_units.empty() || !c.output_units.empty()) s += " units=" + c.input_units + ">" + c.output_units;
    for (const resp::Stage &st : c.stages) {
        s += " | " + std::to_string(st.sequence) + " " + kKinds[static_cast<int>(st.kind)];
        switch (st.kind) {
        case resp::Kind::PAZ:
            // A0 is printed with the frequency it holds at. The root counts are dropped when there
            // are neither poles nor zeros, so a stage made from a gain alone reads "PAZ A0=1@1",
            // while the usual sensor reads "PAZ A0=2@0 1p1z".
            s += " A0=" + num(st.normalization) + "@" + num(st.frequency);
            if (!st.poles.empty() || !st.zeros.empty())
                s += " " + std::to_string(st.poles.size()) + "p" + std::to_string(st.zeros.size()) + "z";
            break;
        // An IIR stage shows its rate even when that is 0, since the rate is what the rules have
        // to supply for it; its roots and normalization frequency are not compared.
        case resp::Kind::IIR: s += " A0=" + num(st.normalization) + " rate=" + num(st.samplerate); break;
        case resp::Kind::FIR:
            // The taps are counted after the reader has expanded a symmetric list, so two listed
            // coefficients of an odd FIR show as taps=3. Denominators are added when there are
            // some, as in "taps=2+2den". The rate is the input rate, followed by the decimation
            // factor and the midpoint in samples.
            s += " taps=" + std::to_string(st.num.size());
            if (!st.den.empty()) s += "+" + std::to_string(st.den.size()) + "den";
            s += " rate=" + num(st.samplerate) + "/" + std::to_string(st.dec_factor) + " mid=" + num(st.midpoint);
            break;
        default: break;
        }
        // FIR and IIR have printed their rate above. For the other kinds a rate other than 0 is
        // shown so that a rule which wrongly gave one to an analog stage would change the summary
        // and fail the comparison.
        if (st.kind != resp::Kind::FIR && st.kind != resp::Kind::IIR && st.samplerate != 0)
            s += " rate=" + num(st.samplerate);  // an analog stage has none
        // The decimation keeps what the file said, apart from st.samplerate, which holds what the
        // rules decided. So a stage may read "rate=50/1 mid=0 (rate 0 given)": the file gave 0 and
        // a neighbour's 50 took its place. has_rate tells a given 0 from a rate that was not
        // given.
        if (st.decimation.has_rate && st.decimation.rate == 0) s += " (rate 0 given)";
        // A stage without a gain prints nothing here, which keeps a missing gain distinct from a
        // gain of 1.
        if (st.has_gain) s += " G=" + num(st.gain) + "@" + num(st.gain_frequency);
        // These are the stage's own units, as opposed to the channel's at the start of the line. A
        // stage that names just its output shows as ">COUNTS".
        if (!st.input_units.empty() || !st.output_units.empty()) s += " " + st.input_units + ">" + st.output_units;
    }
    // Holds no line break, so a mismatch shows as two single lines in the test's output.
    return s;
}

// ---------------------------------------------------------------- SEED RESP

std::string resp_epoch(const std::string &body, const std::string &loc = "",
                       const std::string &end = "No Ending Time") {
    // Builds the header of one epoch and appends the blockettes in body as they are, so each of
    // those must end its own lines. An empty loc leaves the field blank, and the default end is
    // the phrase that the cases expect to be read as an open end.
    return "B050F03     Station:     STA\n"
           "B050F16     Network:     XX\n"
           "B052F03     Location:    " +
           loc +
           "\n"
           "B052F04     Channel:     BHZ\n"
           "B052F22     Start date:  2020,001\n"
           "B052F23     End date:    " +
           end + "\n" + body;
}

// The field number is written after a fixed "F0", so in_field and in_field + 1 must both be single
// digits: blk 53 with in_field 5 gives B053F05 for the input and B053F06 for the output.
std::string units_lines(int blk, int in_field, const std::string &in, const std::string &out) {
    std::string s;
    // An empty unit leaves its line out altogether rather than writing a blank lookup, so a stage
    // can name one side and be silent on the other.
    if (!in.empty())
        s += "B0" + std::to_string(blk) + "F0" + std::to_string(in_field) + "     Response in units lookup:  " + in +
             "\n";
    if (!out.empty())
        s += "B0" + std::to_string(blk) + "F0" + std::to_string(in_field + 1) +
             "     Response out units lookup: " + out + "\n";
    return s;
}

// The channel's poles-and-zeros stage: one zero at 0, one pole at -0.5, A0 2
// at 0 Hz; type A (analog) or D (digital).
std::string b053(int n, char type = 'A', const std::string &in = "", const std::string &out = "") {
    // The first literal is made a std::string before type is added; a bare literal plus a char
    // would be pointer arithmetic, not text. The rows of roots hold an index, the real and
    // imaginary parts, and their two errors.
    return std::string("B053F03     Transfer function type:    ") + type + "\n" +
           "B053F04     Stage sequence number:     " + std::to_string(n) + "\n" + units_lines(53, 5, in, out) +
           "B053F07     A0 normalization factor:   2\n"
           "B053F08     Normalization frequency:   0\n"
           "B053F09     Number of zeroes:          1\n"
           "B053F10-13  0  0 0 0 0\n"
           "B053F14     Number of poles:           1\n"
           "B053F15-18  0  -0.5 0 0 0\n";
}

// Digital coefficients (B054 type D).
std::string b054(int n, const std::vector<double> &num_, const std::vector<double> &den = {},
                 const std::string &in = "", const std::string &out = "") {
    // The parameter is num_ because the body calls num(), which a parameter of that name would
    // hide. An empty num_ writes a count of 0 and no rows, which is how the cases state a stage
    // that has nothing but a gain.
    std::string s = "B054F03     Transfer function type:    D\n"
                    "B054F04     Stage sequence number:     " +
                    std::to_string(n) + "\n" + units_lines(54, 5, in, out) +
                    "B054F07     Number of numerators:      " + std::to_string(num_.size()) + "\n";
    // A row is the index, the coefficient and its error, here 0. The index starts at 0 and the
    // number of rows agrees with the count written just before.
    for (std::size_t k = 0; k < num_.size(); ++k) s += "B054F08-09  " + std::to_string(k) + " " + num(num_[k]) + " 0\n";
    // The count is written even when den is empty, so a plain FIR states 0 denominators.
    s += "B054F10     Number of denominators:    " + std::to_string(den.size()) + "\n";
    for (std::size_t k = 0; k < den.size(); ++k) s += "B054F11-12  " + std::to_string(k) + " " + num(den[k]) + " 0\n";
    return s;
}

// B061 FIR of symmetry A, B or C, with the coefficients it lists.
std::string b061(int n, char sym, const std::vector<double> &listed) {
    // The count is that of the listed coefficients, not of the full filter. Symmetry B with {1, 2}
    // lists two and stands for the three taps 1, 2, 1; symmetry A lists them all.
    std::string s = "B061F03     Stage sequence number:     " + std::to_string(n) + "\n" +
                    "B061F05     Symmetry type:             " + sym + "\n" +
                    "B061F08     Number of coefficients:    " + std::to_string(listed.size()) + "\n";
    for (std::size_t k = 0; k < listed.size(); ++k)
        s += "B061F09     " + std::to_string(k) + " " + num(listed[k]) + "\n";
    return s;
}

// The rate is passed as text so that a case can choose its spelling, such as "0" or "0.0", both of
// which must count as a given rate of 0. The one correction fills the delay and the correction
// fields alike, so the two agree.
std::string b057(int n, const std::string &rate, int factor = 1, double correction = 0) {
    return "B057F03     Stage sequence number:     " + std::to_string(n) + "\n" +
           "B057F04     Input sample rate:         " + rate + "\n" +
           "B057F05     Decimation factor:         " + std::to_string(factor) + "\n" +
           "B057F06     Decimation offset:         0\n"
           "B057F07     Estimated delay (seconds): " +
           num(correction) + "\n" + "B057F08     Correction applied (seconds): " + num(correction) + "\n";
}

// The gain goes through num(), so the cases use gains that six digits hold exactly, such as
// 1677700 and 6666700.
std::string b058(int n, double gain, double f) {
    return "B058F03     Stage sequence number:     " + std::to_string(n) + "\n" +
           "B058F04     Gain:                      " + num(gain) + "\n" +
           "B058F05     Frequency of gain:         " + num(f) + " HZ\n"
           "B058F06     Number of calibrations:    0\n";
}

// ---------------------------------------------------------------- StationXML

std::string xml_doc(const std::string &stages, const std::string &loc = "", const std::string &end = "") {
    // An empty end leaves the endDate attribute out, which stands for an open epoch; the location
    // code is written even when empty. The stages go straight into Response, and the network,
    // station, channel and start day match those of resp_epoch().
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
           "<Network code=\"XX\"><Station code=\"STA\">\n"
           "<Channel code=\"BHZ\" locationCode=\"" +
           loc + "\" startDate=\"2020-01-01T00:00:00\"" + (end.empty() ? "" : " endDate=\"" + end + "\"") +
           ">\n<Response>\n" + stages + "</Response>\n</Channel>\n</Station></Network>\n</FDSNStationXML>\n";
}

// An empty name leaves its whole element out, as units_lines() does for RESP, so both formats can
// say that a stage names just one of its units.
std::string xml_units(const std::string &in, const std::string &out) {
    std::string s;
    if (!in.empty()) s += "<InputUnits><Name>" + in + "</Name></InputUnits>";
    if (!out.empty()) s += "<OutputUnits><Name>" + out + "</Name></OutputUnits>";
    return s;
}

// The content is placed as given, so a case decides which parts a stage has: a filter, a
// decimation, a gain, or a gain with no filter at all.
std::string xml_stage(int n, const std::string &content) {
    return "<Stage number=\"" + std::to_string(n) + "\">" + content + "</Stage>\n";
}

// States the stage that b053() writes, with the same zero, pole and A0, so that both must finish
// alike. The default type makes it analog; "DIGITAL (Z-TRANSFORM)" plays the part of type D and is
// expected as an IIR stage.
std::string xml_pz(const char *type = "LAPLACE (RADIANS/SECOND)", const std::string &in = "",
                   const std::string &out = "") {
    return "<PolesZeros>" + xml_units(in, out) + "<PzTransferFunctionType>" + type +
           "</PzTransferFunctionType><NormalizationFactor>2</NormalizationFactor>"
           "<NormalizationFrequency>0</NormalizationFrequency><Zero><Real>0</Real><Imaginary>0</Imaginary></Zero>"
           "<Pole><Real>-0.5</Real><Imaginary>0</Imaginary></Pole></PolesZeros>";
}

// The counterpart of b054(). With both lists empty the element still stands there with its type
// but without numerators, which the cases treat as a stage without a filter of its own.
std::string xml_coefficients(const std::vector<double> &num_, const std::vector<double> &den = {},
                             const std::string &in = "", const std::string &out = "") {
    std::string s = "<Coefficients>" + xml_units(in, out) + "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType>";
    for (double v : num_) s += "<Numerator>" + num(v) + "</Numerator>";
    for (double v : den) s += "<Denominator>" + num(v) + "</Denominator>";
    return s + "</Coefficients>";
}

// "NONE" corresponds to symmetry A of b061() and "ODD" to B: with "ODD" the list holds the first
// half and the centre tap, so {1, 2} is the filter 1, 2, 1.
std::string xml_fir(const char *symmetry, const std::vector<double> &listed) {
    std::string s = std::string("<FIR><Symmetry>") + symmetry + "</Symmetry>";
    for (double v : listed) s += "<NumeratorCoefficient>" + num(v) + "</NumeratorCoefficient>";
    return s + "</FIR>";
}

// Takes the rate as text for the same reason as b057(), which lets a case write "+0" as another
// spelling of zero. Delay and correction again get the same value.
std::string xml_decimation(const std::string &rate, int factor = 1, double correction = 0) {
    return "<Decimation><InputSampleRate>" + rate + "</InputSampleRate><Factor>" + std::to_string(factor) +
           "</Factor><Offset>0</Offset><Delay>" + num(correction) + "</Delay><Correction>" + num(correction) +
           "</Correction></Decimation>";
}

// The frequency is written along with the value because a stage made from a gain alone takes it
// over as its normalization frequency.
std::string xml_gain(double gain, double f) {
    return "<StageGain><Value>" + num(gain) + "</Value><Frequency>" + num(f) + "</Frequency></StageGain>";
}

// ---------------------------------------------------------------- JSON, SAC

std::string json_doc(const std::string &stages) {
    // The stages are inserted as JSON text, so the caller writes the commas between them. No
    // location or times are written, which is why the cases on those have no JSON text.
    return "{\"format\": \"response/1\", \"stages\": [\n" + stages + "]}\n";
}

// The same stage as b053() and xml_pz() give by default: A0 2 at 0 Hz, a zero at 0 and a pole at
// -0.5. If one of the three changes, the others and kPaz1 must follow.
const std::string kJsonPaz =
    R"({"type": "PAZ", "normalization": 2, "frequency": 0, "zeros": [[0, 0]], "poles": [[-0.5, 0]]})";

// The headers come first and must end with a line break. The file has no gain or sensitivity, so
// its CONSTANT 2 is expected to come out as the A0 of 2 that the other formats state.
std::string sac(const std::string &headers) { return headers + "ZEROS 1\n0 0\nPOLES 1\n-0.5 0\nCONSTANT 2\n"; }

// Leaves the END line out for an open epoch and ends with a line break in both cases, so that
// sac() or a further header line can follow directly.
std::string sac_headers(const std::string &loc, const std::string &end = "") {
    return "* NETWORK   : XX\n* STATION   : STA\n* LOCATION  : " + loc +
           "\n* CHANNEL   : BHZ\n"
           "* START     : 2020-01-01T00:00:00\n" +
           (end.empty() ? "" : "* END       : " + end + "\n");
}

// ---------------------------------------------------------------- the table

enum Format { Resp, Xml, Json, SacPz, kFormats };
// Serves twice: as the source name given to the reader and as the name of the file written for the
// loader. The order must be that of Format.
const char *const kNames[kFormats] = {"rule.resp", "rule.xml", "rule.json", "rule.pz"};

// The cases fill this by position, so a case with a selector but no failure has to write the 0 for
// failing_stage in between. An expected text that begins with "error: " turns the case into one of
// failure; the test decides by that prefix alone.
struct RuleCase {
    const char *rule;
    std::string text[kFormats];  // the channel in each format; empty where the format cannot say it
    std::string finished;        // summary() of the finished channel, or "error: " and the end of the message
    int failing_stage = 0;       // the stage a failure names
    const char *selector = "";   // for get_response, after '#'
};

// What summary() prints for the default sensor of all four builders when it stands as stage 1.
const std::string kPaz1 = "1 PAZ A0=2@0 1p1z";

// The table is built anew on a call, from the builders above. Adding a rule means adding one
// entry, with texts in at least two formats.
std::vector<RuleCase> cases() {
    // The start of the summary for a channel with an empty location, an open end and no units; a
    // case that has one of these writes its own start.
    const std::string open = "loc= end=open | ";
    // The end of the message when a stage states no rate and none can be had from a neighbour. The
    // file, line and stage before it differ by format and are matched apart.
    const std::string no_rate = "digital stage without a sample rate: the stage gives no input sample rate, and no "
                                "neighbouring stage gives one";
    // The same failure when the stage did state a rate, but of 0: the message must say so, as a
    // reader of the file would otherwise look for a rate that is missing.
    const std::string zero_rate = "digital stage without a sample rate: its decimation gives an input sample rate "
                                  "of 0, and no neighbouring stage gives one";
    // Worked figures: a rate of 40 decimated by 4 hands 10 to the IIR stage after it, while a rate
    // of 25 goes unchanged to the stage before. The taps 1, 2, 1 have midpoint 1 although their
    // correction of 0.05 s at 100 Hz would be 5 samples; 1, 2, 3 are not symmetric, so 0.04 s at
    // 50 Hz gives 2, and so does 0.08 s at 25 Hz. An empty filter becomes a PAZ without a
    // decimation, but a FIR with the one tap 1 when it has one.
    return {
        // ------------------------------------------------ sample rates
        {"a digital stage without a rate takes the output rate of the stages before it",
         {resp_epoch(b053(1) + b054(2, {1, 2}) + b057(2, "40", 4) + b053(3, 'D')),
          xml_doc(xml_stage(1, xml_pz()) + xml_stage(2, xml_coefficients({1, 2}) + xml_decimation("40", 4)) +
                  xml_stage(3, xml_pz("DIGITAL (Z-TRANSFORM)"))),
          json_doc(kJsonPaz + ",\n" + R"({"type": "FIR", "numerator": [1, 2], "samplerate": 40, "decimation_factor": 4},
                   {"type": "IIR", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]]})"),
          ""},
         open + kPaz1 + " | 2 FIR taps=2 rate=40/4 mid=0 | 3 IIR A0=2 rate=10"},
        {"else the input rate of the stages after it",
         {resp_epoch(b053(1) + b053(2, 'D') + b054(3, {1, 2}) + b057(3, "25", 5)),
          xml_doc(xml_stage(1, xml_pz()) + xml_stage(2, xml_pz("DIGITAL (Z-TRANSFORM)")) +
                  xml_stage(3, xml_coefficients({1, 2}) + xml_decimation("25", 5))),
          json_doc(kJsonPaz + ",\n" + R"({"type": "IIR", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]]},
                   {"type": "FIR", "numerator": [1, 2], "samplerate": 25, "decimation_factor": 5})"),
          ""},
         open + kPaz1 + " | 2 IIR A0=2 rate=25 | 3 FIR taps=2 rate=25/5 mid=0"},
        {"through stages without a rate of their own",
         {resp_epoch(b053(1, 'D') + b054(2, {1, 2}) + b061(3, 'A', {1, 2}) + b057(3, "8", 2)),
          xml_doc(xml_stage(1, xml_pz("DIGITAL (Z-TRANSFORM)")) + xml_stage(2, xml_coefficients({1, 2})) +
                  xml_stage(3, xml_fir("NONE", {1, 2}) + xml_decimation("8", 2))),
          json_doc(R"({"type": "IIR", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]]},
                   {"type": "FIR", "numerator": [1, 2]},
                   {"type": "FIR", "numerator": [1, 2], "samplerate": 8, "decimation_factor": 2})"),
          ""},
         "loc= end=open | 1 IIR A0=2 rate=8 | 2 FIR taps=2 rate=8/1 mid=0 | 3 FIR taps=2 rate=8/2 mid=0"},
        {"a decimation in an analog stage gives its rate to the digital stages, not to its own",
         {resp_epoch(b053(1) + b057(1, "20", 2) + b053(2, 'D')),
          xml_doc(xml_stage(1, xml_pz() + xml_decimation("20", 2)) + xml_stage(2, xml_pz("DIGITAL (Z-TRANSFORM)"))),
          "", ""},
         open + kPaz1 + " | 2 IIR A0=2 rate=10"},
        {"a stage that needs a rate and gets none fails",
         {resp_epoch(b053(1) + b053(2, 'D')),
          xml_doc(xml_stage(1, xml_pz()) + xml_stage(2, xml_pz("DIGITAL (Z-TRANSFORM)"))),
          json_doc(kJsonPaz + ",\n" +
                   R"({"type": "IIR", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]]})"),
          ""},
         "error: " + no_rate,
         2},
        {"a rate of 0 in an analog stage is kept and gives no rate",
         {resp_epoch(b053(1) + b057(1, "0") + b054(2, {}) + b057(2, "1") + b058(2, 1677700, 0) + b054(3, {1, 2}) +
                     b057(3, "1")),
          xml_doc(xml_stage(1, xml_pz() + xml_decimation("0")) +
                  xml_stage(2, xml_coefficients({}) + xml_decimation("1") + xml_gain(1677700, 0)) +
                  xml_stage(3, xml_coefficients({1, 2}) + xml_decimation("1"))),
          "", ""},
         open + kPaz1 + " (rate 0 given) | 2 FIR taps=1 rate=1/1 mid=0 G=1.6777e+06@0 | 3 FIR taps=2 rate=1/1 mid=0"},
        {"a stage that needs no rate may have a rate of 0 and no neighbour with one",
         {resp_epoch(b053(1) + b054(2, {}) + b057(2, "0") + b058(2, 6666700, 0) + b054(3, {0.5}) + b057(3, "0.0")),
          xml_doc(xml_stage(1, xml_pz()) +
                  xml_stage(2, xml_coefficients({}) + xml_decimation("0") + xml_gain(6666700, 0)) +
                  xml_stage(3, xml_coefficients({0.5}) + xml_decimation("+0"))),
          "", ""},
         open + kPaz1 +
             " | 2 FIR taps=1 rate=0/1 mid=0 (rate 0 given) G=6.6667e+06@0 | 3 FIR taps=1 rate=0/1 mid=0 (rate 0 given)"},
        {"a rate of 0 is replaced by the neighbours' rate",
         {resp_epoch(b054(1, {1, 2}) + b057(1, "0") + b054(2, {1, 2}) + b057(2, "50", 2)),
          xml_doc(xml_stage(1, xml_coefficients({1, 2}) + xml_decimation("0")) +
                  xml_stage(2, xml_coefficients({1, 2}) + xml_decimation("50", 2))),
          "", ""},
         "loc= end=open | 1 FIR taps=2 rate=50/1 mid=0 (rate 0 given) | 2 FIR taps=2 rate=50/2 mid=0"},
        {"a stage that needs its rate of 0 fails",
         {resp_epoch(b053(1) + b054(2, {1, 2}) + b057(2, "0")),
          xml_doc(xml_stage(1, xml_pz()) + xml_stage(2, xml_coefficients({1, 2}) + xml_decimation("0"))), "", ""},
         "error: " + zero_rate,
         2},
        // ------------------------------------------------ midpoints
        {"symmetric taps: the centre tap; others: the correction in input samples",
         {resp_epoch(b054(1, {1, 2, 1}) + b057(1, "100", 1, 0.05) + b061(2, 'B', {1, 2}) + b057(2, "100", 2, 0.05) +
                     b054(3, {1, 2, 3}) + b057(3, "50", 1, 0.04) + b054(4, {1, 0.5}, {1, -0.3}) +
                     b057(4, "25", 1, 0.08)),
          xml_doc(xml_stage(1, xml_fir("NONE", {1, 2, 1}) + xml_decimation("100", 1, 0.05)) +
                  xml_stage(2, xml_fir("ODD", {1, 2}) + xml_decimation("100", 2, 0.05)) +
                  xml_stage(3, xml_coefficients({1, 2, 3}) + xml_decimation("50", 1, 0.04)) +
                  xml_stage(4, xml_coefficients({1, 0.5}, {1, -0.3}) + xml_decimation("25", 1, 0.08))),
          json_doc(R"({"type": "FIR", "numerator": [1, 2, 1], "samplerate": 100, "correction": 0.05},
                   {"type": "FIR", "numerator": [1, 2, 1], "symmetry": "odd", "samplerate": 100, "decimation_factor": 2, "correction": 0.05},
                   {"type": "FIR", "numerator": [1, 2, 3], "samplerate": 50, "correction": 0.04},
                   {"type": "FIR", "numerator": [1, 0.5], "denominator": [1, -0.3], "samplerate": 25, "correction": 0.08})"),
          ""},
         "loc= end=open | 1 FIR taps=3 rate=100/1 mid=1 | 2 FIR taps=3 rate=100/2 mid=1 | 3 FIR taps=3 rate=50/1 mid=2 | "
         "4 FIR taps=2+2den rate=25/1 mid=2"},
        // ------------------------------------------------ gain-only stages
        {"a gain alone is a PAZ without roots at its gain frequency; with a decimation, the one tap 1",
         {resp_epoch(b053(1) + b058(2, 32, 1) + b054(3, {}) + b058(3, 4, 0) + b057(4, "100", 2) + b058(4, 3, 0) +
                     b061(5, 'A', {}) + b058(5, 5, 0.5)),
          xml_doc(xml_stage(1, xml_pz()) + xml_stage(2, xml_gain(32, 1)) +
                  xml_stage(3, xml_coefficients({}) + xml_gain(4, 0)) +
                  xml_stage(4, xml_decimation("100", 2) + xml_gain(3, 0)) +
                  xml_stage(5, xml_fir("NONE", {}) + xml_gain(5, 0.5))),
          json_doc(kJsonPaz + ",\n" + R"({"type": "FIR", "gain": 32, "gain_frequency": 1},
                   {"type": "FIR", "gain": 4, "gain_frequency": 0},
                   {"type": "FIR", "samplerate": 100, "decimation_factor": 2, "gain": 3, "gain_frequency": 0},
                   {"type": "FIR", "gain": 5, "gain_frequency": 0.5})"),
          ""},
         open + kPaz1 +
             " | 2 PAZ A0=1@1 G=32@1 | 3 PAZ A0=1@0 G=4@0 | 4 FIR taps=1 rate=100/2 mid=0 G=3@0 | "
             "5 PAZ A0=1@0.5 G=5@0.5"},
        // ------------------------------------------------ epochs and codes
        {"an end from the year 2599 on is open",
         {resp_epoch(b053(1), "", "2599,001"), xml_doc(xml_stage(1, xml_pz()), "", "2599-01-01T00:00:00"), "",
          sac(sac_headers("", "2599-01-01T00:00:00"))},
         open + kPaz1},
        {"an end before it is kept",
         {resp_epoch(b053(1), "", "2598,365,23:59:59"), xml_doc(xml_stage(1, xml_pz()), "", "2598-12-31T23:59:59"), "",
          sac(sac_headers("", "2598-12-31T23:59:59"))},
         "loc= end=2598-12-31T23:59:59 | " + kPaz1},
        {"location -- is the empty location, in files and selectors",
         {resp_epoch(b053(1), "--"), xml_doc(xml_stage(1, xml_pz()), "--"), "", sac(sac_headers("--"))},
         open + kPaz1,
         0,
         "XX.STA.--.BHZ"},
        {"location ?? too",
         {resp_epoch(b053(1), "??"), xml_doc(xml_stage(1, xml_pz()), "??"), "", sac(sac_headers("??"))},
         open + kPaz1,
         0,
         "XX.STA..BHZ"},  // a selector's "??" is a pattern of two characters, which the empty location is not
        {"another location is kept",
         {resp_epoch(b053(1), "00"), xml_doc(xml_stage(1, xml_pz()), "00"), "", sac(sac_headers("00"))},
         "loc=00 end=open | " + kPaz1,
         0,
         "XX.STA.00.BHZ"},
        // ------------------------------------------------ units
        {"a unit is the name before its description; the channel's are its stages'",
         {resp_epoch(b053(1, 'A', "M/S - Velocity in Meters Per Second", "COUNTS - Digital Counts")),
          xml_doc(xml_stage(1, xml_pz("LAPLACE (RADIANS/SECOND)", "M/S", "COUNTS"))),
          json_doc(
              R"({"type": "PAZ", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]], "input_units": "M/S", "output_units": "COUNTS"})"),
          sac(sac_headers("") + "* INPUT UNIT  : M/S (Velocity)\n* OUTPUT UNIT : COUNTS\n")},
         "loc= end=open units=M/S>COUNTS | " + kPaz1 + " M/S>COUNTS"},
        {"the channel's input is its first stage's that names one, its output the last's",
         {resp_epoch(b053(1, 'A', "M/S - Velocity", "V - Volts") + b058(2, 10, 0) +
                     b054(3, {1, 2}, {}, "", "COUNTS - Digital Counts") + b057(3, "10")),
          xml_doc(xml_stage(1, xml_pz("LAPLACE (RADIANS/SECOND)", "M/S", "V")) + xml_stage(2, xml_gain(10, 0)) +
                  xml_stage(3, xml_coefficients({1, 2}, {}, "", "COUNTS") + xml_decimation("10"))),
          json_doc(
              R"({"type": "PAZ", "normalization": 2, "zeros": [[0, 0]], "poles": [[-0.5, 0]], "input_units": "M/S", "output_units": "V"},
                   {"type": "PAZ", "gain": 10},
                   {"type": "FIR", "numerator": [1, 2], "samplerate": 10, "output_units": "COUNTS"})"),
          ""},
         "loc= end=open units=M/S>COUNTS | " + kPaz1 +
             " M/S>V | 2 PAZ A0=1@0 G=10@0 | 3 FIR taps=2 rate=10/1 mid=0 >COUNTS"},
    };
}

// The source carries the name from kNames, with which an error message must begin. No channel is
// selected, as each text holds just one; the default branch is the SAC reader.
resp::ReadResult read(Format f, const std::string &text) {
    const resp::Source src{kNames[f], text};
    switch (f) {
    case Resp: return resp::read_resp(src, resp::Selector());
    case Xml: return resp::read_stationxml(src, resp::Selector());
    case Json: return resp::read_json(src, resp::Selector());
    default: return resp::read_sacpz(src, resp::Selector());
    }
}

// The finished channel's summary, or "error: " and the message.
std::string finish(Format f, const std::string &text) {
    // Reading and finishing both stand inside the try, since a failure may come from either.
    // Another type of exception is not caught and fails the test by itself.
    try {
        resp::ReadResult rr = finished(read(f, text));
        // A wrong number of channels becomes a text such as "0 channels", which equals no expected
        // summary, so the comparison fails with the count in sight.
        if (rr.matched.size() != 1) return std::to_string(rr.matched.size()) + " channels";
        return summary(rr.matched[0]);
    } catch (const resp::Error &e) {
        // The prefix is the same seven characters that the expected texts of failing cases carry;
        // the test counts on that length when it cuts them.
        return std::string("error: ") + e.what();
    }
}

// Each text is tried by two routes: straight through its reader and the rules, where the full
// summary or message is compared, and then as a file through the public loader, where the outcome
// must agree.
TEST(ChannelRules, EveryFormatGivesTheSameFinishedChannel) {
    // The directory is reused and its four files are overwritten from case to case, so what stays
    // behind after a run is the last text written in each format.
    const fs::path dir = fs::path(::testing::TempDir()) / "channel-rules";
    fs::create_directories(dir);
    for (const RuleCase &c : cases()) {
        SCOPED_TRACE(c.rule);
        int formats = 0;
        for (int f = 0; f < kFormats; ++f) {
            // An empty text means that the format has no way to state the case, so it is passed
            // over and not counted.
            if (c.text[f].empty()) continue;
            ++formats;
            const std::string got = finish(static_cast<Format>(f), c.text[f]);
            const std::string name = kNames[f];
            // rfind at position 0 is a test for a prefix: it looks nowhere else in the string.
            if (c.finished.rfind("error: ", 0) == 0) {
                // FILE:LINE: ... the stage ...: the message.
                const std::string stage = f == Json ? "stages[" + std::to_string(c.failing_stage - 1) + "]"
                                                    : "stage " + std::to_string(c.failing_stage);
                // For "error: rule.resp:12: ... stage 2: MESSAGE" the name starts at 7 and is 9
                // long, so the colon is at 16 and the first digit of the line number at 17. JSON
                // counts from 0 and names the same stage "stages[1]". The tail is compared from
                // the end, without the 7 characters of the prefix; the size is tested first,
                // because a shorter text would make the start position wrap round.
                const bool ok =
                    got.rfind("error: " + name + ":", 0) == 0 &&
                    std::isdigit(static_cast<unsigned char>(got[7 + name.size() + 1])) &&
                    got.find(" " + stage + ": ") != std::string::npos && got.size() >= c.finished.size() - 7 &&
                    got.compare(got.size() - (c.finished.size() - 7), std::string::npos, c.finished, 7) == 0;
                // A failure shows the whole document, what came and the pattern wanted; substr(6)
                // keeps the space after "error:".
                EXPECT_TRUE(ok) << name << ":\n"
                                << c.text[f] << "\ngot:  " << got << "\nwant: " << name << ":LINE: ... " << stage
                                << ": ..." << c.finished.substr(6);
            } else {
                EXPECT_EQ(got, c.finished) << name << ":\n" << c.text[f];
            }
            // Through the loader: the same outcome, and a response that evaluates.
            const fs::path p = dir / name;
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the loader opens the file. Binary mode keeps the line ends as built.
            std::ofstream(p, std::ios::binary) << c.text[f];
            // A selector is appended after '#' when the case has one; without it the path stands
            // alone and the file's one channel is taken.
            const std::string full = p.string() + (c.selector[0] ? std::string("#") + c.selector : "");
            // Cleared before the load, so that the log taken after it holds the messages of this
            // load and not of an earlier format.
            elog_clear();
            Response *r = nullptr;
            const int rc = get_response(full.c_str(), &r);
            // Taken right after the load, before the catalog or the evaluation below can add to
            // it.
            const std::string log = take_log();
            if (c.finished.rfind("error: ", 0) == 0) {
                EXPECT_NE(rc, RESPONSE_OK) << full;
                // The loader may put more text around the message, so it is searched for here
                // rather than compared whole.
                EXPECT_NE(log.find(c.finished.substr(7)), std::string::npos) << full << "\n" << log;
                // Through a listing: the epoch's error is the load's message, byte for byte.
                const std::string message = log.substr(0, log.find("\nno response loaded from"));
                ResponseCatalog *cat = nullptr;
                // A listing succeeds even though its channel cannot be finished: the failure is
                // attached to the epoch. The path goes without a selector.
                ASSERT_EQ(response_catalog(p.string().c_str(), &cat), RESPONSE_OK) << full << "\n" << take_log();
                // An assertion and not an expectation, because the next line reads epochs[0].
                ASSERT_EQ(cat->nepochs, 1) << full;
                // A null error is replaced by a text, since a std::string must not be made from a
                // null pointer. The copy also outlives the catalog freed below.
                const std::string listed = cat->epochs[0].error ? cat->epochs[0].error : "(no error)";
                EXPECT_EQ(listed, message) << full << ": the catalog's error, then the load's";
                response_catalog_free(cat);
                // There is no response to evaluate after a failed load, so the loop goes on to the
                // next format.
                continue;
            }
            ASSERT_EQ(rc, RESPONSE_OK) << full << "\n" << log;
            // Starting from NAN means that an evaluation which reports success but sets nothing
            // still fails the check for finite values.
            double re = NAN, im = NAN;
            // The frequency is angular: 2 pi radians per second is 1 Hz. The value itself is not
            // compared, only that it can be computed.
            EXPECT_EQ(eval_response(2 * std::numbers::pi, r, &re, &im), RESPONSE_OK) << full << "\n" << take_log();
            EXPECT_TRUE(std::isfinite(re) && std::isfinite(im)) << full << ": " << re << " " << im;
        }
        // With a single format there would be nothing to agree with, so such a case is itself
        // reported.
        EXPECT_GE(formats, 2) << "a rule shown in one format only";
    }
}

}  // namespace
