// The round trip of a writer: every loadable epoch of every data file,
// written alone in a format, read back by that format's reader and finished
// as a load finishes it, gives the same records (every field the format
// can hold) and the same values, bit for bit, at 401 frequencies.
//
// What a format cannot hold is a table of its own (Format::losses): each
// loss names a field, says why, and makes of the source channel what the
// document can carry.  The records read back are compared with those of the
// source after its losses, the values with those of the source itself
// unless a loss says it changes them.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "channel/rules.hpp"
#include "load/load.hpp"
#include "write/writer.hpp"
#include "compare.hpp"
#include "data_files.hpp"
#include "written.hpp"

namespace reftest {

// A field a format cannot hold: its name, why, and the source channel made
// what the format carries of it.  changes_values: the loss may change the
// response's values, which are then compared with the source's after it.
struct Loss {
    const char *field;
    const char *why;
    std::function<void(resp::Channel &)> apply;
    bool changes_values = false;
};

// What a row compares beside the records and the values: the channel
// model's fields beyond the records (model_differences), or every field of
// the channel (channel_differences), for a format that holds them all.
enum class Beyond { Model, Channel };

// One writer's row of the round-trip table.
struct RoundTrip {
    resp::WriteFormat format;
    Format reads_as;               // the reader of what it writes
    Fields fields;                 // the records' fields compared
    std::vector<Loss> losses;      // what the format cannot hold
    // What the writer refuses (Code::Unwritable): a text its message holds,
    // each; an epoch refused for anything else fails the round trip.
    std::vector<std::string> refusals;
    Beyond beyond = Beyond::Model;
};

// One epoch's document in a format, as the writer makes it.
inline std::string document_of(resp::WriteFormat f, const resp::Channel &c) { return written(f, {c}); }

// The one epoch a document holds, read by its format's reader and finished.
inline resp::Channel read_back(const RoundTrip &row, const std::string &name, const std::string &text) {
    const resp::Source src{name, text};
    std::vector<resp::Channel> chs = read_as(row.reads_as, src, resp::Selector()).matched;
    if (chs.size() != 1) resp::fail(name + ": the document holds " + std::to_string(chs.size()) + " epochs, not 1");
    resp::finish_channel(chs.front());
    return std::move(chs.front());
}

// Every epoch a document holds, in its order, read by the reader of format
// f and finished as a load finishes it.
inline std::vector<resp::Channel> read_back_all(Format f, const std::string &name, const std::string &text) {
    std::vector<resp::Channel> chs = read_as(f, resp::Source{name, text}, resp::Selector()).matched;
    for (resp::Channel &c : chs) resp::finish_channel(c);
    return chs;
}

// What the channel model carries beyond the records, as a format can hold
// it: place, orientation, equipment, unit descriptions, names in full.
inline std::string model_differences(const resp::Channel &a, const resp::Channel &b) {
    Differences d;
    auto stated = [&](const char *name, double x, double y) {
        if (!(std::isnan(x) && std::isnan(y))) d.num(name, x, y);
    };
    stated("latitude", a.latitude, b.latitude);
    stated("longitude", a.longitude, b.longitude);
    stated("elevation", a.elevation, b.elevation);
    stated("depth", a.depth, b.depth);
    stated("azimuth", a.azimuth, b.azimuth);
    stated("dip", a.dip, b.dip);
    stated("stated_a0", a.stated_a0, b.stated_a0);
    d.eq("sensitivity_units", a.sensitivity_units, b.sensitivity_units);
    d.num("sample_rate", a.sample_rate, b.sample_rate);
    d.eq("sensor", a.sensor, b.sensor);
    d.eq("datalogger", a.datalogger, b.datalogger);
    d.eq("input_units", a.input_units, b.input_units);
    d.eq("output_units", a.output_units, b.output_units);
    d.eq("input_units_description", a.input_units_description, b.input_units_description);
    d.eq("output_units_description", a.output_units_description, b.output_units_description);
    d.eq("has_sensitivity", a.has_sensitivity, b.has_sensitivity);
    d.eq("sensitivity_without_value", a.sensitivity_without_value, b.sensitivity_without_value);
    d.num("sensitivity", a.sensitivity, b.sensitivity);
    d.num("sensitivity_frequency", a.sensitivity_frequency, b.sensitivity_frequency);
    d.eq("stages", a.stages.size(), b.stages.size());
    for (std::size_t i = 0; i < a.stages.size() && i < b.stages.size(); ++i) {
        const resp::Stage &x = a.stages[i], &y = b.stages[i];
        d.at("stages[" + std::to_string(i) + "].");
        d.eq("description", x.description, y.description);
        d.eq("input_units_description", x.input_units_description, y.input_units_description);
        d.eq("output_units_description", x.output_units_description, y.output_units_description);
        d.eq("symmetry", static_cast<int>(x.symmetry), static_cast<int>(y.symmetry));
        d.eq("decimation.present", x.decimation.present, y.decimation.present);
    }
    return d.str();
}

// How one epoch fared.
struct EpochTrip {
    std::string refused;      // the writer's message where it refuses the epoch
    std::string differences;  // records, model and values, empty when equal
    std::vector<const char *> lost;  // the fields of the losses that changed the epoch
    bool values_change = false;      // ... of which one may change its values
    bool values_differ = false;      // ... and the values do differ from the source's
};

// What a round trip hands its caller of each document it writes.
using Written = std::function<void(const std::string &name, const std::string &text)>;

// Writes, reads back and compares one finished source epoch.
inline EpochTrip round_trip(const RoundTrip &row, const resp::Channel &source, const std::string &name,
                            const Written &written = {}) {
    EpochTrip out;
    std::string text;
    try {
        text = document_of(row.format, source);
        if (written) written(name, text);
    } catch (const resp::Error &e) {
        if (e.code() != resp::Code::Unwritable) throw;
        out.refused = e.what();
        return out;
    }
    resp::Channel held = source;
    for (const Loss &l : row.losses) {
        const resp::Channel before = held;
        l.apply(held);
        // A loss counts where it changes what the row compares.
        if (channel_differences(before, held, Places::LeftOut).empty() &&
            (row.beyond == Beyond::Channel || model_differences(before, held).empty()))
            continue;
        out.lost.push_back(l.field);
        if (l.changes_values) out.values_change = true;
    }
    resp::Channel back;
    try {
        back = read_back(row, name + " (written)", text);
    } catch (const resp::Error &e) {
        out.differences = std::string("read back: ") + e.what() + "\n" + text.substr(0, 4000);
        return out;
    }
    std::string d = row.beyond == Beyond::Channel ? channel_differences(held, back, Places::LeftOut) : "";
    const auto a = resp::build_owned(held, name, name), b = resp::build_owned(back, name, name);
    d += record_differences(*a->response, *b->response, row.fields);
    if (row.beyond == Beyond::Model) d += model_differences(held, back);
    const auto s = resp::build_owned(source, name, name);
    const std::string from_source = value_differences(*s->response, *b->response, written_frequencies());
    if (out.values_change) {
        d += value_differences(*a->response, *b->response, written_frequencies());
        out.values_differ = !from_source.empty();
    } else {
        d += from_source;
    }
    out.differences = std::move(d);
    return out;
}

// Every loadable epoch of every data file through one row: the epochs
// compared, those refused (by reason), and each difference found.
struct TripTotals {
    std::size_t epochs = 0, refused = 0, values_changed = 0, values_differ = 0;
    std::map<std::string, std::size_t> refused_by, lost;  // epochs by reason, and by loss
};

inline TripTotals round_trip_all(const RoundTrip &row, const Written &written = {}) {
    TripTotals t;
    for_each_epoch([&](const Epoch &e) {
        EpochTrip r;
        try {
            r = round_trip(row, e.channel, e.name, written);
        } catch (const resp::Error &err) {
            ADD_FAILURE() << format_name(row.format) << ": " << e.name << ": " << err.what();
            return;
        }
        ++t.epochs;
        if (!r.refused.empty()) {
            ++t.refused;
            bool known = false;
            for (const std::string &why : row.refusals)
                if (r.refused.find(why) != std::string::npos) {
                    ++t.refused_by[why];
                    known = true;
                }
            EXPECT_TRUE(known) << format_name(row.format) << ": " << e.name << " refused: " << r.refused;
            return;
        }
        for (const char *f : r.lost) ++t.lost[f];
        if (r.values_change) ++t.values_changed;
        if (r.values_differ) {
            ++t.values_differ;
            std::printf("%s: %s: values differ from the source's after: %s\n", format_name(row.format), e.name.c_str(),
                        r.lost.front());
        }
        EXPECT_EQ(r.differences, "") << format_name(row.format) << ": " << e.name;
    });
    return t;
}

} // namespace reftest
