// The RESP writer: every loadable epoch of every data file, written alone
// as RESP, read back by the RESP reader and finished as a load finishes it,
// gives the same channel (every field RESP can hold), the same records and
// the same values, bit for bit, at 401 frequencies.  What RESP cannot hold
// is the table kRespLosses: each loss names a field, says why, and makes of
// the source channel what the document carries.  Then documents of several
// epochs, units with their descriptions, and what the writer refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "channel/rules.hpp"
#include "load/load.hpp"
#include "write/writer.hpp"
#include "writer.h"
#include "compare.hpp"
#include "data_files.hpp"

namespace {

using namespace reftest;
using resp::Channel;
using resp::Kind;
using resp::Stage;

// 401 frequencies, logarithmically spaced from 1e-4 Hz to 1e4 Hz.
std::vector<double> frequencies() {
    std::vector<double> v;
    for (int k = 0; k <= 400; ++k) v.push_back(std::pow(10.0, -4.0 + 8.0 * k / 400));
    return v;
}

// A field a format cannot hold: its name, why, and the source channel made
// what the format carries of it; changes_values: the response's values may
// change with it, and are then compared with the source's after it.
struct Loss {
    const char *field;
    const char *why;
    std::function<void(Channel &)> apply;
    bool changes_values = false;
};

// One writer's row: the format, its reader, the records' fields compared,
// what it cannot hold, and the texts of what it refuses (Code::Unwritable).
struct RoundTrip {
    resp::WriteFormat format;
    Format reads_as;
    Fields fields;
    std::vector<Loss> losses;
    std::vector<std::string> refusals;
};

const RoundTrip kResp = {
    resp::WriteFormat::RESP,
    Format::Resp,
    Fields{.names = false, .lines = false},
    {
        {"Channel coordinates, orientation, sensor, datalogger, sample rate",
         "the RESP header gives the codes and the epoch alone",
         [](Channel &c) {
             c.latitude = c.longitude = c.elevation = c.depth = c.azimuth = c.dip = resp::kUnstated;
             c.sensor.clear();
             c.datalogger.clear();
             c.sample_rate = 0;
         }},
        {"Channel::insname", "RESP names no instrument: the reader names it by the channel code",
         [](Channel &c) { c.insname = c.cha; }},
        {"Stage::author, Stage::apply", "RESP gives a stage neither", [](Channel &c) {
             for (Stage &s : c.stages) s.author.clear(), s.apply = 1;
         }},
        {"Stage::description", "only B061 names its filter (in one line, without a trailing '~')",
         [](Channel &c) {
             for (Stage &s : c.stages) {
                 const bool b061 = !s.gain_only && s.kind == Kind::FIR && s.den.empty() &&
                                   (s.num_errors.empty() || s.symmetry != resp::Symmetry::None);
                 if (!b061) {
                     s.description.clear();
                     continue;
                 }
                 std::string d = s.description;
                 for (char &ch : d)
                     if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
                 std::string_view v = resp::trim(d);
                 while (!v.empty() && v.back() == '~') v.remove_suffix(1);
                 s.description = std::string(resp::trim(v));
             }
         }},
        {"Stage::num_errors of a symmetric FIR", "B061 gives taps without errors",
         [](Channel &c) {
             for (Stage &s : c.stages)
                 if (!s.gain_only && s.kind == Kind::FIR && s.den.empty() && s.symmetry != resp::Symmetry::None)
                     s.num_errors.clear();
         }},
        {"Stage::sequence", "the reader orders stages by number: stages not numbered upwards from 1 are "
                            "written 1 to n",
         [](Channel &c) {
             bool rising = true;
             for (std::size_t i = 0; i < c.stages.size(); ++i)
                 if (c.stages[i].sequence < 1 || (i && c.stages[i].sequence <= c.stages[i - 1].sequence))
                     rising = false;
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
             for (const Stage &s : c.stages)
                 if (!s.input_units.empty()) {
                     c.input_units_description = s.input_units_description;
                     break;
                 }
             for (auto it = c.stages.rbegin(); it != c.stages.rend(); ++it)
                 if (!it->output_units.empty()) {
                     c.output_units_description = it->output_units_description;
                     break;
                 }
         }},
        {"Stage units descriptions", "a unit's description is the rest of its line, on one line, and needs "
                                     "the unit's name",
         [](Channel &c) {
             auto line = [](std::string &d, const std::string &name) {
                 for (char &ch : d)
                     if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
                 std::string_view v = resp::trim(d);
                 if (!v.empty() && v.front() == '-') v = resp::trim(v.substr(1));
                 d = name.empty() ? std::string() : std::string(v);
             };
             for (Stage &s : c.stages) {
                 line(s.input_units_description, s.input_units);
                 line(s.output_units_description, s.output_units);
             }
         }},
        {"Decimation::has_rate", "B057 always states an input sample rate (0 where the source gives none)",
         [](Channel &c) {
             for (Stage &s : c.stages)
                 if (s.decimation.present) s.decimation.has_rate = true;
         }},
        {"FAP2", "B055 gives one error for amplitude and one for phase: the lower ones are left out",
         [](Channel &c) {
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
             for (Stage &s : c.stages) {
                 if (s.pole_errors.empty()) s.pole_errors.resize(s.poles.size());
                 if (s.zero_errors.empty()) s.zero_errors.resize(s.zeros.size());
                 if (!s.num_errors.empty() || !s.den.empty()) s.num_errors.resize(s.num.size());
                 if (s.den_errors.empty()) s.den_errors.resize(s.den.size());
                 if (s.amp_errors.empty()) s.amp_errors.resize(s.freqs.size());
                 if (s.phase_errors.empty()) s.phase_errors.resize(s.freqs.size());
             }
         }},
        {"SAC pole-zero comments", "a SAC pole-zero file's constant is written as the stage's A0; its A0 and "
                                   "sensitivity comments are left out (stage 0 would make the sensitivity the "
                                   "lone stage's gain)",
         [](Channel &c) {
             if (c.gains_in_constant && c.stages.size() == 1 && !c.stages[0].has_gain)
                 c.has_sensitivity = false, c.sensitivity = 0, c.sensitivity_frequency = 0;
             c.gains_in_constant = false;
             c.stated_a0 = resp::kUnstated;
             c.sensitivity_units.clear();
         }},
    },
    {"RESP cannot hold a unit name with blanks", "RESP cannot hold a code with blanks"},
};

std::string document_of(resp::WriteFormat f, const std::vector<const Channel *> &cs) {
    std::ostringstream out;
    resp::WriteOptions o;
    o.created = "2026-01-01T00:00:00Z";
    auto w = resp::make_writer(f, out, o);
    for (const Channel *c : cs) w->add(*c);
    w->finish();
    return std::move(out).str();
}

std::vector<Channel> read_back(const RoundTrip &row, const std::string &name, const std::string &text) {
    const resp::Source src{name, text};
    std::vector<Channel> chs = read_as(row.reads_as, src, resp::Selector()).matched;
    for (Channel &c : chs) resp::finish_channel(c);
    return chs;
}

// How one epoch fared: the writer's refusal, or the differences found.
struct EpochTrip {
    std::string refused, differences;
};

EpochTrip round_trip(const RoundTrip &row, const Channel &source, const std::string &name) {
    EpochTrip out;
    std::string text;
    try {
        text = document_of(row.format, {&source});
    } catch (const resp::Error &e) {
        if (e.code() != resp::Code::Unwritable) throw;
        out.refused = e.what();
        return out;
    }
    Channel held = source;
    bool values_change = false;
    for (const Loss &l : row.losses) {
        const Channel before = held;
        l.apply(held);
        if (l.changes_values && channel_differences(before, held, Places::LeftOut) != "") values_change = true;
    }
    std::vector<Channel> back;
    try {
        back = read_back(row, name + " (written)", text);
    } catch (const resp::Error &e) {
        out.differences = std::string("read back: ") + e.what() + "\n" + text.substr(0, 4000);
        return out;
    }
    if (back.size() != 1) {
        out.differences = "the document holds " + std::to_string(back.size()) + " epochs";
        return out;
    }
    std::string d = channel_differences(held, back[0], Places::LeftOut);
    const auto a = resp::build_owned(held, name, name), b = resp::build_owned(back[0], name, name);
    d += record_differences(*a->response, *b->response, row.fields);
    const auto s = values_change ? nullptr : resp::build_owned(source, name, name);
    d += value_differences(values_change ? *a->response : *s->response, *b->response, frequencies());
    out.differences = std::move(d);
    return out;
}

TEST(WriteResp, RoundTripEveryEpoch) {
    std::size_t epochs = 0, refused = 0;
    std::map<std::string, std::size_t> refused_by;
    for_each_epoch([&](const Epoch &e) {
        EpochTrip r;
        try {
            r = round_trip(kResp, e.channel, e.name);
        } catch (const resp::Error &err) {
            ADD_FAILURE() << e.name << ": " << err.what();
            return;
        }
        ++epochs;
        if (!r.refused.empty()) {
            ++refused;
            bool known = false;
            for (const std::string &why : kResp.refusals)
                if (r.refused.find(why) != std::string::npos) ++refused_by[why], known = true;
            EXPECT_TRUE(known) << e.name << " refused: " << r.refused;
            return;
        }
        EXPECT_EQ(r.differences, "") << e.name;
    });
    EXPECT_GT(epochs, 1000u);
    std::string why;
    for (const auto &[text, n] : refused_by) why += "\n  " + std::to_string(n) + " " + text;
    std::printf("resp: %zu epochs, %zu refused:%s\n", epochs, refused, why.c_str());
}

// A document of several epochs lists them in order, each as written alone.
TEST(WriteResp, SeveralEpochsInOrder) {
    const std::string path = data_path("resp/RESP.ANMO.IU._.BH_");
    std::vector<Channel> chs = read_as(Format::Resp, {path, text_of(path)}, resp::Selector()).matched;
    ASSERT_GT(chs.size(), 3u);
    std::vector<const Channel *> all;
    for (Channel &c : chs) {
        resp::finish_channel(c);
        all.push_back(&c);
    }
    // Backwards, so that the order is the writer's, not the file's.
    std::vector<const Channel *> order(all.rbegin(), all.rend());
    const std::vector<Channel> back = read_back(kResp, "several", document_of(resp::WriteFormat::RESP, order));
    ASSERT_EQ(back.size(), order.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        Channel held = *order[i];
        for (const Loss &l : kResp.losses) l.apply(held);
        EXPECT_EQ(channel_differences(held, back[i], Places::LeftOut), "") << "epoch " << i;
    }
}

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
    const std::string doc = document_of(resp::WriteFormat::RESP, {&real[0]});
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
    const std::string doc = document_of(resp::WriteFormat::RESP, {&c});
    EXPECT_NE(doc.find("B052F03     Location:    ??\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("B052F22     Start date:  2006,001,00:00:00.5\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("B052F23     End date:    No Ending Time\n"), std::string::npos) << doc;
    c.start = resp::kNoStart;
    c.end = 1136073600.0 + 86400 * 59 + 0.1;  // 2006-03-01 (day 60)
    const std::vector<Channel> back = read_back(kResp, "header", document_of(resp::WriteFormat::RESP, {&c}));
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
        try {
            w->add(c);
            ADD_FAILURE() << k.what << ": written";
        } catch (const resp::Error &e) {
            EXPECT_EQ(e.code(), resp::Code::Unwritable) << k.what;
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
        }
        EXPECT_EQ(out.str(), before) << k.what << ": part of the epoch written";
    }
}

// The C API writes RESP: the text reads back as the file's epochs.
TEST(WriteResp, ThroughTheCApi) {
    const std::string path = data_path("resp/RESP.IU.ANMO.00.BHZ");
    const char *names[] = {path.c_str()};
    char *text = nullptr;
    ASSERT_EQ(response_write_text(names, 1, RESPONSE_FORMAT_RESP, nullptr, &text), RESPONSE_OK) << take_log();
    const std::vector<Channel> back = read_back(kResp, "api", text);
    response_text_free(text);
    EXPECT_EQ(back.size(), 2u);
}

} // namespace
