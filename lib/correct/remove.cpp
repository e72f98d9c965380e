// remove.cpp - the calls of correct.h: the FFT grid of a response, one
// trace corrected, and whole miniSEED files matched to the epochs that
// cover them and corrected.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/calls.hpp"
#include "correct.h"
#include "correct/correction.hpp"
#include "correct/traces.hpp"
#include "inventory/catalog.hpp"
#include "readers/reader.hpp"

namespace resp {
namespace {

// Copies the switches and numbers as they are, with no range checks, so check_correction has to
// run first. c.per is left out on purpose: it picks the response's units through output_kind and
// is no step of the correction. The corners are copied even when the pre-filter is off.
CorrectionSteps steps_of(const ResponseCorrection &c) {
    CorrectionSteps s;
    s.linear_trend = c.linear_trend != 0;
    s.taper = c.taper;
    s.prefilter = c.prefilter != 0;
    s.f1 = c.f1, s.f2 = c.f2, s.f3 = c.f3, s.f4 = c.f4;
    s.water_level = c.water_level != 0;
    s.water_level_db = c.water_level_db;
    return s;
}

void check_correction(const ResponseCorrection &c) {
    // The range test and the later cast to UnitKind both rely on the quantities being numbered
    // without gaps from OTHER to STRAIN.
    if (c.per < RESPONSE_UNITS_OTHER || c.per > RESPONSE_UNITS_STRAIN) fail(Code::Argument, "no such quantity");
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(c.taper >= 0 && c.taper <= 1)) fail(Code::Argument, "a taper fraction outside 0 to 1");
    // The corners count only when the pre-filter is on. Each ramp needs a width, because
    // prefilter_weight divides by f2 - f1 and its mirror, while f2 may equal f3: 0.01, 0.02, 8, 10
    // passes and 0.02, 0.02, 8, 10 fails. Testing f4 alone for infinity is enough, since the
    // others lie below it.
    if (c.prefilter && !(0 <= c.f1 && c.f1 < c.f2 && c.f2 <= c.f3 && c.f3 < c.f4 && std::isfinite(c.f4)))
        fail(Code::Argument, "pre-filter corners that are not 0 <= f1 < f2 <= f3 < f4");
    if (c.water_level && !std::isfinite(c.water_level_db)) fail(Code::Argument, "a water level that is not finite");
}

// The quantity of an output: the one asked for, else the channel's own.
UnitKind output_kind(const std::string &name, int per) {
    // A quantity given by the caller is cast unchecked, so it must have passed check_correction.
    if (per != RESPONSE_UNITS_OTHER) return static_cast<UnitKind>(per);
    // This response is built only to ask for its input kind; the callers then build a second one
    // in the kind returned.
    return UnitResponse(name, UnitKind::Other).input_kind();
}

// One channel epoch that a response name gives, for matching.
struct Covering {
    std::string code;
    // Used as a half-open interval: a sample at start belongs to the epoch, one at end belongs to
    // the next.
    Time start, end;
    std::string name;  // "PATH#SELECTOR" that loads it alone
    // Epochs without a response are kept in the list only so that split_by_epoch can say why a
    // channel has no cover.
    bool has_response;
};

// Lists the epochs of every name in the order given. Duplicates are not dropped: a file named
// twice gives each epoch twice, and split_by_epoch then refuses a trace that needs one of them.
std::vector<Covering> epochs_of(const char *const *responses, int n) {
    std::vector<Covering> out;
    for (int i = 0; i < n; ++i) {
        if (!responses[i]) fail(Code::Argument, "a null response name");
        const std::string name = responses[i];
        // The last '#' divides path from selector, so "a#b.xml#sel" gives the path "a#b.xml". A
        // path that itself contains '#' therefore needs a selector after it.
        const auto hash = name.rfind('#');
        const std::string path = hash == std::string::npos ? name : name.substr(0, hash);
        std::optional<Selector> sel;
        if (hash != std::string::npos) sel = parse_selector(name, name.substr(hash + 1));
        // The catalogue is freed at the end of each turn, and also when a failure leaves the loop.
        // The texts kept in out are std::string copies, so they outlive it.
        std::unique_ptr<ResponseCatalog, void (*)(ResponseCatalog *)> cat(file_catalog(path), response_catalog_free);
        for (int k = 0; k < cat->nepochs; ++k) {
            const ResponseEpoch &e = cat->epochs[k];
            // Without a selector, every epoch of the file is taken.
            if (sel && !sel->matches(e.network, e.station, e.location, e.channel, e.start, e.end)) continue;
            out.push_back({e.code, e.start, e.end, e.selector, e.has_response != 0});
        }
    }
    return out;
}

// Falls back to the plain number when the time cannot be written as a date, so an error message or
// a file name can still be formed.
std::string time_text(Time t) {
    char buf[RESPONSE_TIME_TEXT_SIZE];
    return response_time_text(t, buf, sizeof buf) < 0 ? std::to_string(t) : std::string(buf);
}

// One piece of a trace and the epoch that covers it.
struct Piece {
    Trace trace;
    // The covering epoch's name, which remove_response hands to UnitResponse to load just that
    // epoch.
    std::string response;
};

// The trace cut where the epochs of its channel change; each piece with
// the one epoch that covers all its samples.
std::vector<Piece> split_by_epoch(const std::string &data, Trace t, const std::vector<Covering> &epochs) {
    const std::string code = channel_code(t.net, t.sta, t.loc, t.cha);
    // Pointers into epochs, which must stay unchanged while this runs.
    std::vector<const Covering *> mine;
    bool without_response = false;
    // Keeps the epochs of this channel that overlap the trace at all; which of them covers a given
    // sample is settled in the loop below.
    for (const auto &e : epochs)
        if (e.code == code && e.start < t.end() && t.start < e.end) {
            if (e.has_response)
                mine.push_back(&e);
            else
                without_response = true;
        }
    // The order only decides which of two clashing epochs the message names first, as the search
    // below looks at all of them.
    std::sort(mine.begin(), mine.end(), [](const Covering *a, const Covering *b) { return a->start < b->start; });
    std::vector<Piece> out;
    std::size_t k = 0;
    const std::size_t n = t.samples.size();
    // Each turn cuts one piece starting at sample k. With samples at 0 to 9 s and epochs [0, 5)
    // and [5, 20), the first piece takes samples 0 to 4 and the second 5 to 9. A trace without
    // samples gives no pieces.
    while (k < n) {
        const Time at = t.time_of(k);
        const Covering *cover = nullptr;
        // The search does not stop at the first match, because a second one has to be found and
        // reported: choosing between two responses is left to the user.
        for (const Covering *e : mine)
            if (e->start <= at && at < e->end) {
                if (cover)
                    fail(Code::Selection, data + ": " + code + " at " + time_text(at) + ": two epochs cover it (" +
                         cover->name + " and " + e->name + "); name one with a selector");
                cover = e;
            }
        // No reason is added when the channel has usable epochs that merely leave a gap here; the
        // two other texts tell an epoch without a response from no epoch at all.
        if (!cover)
            fail(Code::Selection, data + ": " + code + ": no response epoch covers its samples from " +
                 time_text(at) +
                 (!mine.empty()       ? std::string()
                  : without_response ? " (the response files give this channel no response)"
                                     : " (no epoch of this channel in the response files)"));
        // Sample k is known to be covered, so the piece holds at least one sample and the outer
        // loop always advances.
        std::size_t stop = k + 1;
        while (stop < n && t.time_of(stop) < cover->end) ++stop;
        Trace piece{t.net, t.sta, t.loc, t.cha, at, t.rate, {}};
        piece.samples.assign(t.samples.begin() + static_cast<std::ptrdiff_t>(k),
                             t.samples.begin() + static_cast<std::ptrdiff_t>(stop));
        out.push_back({std::move(piece), cover->name});
        k = stop;
    }
    return out;
}

// All traces are read and split before the first is corrected, so a sample without cover fails the
// call before any output is written. The options in c must already have passed check_correction.
void remove_response(const std::string &data, const char *const *responses, int nresponses,
                     const ResponseCorrection &c, const std::string &output, int format,
                     void (*progress)(void *, int, int), void *context) {
    if (nresponses <= 0 || !responses) fail(Code::Argument, "no response files");
    if (format < RESPONSE_OUTPUT_MSEED64 || format > RESPONSE_OUTPUT_SAC) fail(Code::Argument, "no such output format");
    const std::vector<Covering> epochs = epochs_of(responses, nresponses);
    std::vector<Piece> pieces;
    for (Trace &t : read_miniseed(data))
        for (Piece &p : split_by_epoch(data, std::move(t), epochs)) pieces.push_back(std::move(p));
    const CorrectionSteps steps = steps_of(c);
    int done = 0;
    std::string quantity;
    for (Piece &p : pieces) {
        // Worked out for each piece: when the caller asks for no quantity, channels of one file
        // may come out in different ones.
        const UnitKind per = output_kind(p.response, c.per);
        const UnitResponse r(p.response, per);
        // The interval is the inverse of the rate, 0.01 s at 100 Hz. read_miniseed refuses rates
        // that are not positive and finite, so the division is well defined.
        correct_trace(p.trace.samples, 1.0 / p.trace.rate, r, steps);
        quantity = unit_kind_name(per);
        if (format == RESPONSE_OUTPUT_SAC) {
            // SAC output is a folder with one file for each piece. From the second piece on the
            // folder exists already, which is why EEXIST is accepted.
            if (::mkdir(output.c_str(), 0777) != 0 && errno != EEXIST)
                fail(Code::Open, output + ": no folder can be made: " + std::strerror(errno));
            write_sac(output + "/" + channel_code(p.trace.net, p.trace.sta, p.trace.loc, p.trace.cha) + "." +
                          time_text(p.trace.start) + ".sac",
                      p.trace, quantity);
        }
        // Counts from 1 up to the number of pieces. For miniSEED the last call comes before the
        // output file is written.
        if (progress) progress(context, ++done, static_cast<int>(pieces.size()));
    }
    if (format == RESPONSE_OUTPUT_SAC) return;
    std::vector<Trace> traces;
    traces.reserve(pieces.size());
    for (Piece &p : pieces) traces.push_back(std::move(p.trace));
    write_miniseed(output, traces, format == RESPONSE_OUTPUT_MSEED32);
}

} // namespace
} // namespace resp

// Everything is zeroed first, so the trend, the pre-filter and its corners start off; only the
// defaults that differ are then set. They agree with those of CorrectionSteps. A null c is
// ignored.
extern "C" void response_correction_defaults(ResponseCorrection *c) {
    if (!c) return;
    *c = ResponseCorrection{};
    c->per = RESPONSE_UNITS_OTHER;
    c->taper = 0.05;
    c->water_level = 1;
    c->water_level_db = 60;
}

extern "C" size_t response_fft_length(size_t n) {
    try {
        return resp::padded_length(n);
    } catch (...) {
        // No exception may cross into C, so a failure is returned as 0.
        return 0;
    }
}

extern "C" int response_fft_grid(const char *name, size_t n, double dt, int per, double *packed) {
    using namespace resp;
    const PublicCall call;
    return guarded("response_fft_grid", name, [&] {
        // The form !(dt > 0) refuses a NaN interval as well as zero and negative ones.
        if (!packed || n == 0 || !(dt > 0) || !std::isfinite(dt))
            fail(Code::Argument, "response_fft_grid: no place for the values, no samples or no sample interval");
        if (per < RESPONSE_UNITS_OTHER || per > RESPONSE_UNITS_STRAIN) fail(Code::Argument, "no such quantity");
        const UnitResponse r(name, static_cast<UnitKind>(per));
        // packed must have room for 2 (n / 2 + 1) doubles: n = 8 gives 5 bins and 10 doubles. The
        // cast holds because std::complex<double> is laid out as two doubles, real part first. n
        // is used as given, without padding; response_fft_length gives the length that a
        // correction uses.
        response_grid(r, n, dt, std::span(reinterpret_cast<std::complex<double> *>(packed), n / 2 + 1));
    });
}

extern "C" int response_correct(const char *name, double *samples, size_t n, double dt, const ResponseCorrection *c) {
    using namespace resp;
    const PublicCall call;
    return guarded("response_correct", name, [&] {
        ResponseCorrection d;
        response_correction_defaults(&d);
        const ResponseCorrection &o = c ? *c : d;
        check_correction(o);
        // A null pointer is accepted together with n = 0.
        if (n > 0 && !samples) fail(Code::Argument, "response_correct: no samples");
        const UnitResponse r(name, output_kind(name, o.per));
        correct_trace(std::span(samples, n), dt, r, steps_of(o));
    });
}

extern "C" int response_remove_response(const char *data, const char *const *responses, int nresponses,
                                        const ResponseCorrection *c, const char *output, int output_format,
                                        void (*progress)(void *, int, int), void *context) {
    using namespace resp;
    const PublicCall call;
    return guarded("response_remove_response", data, [&] {
        if (!output) fail(Code::Argument, "response_remove_response: no output");
        ResponseCorrection d;
        response_correction_defaults(&d);
        // A null c means the defaults.
        const ResponseCorrection &o = c ? *c : d;
        check_correction(o);
        remove_response(data, responses, nresponses, o, output, output_format, progress, context);
    });
}

extern "C" int response_read_miniseed(const char *path, ResponseTraces **traces) {
    using namespace resp;
    const PublicCall call;
    // Tested outside guarded because the result pointer is cleared before the guarded part starts,
    // so that a failed read leaves the caller with null.
    if (!traces) {
        log_failure(Code::Argument, "response_read_miniseed: no place for the result");
        return RESPONSE_ERR;
    }
    *traces = nullptr;
    return guarded("response_read_miniseed", path, [&] {
        const std::vector<Trace> in = read_miniseed(path);
        // Zeroed memory and the matching free function let a failure at any later step release
        // exactly what has been built so far.
        std::unique_ptr<ResponseTraces, void (*)(ResponseTraces *)> out(
            static_cast<ResponseTraces *>(std::calloc(1, sizeof(ResponseTraces))), response_traces_free);
        if (!out) throw std::bad_alloc();
        // At least one element is asked for, since calloc may return null for zero and that would
        // look like a lack of memory.
        out->traces = static_cast<ResponseTrace *>(std::calloc(in.size() ? in.size() : 1, sizeof(ResponseTrace)));
        if (!out->traces) throw std::bad_alloc();
        for (const Trace &t : in) {
            ResponseTrace &r = out->traces[out->ntraces];
            // snprintf cuts a code that is too long for its field and still terminates it.
            std::snprintf(r.network, sizeof r.network, "%s", t.net.c_str());
            std::snprintf(r.station, sizeof r.station, "%s", t.sta.c_str());
            std::snprintf(r.location, sizeof r.location, "%s", t.loc.c_str());
            std::snprintf(r.channel, sizeof r.channel, "%s", t.cha.c_str());
            std::snprintf(r.code, sizeof r.code, "%s", channel_code(t.net, t.sta, t.loc, t.cha).c_str());
            r.start = t.start;
            r.rate = t.rate;
            r.samples = static_cast<double *>(std::malloc(sizeof(double) * (t.samples.empty() ? 1 : t.samples.size())));
            if (!r.samples) throw std::bad_alloc();
            std::copy(t.samples.begin(), t.samples.end(), r.samples);
            r.nsamples = t.samples.size();
            // Counted only once its samples are in place, so response_traces_free visits finished
            // entries only.
            ++out->ntraces;
        }
        *traces = out.release();
    });
}

// The counterpart of response_read_miniseed: the samples go first, then the array that points to
// them, then the holder. It also takes a partly built result, whose array may still be null while
// ntraces is 0.
extern "C" void response_traces_free(ResponseTraces *traces) {
    if (!traces) return;
    for (int i = 0; i < traces->ntraces; ++i) std::free(traces->traces[i].samples);
    std::free(traces->traces);
    std::free(traces);
}
