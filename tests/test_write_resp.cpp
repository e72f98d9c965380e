// The RESP writer: units with their descriptions, the header, what the
// writer refuses, and the C API.  Its round trip over every data file, with
// the table of what RESP cannot hold, and its documents of several epochs
// are RESP's row of test_roundtrip.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "channel/rules.hpp"
#include "load/load.hpp"
#include "write/writer.hpp"
#include "writer.h"
#include "roundtrip.hpp"

namespace {

using namespace reftest;
using resp::Channel;
using resp::Kind;
using resp::Stage;

// The reader takes a unit's description from the text after its name, and
// the channel's from its first and last stages; the writer writes them so.
TEST(WriteResp, UnitsWithDescriptions) {
    struct Case {
        const char *value, *name, *description;
    } cases[] = {
        {"M/S - Velocity in Meters Per Second", "M/S", "Velocity in Meters Per Second"},
        {"COUNTS - Digital Counts", "COUNTS", "Digital Counts"},
        {"V", "V", ""},
        {"PA   -   Pascals  ", "PA", "Pascals"},
        {"M/S**2 Acceleration", "M/S**2", "Acceleration"},
        {"", "", ""},
    };
    for (const Case &k : cases) {
        const std::string text = std::string("B050F03     Station:     S\nB052F04     Channel:     C\n") +
                                 "B053F03     Transfer function type:   A\nB053F04     Stage sequence number: 1\n" +
                                 "B053F05     Response in units lookup: " + k.value + "\n" +
                                 "B053F06     Response out units lookup: V - Volts\n" +
                                 "B053F07     A0 normalization factor: 1\nB053F08     Normalization frequency: 1\n" +
                                 "B053F09     Number of zeroes: 0\nB053F14     Number of poles: 0\n";
        std::vector<Channel> chs = read_as(Format::Resp, {"units", text}, resp::Selector()).matched;
        ASSERT_EQ(chs.size(), 1u) << k.value;
        const Stage &s = chs[0].stages[0];
        EXPECT_EQ(s.input_units, k.name) << "value \"" << k.value << "\"";
        EXPECT_EQ(s.input_units_description, k.description) << "value \"" << k.value << "\"";
        EXPECT_EQ(chs[0].input_units_description, k.description) << "value \"" << k.value << "\"";
        EXPECT_EQ(s.output_units_description, "Volts");
        EXPECT_EQ(chs[0].output_units_description, "Volts");
    }
    const std::string path = data_path("resp/RESP.IU.ANMO.00.BHZ");
    const std::vector<Channel> real = read_as(Format::Resp, {path, text_of(path)}, resp::Selector()).matched;
    ASSERT_FALSE(real.empty());
    const std::string doc = document_of(resp::WriteFormat::RESP, real[0]);
    EXPECT_NE(doc.find("Response in units lookup:              M/S - Velocity in Meters Per Second\n"),
              std::string::npos)
        << doc.substr(0, 3000);
    EXPECT_NE(doc.find("B052F03     Location:    00\n"), std::string::npos);
}

// The header: "??" for the empty location, "No Ending Time" for an open
// end, an empty start for none; times in SEED form with the digits that
// read back to the same double.
TEST(WriteResp, Header) {
    Channel c;
    c.net = "XX", c.sta = "ABC", c.cha = "HHZ";
    c.start = 1136073600.5;  // 2006-01-01T00:00:00.5
    Stage s;
    s.sequence = 1, s.has_gain = true, s.gain = 2, s.gain_frequency = 1, s.gain_only = true;
    c.stages.push_back(s);
    resp::finish_channel(c);
    const std::string doc = document_of(resp::WriteFormat::RESP, c);
    EXPECT_NE(doc.find("B052F03     Location:    ??\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("B052F22     Start date:  2006,001,00:00:00.5\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("B052F23     End date:    No Ending Time\n"), std::string::npos) << doc;
    c.start = resp::kNoStart;
    c.end = 1136073600.0 + 86400 * 59 + 0.1;  // 2006-03-01 (day 60)
    const std::vector<Channel> back = read_back_all(Format::Resp, "header", document_of(resp::WriteFormat::RESP, c));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].start, resp::kNoStart);
    EXPECT_EQ(back[0].end, c.end);
    EXPECT_EQ(back[0].loc, "");
}

// What RESP cannot hold is refused with Code::Unwritable, naming the stage,
// and nothing of that epoch is written.
TEST(WriteResp, Refusals) {
    auto base = [] {
        Channel c;
        c.net = "XX", c.sta = "ABC", c.cha = "HHZ";
        Stage s;
        s.sequence = 1, s.kind = Kind::FIR, s.num = {0.25, 0.5, 0.25}, s.symmetry = resp::Symmetry::Odd;
        s.decimation.present = true, s.decimation.has_rate = true, s.decimation.rate = 100;
        s.input_units = s.output_units = "COUNTS";
        c.stages.push_back(s);
        resp::finish_channel(c);
        return c;
    };
    struct Case {
        const char *what;
        std::function<void(Channel &)> change;
        const char *message;
    } cases[] = {
        {"a unit with blanks", [](Channel &c) { c.stages[0].input_units = "DEGREES C"; },
         "XX.ABC..HHZ stage 1: RESP cannot hold a unit name with blanks"},
        {"a code with blanks", [](Channel &c) { c.sta = "A B"; }, "RESP cannot hold a code with blanks"},
        {"a value that is not finite", [](Channel &c) { c.stages[0].num[1] = NAN; },
         "XX.ABC..HHZ stage 1: RESP cannot hold a value that is not finite"},
        {"odd taps that do not mirror", [](Channel &c) { c.stages[0].num[2] = 0.3; },
         "stage 1: RESP cannot hold an FIR said to be odd-symmetric whose taps do not mirror"},
        {"an even count said odd", [](Channel &c) { c.stages[0].num.push_back(0.25); }, "do not mirror"},
        {"a sensitivity that is not finite", [](Channel &c) {
             c.has_sensitivity = true;
             c.sensitivity = INFINITY;
         },
         "XX.ABC..HHZ stage 0: RESP cannot hold a value that is not finite"},
        {"a year past 9999", [](Channel &c) { c.start = 4e11; }, "RESP cannot hold the time"},
    };
    const Channel good = base();
    for (const Case &k : cases) {
        Channel c = base();
        k.change(c);
        std::ostringstream out;
        auto w = resp::make_writer(resp::WriteFormat::RESP, out, {});
        w->add(good);
        const std::string before = out.str();
        expect_refused(*w, c, k.what, k.message);
        EXPECT_EQ(out.str(), before) << k.what << ": part of the epoch written";
    }
}

// The C API writes RESP: the text reads back as the file's epochs.
TEST(WriteResp, ThroughTheCApi) {
    const std::string path = data_path("resp/RESP.IU.ANMO.00.BHZ");
    const char *names[] = {path.c_str()};
    char *text = nullptr;
    ASSERT_EQ(response_write_text(names, 1, RESPONSE_FORMAT_RESP, nullptr, &text), RESPONSE_OK) << take_log();
    const std::vector<Channel> back = read_back_all(Format::Resp, "api", text);
    response_text_free(text);
    EXPECT_EQ(back.size(), 2u);
}

} // namespace
