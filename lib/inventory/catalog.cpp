// catalog.cpp - the catalog of a file, the description and the check of
// one epoch, and responses their caller releases (inventory.h).
//
// Nothing here goes into the registry of get_response: every response built
// is released before the call returns, except those response_open hands
// out, which response_release takes back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/calls.hpp"
#include "base/fork.hpp"
#include "channel/rules.hpp"
#include "eval/gains.hpp"
#include "inventory/catalog.hpp"
#include "inventory/check.hpp"
#include "inventory.h"
#include "index/index.hpp"
#include "load/load.hpp"
#include "records/records.hpp"
#include "channel/units.hpp"

namespace resp {
namespace {

// ---------------------------------------------------------------- C records

// A copy in malloc'd memory, for the caller's free.
char *dup(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

template <class T> T *alloc_array(std::size_t n) {
    void *p = std::calloc(n ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
}

void free_epoch(ResponseEpoch &e) {
    std::free(e.selector);  // holds the other texts but the error (fill_epoch)
    std::free(e.error);
    e = ResponseEpoch{};
}

void free_info(ResponseEpochInfo &i) {
    std::free(i.sensor);  // holds the other texts (fill_info)
    i = ResponseEpochInfo{};
}

// Texts into one allocation, headed by the first: fields[i] gets texts[i].
template <std::size_t N> void pack_texts(const std::string *const (&texts)[N], char **const (&fields)[N]) {
    std::size_t size = 0;
    for (const std::string *t : texts) size += t->size() + 1;
    char *q = static_cast<char *>(std::malloc(size));
    if (!q) throw std::bad_alloc();
    for (std::size_t i = 0; i < N; ++i) {
        *fields[i] = q;
        std::memcpy(q, texts[i]->data(), texts[i]->size());
        q += texts[i]->size();
        *q++ = '\0';
    }
}

// What the catalog and describe show of an epoch (index.hpp, where a
// file's catalog is kept with its index).
using Projection = CatalogEntry;

// The kinds of p's units, taken once for every catalog that shows it.
void classify(Projection &p) {
    const UnitInfo ui = classify_unit(p.input_units), uo = classify_unit(p.output_units);
    p.input_kind = static_cast<int>(ui.kind);
    p.output_kind = static_cast<int>(uo.kind);
    p.input_scale = ui.si;
}

Projection project(const Channel &c) {
    Projection p;
    p.insname = c.insname;
    p.latitude = c.latitude, p.longitude = c.longitude, p.elevation = c.elevation, p.depth = c.depth;
    p.azimuth = c.azimuth, p.dip = c.dip;
    p.stated_sample_rate = c.sample_rate;
    p.sensor = c.sensor;
    p.datalogger = c.datalogger;
    p.input_units_description = c.input_units_description;  // with the units, where finish_channel takes them
    p.output_units_description = c.output_units_description;
    p.sample_rate = output_rate(c);
    p.input_units = c.input_units;  // finish_channel takes them from the stages where the channel names none
    p.output_units = c.output_units;
    p.has_sensitivity = c.has_sensitivity;
    p.sensitivity = c.sensitivity;
    p.sensitivity_frequency = c.sensitivity_frequency;
    p.nstages = c.stages.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(c.stages.size());
    p.has_response = !c.stages.empty();
    classify(p);
    return p;
}

// The epoch fields of a candidate and its projection.  The texts of an
// epoch share one allocation, headed by its selector: a listing of many
// epochs then costs one allocation each.
void fill_epoch(ResponseEpoch &e, const std::string &selector, const Candidate &cand, const Projection &p) {
    const std::string code = channel_code(cand);
    pack_texts({&selector, &cand.net, &cand.sta, &cand.loc, &cand.cha, &code, &p.insname, &p.input_units,
                &p.output_units},
               {&e.selector, &e.network, &e.station, &e.location, &e.channel, &e.code, &e.instrument,
                &e.input_units, &e.output_units});
    e.start = cand.start;
    e.end = cand.end;
    e.input_kind = p.input_kind;
    e.output_kind = p.output_kind;
    e.input_scale = p.input_scale;
    e.sample_rate = p.sample_rate;
    e.has_sensitivity = p.has_sensitivity ? 1 : 0;
    e.sensitivity = p.sensitivity;
    e.sensitivity_frequency = p.sensitivity_frequency;
    e.nstages = p.nstages;
    e.has_response = (p.error.empty() ? p.has_response : !cand.no_response) ? 1 : 0;
    if (!p.error.empty()) e.error = dup(p.error);
}

// The info fields of a projection; those of an epoch with an error are unstated.
void fill_info(ResponseEpochInfo &i, const Projection &p) {
    const Projection none;
    const Projection &q = p.error.empty() ? p : none;
    i.latitude = q.latitude, i.longitude = q.longitude, i.elevation = q.elevation, i.depth = q.depth;
    i.azimuth = q.azimuth, i.dip = q.dip;
    i.stated_sample_rate = q.stated_sample_rate;
    pack_texts({&q.sensor, &q.datalogger, &q.input_units_description, &q.output_units_description},
               {&i.sensor, &i.datalogger, &i.input_units_description, &i.output_units_description});
}

Candidate candidate_of(const Channel &c) {
    Candidate k;
    k.net = c.net, k.sta = c.sta, k.loc = c.loc, k.cha = c.cha, k.start = c.start, k.end = c.end;
    return k;
}

// ---------------------------------------------------------------- catalog

// Every epoch listed by its reader, finished as a load finishes it and
// projected as describe projects it, one channel at a time; kept with the
// file's index.
std::shared_ptr<const KeptCatalog> list_epochs(IndexedFile &file) {
    auto out = std::make_shared<KeptCatalog>();
    std::vector<Projection> &listed = out->entries;
    ReadRequest listing;
    listing.all = true;
    listing.listing = [&](Listed &l) {
        if (listed.size() <= l.position) listed.resize(l.position + 1);
        // An epoch's entry is made whole each time it is listed: a listing
        // started again (a file found rewritten) keeps nothing of the first.
        Projection &p = listed[l.position];
        if (!l.channel) {
            p = Projection{};
            p.error = std::move(l.error);
            p.nstages = l.nstages;
            classify(p);
            return;
        }
        try {
            finish_channel(*l.channel);
            p = project(*l.channel);
        } catch (const Error &) {
            p = Projection{};
            p.error = exception_text();
            p.nstages = static_cast<int>(std::min<std::size_t>(l.channel->stages.size(), INT32_MAX));
            classify(p);
        }
    };
    out->candidates = read_indexed(file, listing).candidates;
    listed.resize(out->candidates.size());
    for (EpochName &n : epoch_selectors(out->candidates)) out->selectors.push_back(std::move(n.selector));
    keep_catalog(file, out);
    return out;
}

// The file's catalog, the one kept with its index while the file is
// unchanged or one listed anew; with a selector the epochs it matches,
// each under the selector that loads it alone.
ResponseCatalog *catalog(const std::string &name) {
    const Name named = read_name(name);
    const std::string &path = named.path;
    IndexedFile file = open_indexed(path);
    std::shared_ptr<const KeptCatalog> kept = kept_catalog(file);
    if (!kept) kept = list_epochs(file);
    const std::vector<Candidate> &cands = kept->candidates;

    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const Candidate &c = cands[i];
        if (named.sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) shown.push_back(i);
    }
    if (named.has_selector && shown.empty()) fail_no_match(path, named.selector, cands);

    std::unique_ptr<ResponseCatalog, void (*)(ResponseCatalog *)> out(alloc_array<ResponseCatalog>(1),
                                                                     response_catalog_free);
    out->epochs = alloc_array<ResponseEpoch>(shown.size());
    out->info = alloc_array<ResponseEpochInfo>(shown.size());
    std::string one;  // each epoch's name, in one buffer
    for (std::size_t i : shown) {
        const std::string &sel = kept->selectors[i];
        one.assign(path);
        if (!sel.empty()) one.append("#").append(sel);
        const int k = out->nepochs++;
        fill_epoch(out->epochs[k], one, cands[i], kept->entries[i]);
        fill_info(out->info[k], kept->entries[i]);
    }
    return out.release();
}

// ---------------------------------------------------------------- one epoch

static_assert(static_cast<int>(Symmetry::Odd) == RESPONSE_SYMMETRY_ODD &&
              static_cast<int>(Symmetry::Even) == RESPONSE_SYMMETRY_EVEN);
static_assert(static_cast<int>(GainRules::AsWritten) == RESPONSE_GAIN_RULES_AS_WRITTEN &&
              static_cast<int>(GainRule::AtGain) == RESPONSE_GAIN_AT_FREQUENCY &&
              static_cast<int>(GainRule::TapSum) == RESPONSE_GAIN_TAP_SUM);

const int kTransfer[] = {RESPONSE_TRANSFER_LAPLACE, RESPONSE_TRANSFER_NONE, RESPONSE_TRANSFER_DIGITAL,
                         RESPONSE_TRANSFER_DIGITAL, RESPONSE_TRANSFER_NONE, RESPONSE_TRANSFER_NONE};

ResponseDescription *describe(const std::string &name) {
    const Selected sel = select_channel(name);
    const Channel &c = sel.channel;
    const std::unique_ptr<Built> built = build_owned(c, name, sel.path);
    std::unique_ptr<ResponseDescription, void (*)(ResponseDescription *)> out(alloc_array<ResponseDescription>(1),
                                                                             response_description_free);
    const Projection p = project(c);
    fill_epoch(out->epoch, name, candidate_of(c), p);
    fill_info(out->info, p);
    out->gain_rules = static_cast<int>(c.gain_rules);
    out->stages = alloc_array<ResponseStage>(c.stages.size());
    out->stage_info = alloc_array<ResponseStageInfo>(c.stages.size());
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        const Stage &s = c.stages[i];
        const Arr &a = *built->response->groups[i].parameters;
        ResponseStage &o = out->stages[out->nstages++];
        ResponseStageInfo &t = out->stage_info[i];
        pack_texts({&s.description, &s.input_units_description, &s.output_units_description},
                   {&t.description, &t.input_units_description, &t.output_units_description});
        t.has_a0 = s.kind == Kind::PAZ || s.kind == Kind::IIR ? 1 : 0;
        t.a0 = t.has_a0 ? s.normalization : 1.0;
        t.a0_frequency = t.has_a0 ? s.frequency : 0.0;
        o.sequence = s.sequence;
        o.type = static_cast<int>(s.kind);
        o.has_gain = s.has_gain ? 1 : 0;
        o.gain = s.gain;
        o.gain_frequency = s.gain_frequency;
        o.input_units = dup(s.input_units);
        o.output_units = dup(s.output_units);
        o.transfer = s.kind == Kind::PAZ && s.transfer_hz ? RESPONSE_TRANSFER_HZ : kTransfer[static_cast<int>(s.kind)];
        const bool digital = s.kind == Kind::FIR || s.kind == Kind::IIR;
        o.sample_rate = digital ? s.samplerate : 0;
        o.decimation_factor = digital ? s.dec_factor : 1;
        o.decimation_offset = digital ? s.dec_offset : 0;
        o.delay = s.delay;
        o.correction = s.correction;
        o.gain_rule = a.gain_rule;
        o.factor = a.factor;
        o.used_a0 = a.a0;
        o.used_gain = a.scale;
        o.used_gain_frequency = a.eval_gain_frequency;
        o.rule_vetoed = a.rule_vetoed;
        o.symmetry = s.kind == Kind::FIR ? static_cast<int>(s.symmetry) : RESPONSE_SYMMETRY_NONE;
        if (s.kind == Kind::POLYNOMIAL && !s.coefficients.empty()) {
            o.coefficients = alloc_array<double>(s.coefficients.size());
            std::memcpy(o.coefficients, s.coefficients.data(), s.coefficients.size() * sizeof(double));
            o.ncoefficients = static_cast<int>(s.coefficients.size());  // the build checked the count
        }
    }
    return out.release();
}

ResponseFindings *findings_of(const std::vector<Finding> &f);

ResponseFindings *check(const std::string &name) {
    const Selected sel = select_channel(name);
    const std::unique_ptr<Built> built = build_owned(sel.channel, name, sel.path);
    return findings_of(check_channel(sel.channel, *built->response));
}

// The findings across the epochs of a file, or of those a selector matches
// (no epoch is read beyond its codes and times).
ResponseFindings *check_together(const std::string &name) {
    std::string path, seltext;
    bool has_selector;
    split_name(name, path, seltext, has_selector);
    Selector sel;
    if (has_selector) sel = parse_selector(name, seltext);
    IndexedFile file = open_indexed(path);
    ReadRequest req;
    req.all = true;
    std::vector<Candidate> cands = read_indexed(file, req).candidates;
    if (has_selector)
        std::erase_if(cands, [&](const Candidate &c) { return !sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end); });
    return findings_of(resp::check_epochs(cands));
}

ResponseFindings *findings_of(const std::vector<Finding> &f) {
    std::unique_ptr<ResponseFindings, void (*)(ResponseFindings *)> out(alloc_array<ResponseFindings>(1),
                                                                       response_findings_free);
    out->findings = alloc_array<ResponseFinding>(f.size());
    for (const Finding &x : f) {
        ResponseFinding &o = out->findings[out->nfindings++];
        o.stage = x.stage;
        o.severity = static_cast<int>(x.severity);
        o.code = dup(x.code);
        o.text = dup(x.text);
    }
    return out.release();
}

// ---------------------------------------------------------------- owned responses

ForkSafeMutex g_owned_mutex;
// The responses response_open handed out, by address.  Created on first use,
// never destroyed (a response still open at exit stays reachable).
std::unordered_map<const Response *, std::unique_ptr<Built>> *g_owned = nullptr;

Response *open_owned(const std::string &name) {
    Selected sel = select_channel(name);
    std::unique_ptr<Built> b = build_owned(sel.channel, name, sel.path);
    Response *r = b->response;
    std::lock_guard<ForkSafeMutex> lock(g_owned_mutex);
    if (!g_owned) g_owned = new std::unordered_map<const Response *, std::unique_ptr<Built>>;
    g_owned->emplace(r, std::move(b));
    return r;
}

bool release_owned(Response *r) {
    std::unique_ptr<Built> b;
    {
        std::lock_guard<ForkSafeMutex> lock(g_owned_mutex);
        if (!g_owned) return false;
        auto it = g_owned->find(r);
        if (it == g_owned->end()) return false;
        b = std::move(it->second);
        g_owned->erase(it);
    }
    return true;  // b's arena goes here, outside the lock
}

} // namespace

ResponseCatalog *file_catalog(const std::string &path) { return catalog(path); }

} // namespace resp

extern "C" int response_catalog(const char *name, ResponseCatalog **catalog) {
    const resp::PublicCall call;
    return resp::guarded_result("response_catalog", name, catalog, [&] { return resp::catalog(name); });
}

extern "C" void response_catalog_free(ResponseCatalog *catalog) {
    if (!catalog) return;
    for (int i = 0; i < catalog->nepochs; ++i) {
        resp::free_epoch(catalog->epochs[i]);
        if (catalog->info) resp::free_info(catalog->info[i]);
    }
    std::free(catalog->epochs);
    std::free(catalog->info);
    std::free(catalog);
}

extern "C" int response_describe(const char *name, ResponseDescription **description) {
    const resp::PublicCall call;
    return resp::guarded_result("response_describe", name, description, [&] { return resp::describe(name); });
}

extern "C" void response_description_free(ResponseDescription *d) {
    if (!d) return;
    resp::free_epoch(d->epoch);
    resp::free_info(d->info);
    for (int i = 0; i < d->nstages; ++i) {
        std::free(d->stages[i].input_units);
        std::free(d->stages[i].output_units);
        std::free(d->stages[i].coefficients);
        if (d->stage_info) std::free(d->stage_info[i].description);  // holds its other texts (pack_texts)
    }
    std::free(d->stages);
    std::free(d->stage_info);
    std::free(d);
}

extern "C" int response_check(const char *name, ResponseFindings **findings) {
    const resp::PublicCall call;
    return resp::guarded_result("response_check", name, findings, [&] { return resp::check(name); });
}

extern "C" int response_check_epochs(const char *name, ResponseFindings **findings) {
    const resp::PublicCall call;
    return resp::guarded_result("response_check_epochs", name, findings, [&] { return resp::check_together(name); });
}

extern "C" void response_findings_free(ResponseFindings *f) {
    if (!f) return;
    for (int i = 0; i < f->nfindings; ++i) {
        std::free(f->findings[i].code);
        std::free(f->findings[i].text);
    }
    std::free(f->findings);
    std::free(f);
}

extern "C" int response_open(const char *name, Response **response) {
    const resp::PublicCall call;
    return resp::guarded_result("response_open", name, response, [&] { return resp::open_owned(name); });
}

extern "C" int response_release(Response *response) {
    const resp::PublicCall call;
    try {
        if (resp::release_owned(response)) return RESPONSE_OK;
        resp::log_failure(resp::Code::Argument, "response_release: not a response that response_open handed out");
    } catch (...) {
        resp::log_exception();
    }
    return RESPONSE_ERR;
}
