// documents.cpp - the calls of writer.h: the epochs that names give, each
// read in full and written in turn, into a file or into memory.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/calls.hpp"
#include "inventory/catalog.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "write/combine.hpp"
#include "write/writer.hpp"
#include "writer.h"

namespace resp {
namespace {

// The catalog of a file, released with it.
using CatalogPtr = std::unique_ptr<ResponseCatalog, void (*)(ResponseCatalog *)>;

CatalogPtr catalog_of(const std::string &path) { return CatalogPtr(file_catalog(path), response_catalog_free); }

// The selectors, "PATH#SELECTOR", of the epochs that name gives, in file order.
std::vector<std::string> epochs_of(const std::string &name) {
    const auto hash = name.rfind('#');
    const std::string path = hash == std::string::npos ? name : name.substr(0, hash);
    std::optional<Selector> sel;
    if (hash != std::string::npos) sel = parse_selector(name, name.substr(hash + 1));
    std::vector<std::string> out;
    CatalogPtr cat = catalog_of(path);
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        if (sel && !sel->matches(e.network, e.station, e.location, e.channel, e.start, e.end)) continue;
        if (e.error) fail(Code::Malformed, e.error);
        if (!e.has_response) continue;
        out.emplace_back(e.selector);
    }
    if (out.empty()) fail(Code::Selection, name + ": no channel epoch with a response to write");
    return out;
}

// The channel's sensitivity restated at f (Hz), 0 its own stated frequency.
void restated(Channel &c, double f) {
    if (f == 0) restate_sensitivity(c);
    else restate_sensitivity(c, f);
}

void write_document(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                    std::ostream &out) {
    if (n < 0 || (n > 0 && !names)) fail(Code::Argument, "no names to write");
    if (format < static_cast<int>(WriteFormat::StationXML) || format > static_cast<int>(WriteFormat::JSON))
        fail(Code::Argument, "unknown format " + std::to_string(format));
    std::vector<std::string> epochs;
    for (int i = 0; i < n; ++i) {
        if (!names[i]) fail(Code::Argument, "a null name");
        for (auto &e : epochs_of(names[i])) epochs.push_back(std::move(e));
    }
    const ResponseWriteOptions none{};
    const ResponseWriteOptions &o = options ? *options : none;
    auto w = make_writer(static_cast<WriteFormat>(format), out, WriteOptions{});
    int written = 0;
    for (const auto &name : epochs) {
        Channel c = select_channel(name).channel;
        if (o.restate_sensitivity) restated(c, o.restate_frequency);
        w->add(c);
        if (o.progress) o.progress(o.context, ++written, static_cast<int>(epochs.size()));
    }
    w->finish();
    if (!out) fail(Code::Open, "the document could not be written");
}

// A document written by write into the file to ("": standard output), whole
// or not at all: it goes to a file beside to first.
template <class Write> void into_output(const std::string &to, Write &&write) {
    if (to.empty()) {
        write(std::cout);
        std::cout.flush();
        if (!std::cout) fail(Code::Open, "standard output: the document could not be written");
        return;
    }
    const std::string part = to + ".part";
    try {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        if (!f) fail(Code::Open, part + ": cannot be written");
        write(f);
        f.close();
        if (!f) fail(Code::Open, part + ": cannot be written");
        if (std::rename(part.c_str(), to.c_str()) != 0) fail(Code::Open, to + ": cannot be written");
    } catch (...) {
        std::remove(part.c_str());
        throw;
    }
}

// The text of a document into *text, released with response_text_free.
void into_text(const std::string &s, char **text) {
    char *t = static_cast<char *>(std::malloc(s.size() + 1));
    if (!t) throw std::bad_alloc();
    std::memcpy(t, s.data(), s.size() + 1);
    *text = t;
}

// ---------------------------------------------------------------- combining

// A time of a combination: "" (or null) and "open" for none, as selectors write it.
Time combination_time(const char *text, bool end) {
    const std::string t = text ? std::string(trim(text)) : std::string();
    if (t.empty() || t == "open") return end ? kOpenEnd : kNoStart;
    Time v;
    if (!parse_time(t, v))
        fail(Code::Argument, std::string("combination: ") + (end ? "end" : "start") + " " + quote(t) +
                                 " is not a time (YYYY-MM-DD[THH:MM:SS] or YYYY,DDD[,HH:MM:SS])");
    return v;
}

void write_combination(const char *sensor, const char *datalogger, const ResponseCombination *k, int format,
                       const ResponseWriteOptions *options, std::ostream &out) {
    if (!sensor || !datalogger) fail(Code::Argument, "combination: no sensor or no datalogger name");
    if (!k || !k->code) fail(Code::Argument, "combination: no code for the combined channel");
    if (format < static_cast<int>(WriteFormat::StationXML) || format > static_cast<int>(WriteFormat::JSON))
        fail(Code::Argument, "unknown format " + std::to_string(format));
    CombineRequest r;
    const std::string code = k->code;
    std::vector<std::string> parts;
    for (std::size_t b = 0;;) {
        const std::size_t dot = code.find('.', b);
        parts.push_back(code.substr(b, dot == std::string::npos ? std::string::npos : dot - b));
        if (dot == std::string::npos) break;
        b = dot + 1;
    }
    if (parts.size() != 4 || parts[1].empty() || parts[3].empty())
        fail(Code::Argument, "combination: the code " + quote(code) + " is not NET.STA.LOC.CHA");
    r.net = parts[0], r.sta = parts[1], r.loc = location_code(parts[2]), r.cha = parts[3];
    r.start = combination_time(k->start, false);
    r.end = combination_time(k->end, true);
    if (!(r.start < r.end)) fail(Code::Argument, "combination: the epoch ends before it starts");
    if (k->sensitivity_frequency != 0) r.sensitivity_frequency = k->sensitivity_frequency;
    if (!(std::isnan(r.sensitivity_frequency) || r.sensitivity_frequency > 0))
        fail(Code::Argument, "combination: a sensitivity frequency above 0 Hz, not " +
                                 shortest(r.sensitivity_frequency));
    const Channel c = combine_channels(select_channel(sensor).channel, select_channel(datalogger).channel, r);
    auto w = make_writer(static_cast<WriteFormat>(format), out, WriteOptions{});
    w->add(c);
    if (options && options->progress) options->progress(options->context, 1, 1);
    w->finish();
    if (!out) fail(Code::Open, "the document could not be written");
}

} // namespace
} // namespace resp

extern "C" int response_format(const char *name) {
    resp::WriteFormat f;
    return name && resp::format_named(name, f) ? static_cast<int>(f) : -1;
}

extern "C" int response_write(const char *const *names, int n, int format, const char *output,
                              const ResponseWriteOptions *options) {
    using namespace resp;
    const PublicCall call;
    const std::string to = output && std::strcmp(output, "-") != 0 ? output : "";
    return guarded("response_write", n > 0 && names && names[0] ? names[0] : "", [&] {
        into_output(to, [&](std::ostream &out) { write_document(names, n, format, options, out); });
    });
}

extern "C" int response_write_text(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                                   char **text) {
    using namespace resp;
    const PublicCall call;
    if (!text) {
        log_failure(Code::Argument, "response_write_text: no place for the result");
        return RESPONSE_ERR;
    }
    *text = nullptr;
    return guarded("response_write_text", n > 0 && names && names[0] ? names[0] : "", [&] {
        std::ostringstream out;
        write_document(names, n, format, options, out);
        into_text(std::move(out).str(), text);
    });
}

extern "C" void response_text_free(char *text) { std::free(text); }

extern "C" int response_combine(const char *sensor, const char *datalogger, const ResponseCombination *combination,
                                int format, const char *output, const ResponseWriteOptions *options) {
    using namespace resp;
    const PublicCall call;
    const std::string to = output && std::strcmp(output, "-") != 0 ? output : "";
    return guarded("response_combine", sensor ? sensor : "", [&] {
        into_output(to, [&](std::ostream &out) {
            write_combination(sensor, datalogger, combination, format, options, out);
        });
    });
}

extern "C" int response_combine_text(const char *sensor, const char *datalogger,
                                     const ResponseCombination *combination, int format,
                                     const ResponseWriteOptions *options, char **text) {
    using namespace resp;
    const PublicCall call;
    if (!text) {
        log_failure(Code::Argument, "response_combine_text: no place for the result");
        return RESPONSE_ERR;
    }
    *text = nullptr;
    return guarded("response_combine_text", sensor ? sensor : "", [&] {
        std::ostringstream out;
        write_combination(sensor, datalogger, combination, format, options, out);
        into_text(std::move(out).str(), text);
    });
}
