// inventory.cpp - the XS subs of Response::Inventory, on the library's
// inventory calls (inventory.h).
//
// Each sub copies what the library hands out into new Perl values, releases
// the library's records, and only then croaks if anything failed: no C++
// object with a destructor is alive in a frame that croaks, and the
// library's entry points catch every exception themselves.  No response
// outlives a call: evaluation opens one and releases it before returning.
#include "response_perl.hpp"

namespace {

// A text as a character string where it is valid UTF-8, else as the bytes
// the file holds.
void put_str(pTHX_ HV *h, const char *key, const char *v) {
    SV *sv;
    if (v) {
        const STRLEN n = std::strlen(v);
        sv = newSVpvn(v, n);
        if (is_utf8_string(reinterpret_cast<const U8 *>(v), n)) SvUTF8_on(sv);
    } else {
        sv = newSV(0);
    }
    (void)hv_store(h, key, static_cast<I32>(std::strlen(key)), sv, 0);
}
void put_nv(pTHX_ HV *h, const char *key, double v) {
    (void)hv_store(h, key, static_cast<I32>(std::strlen(key)), newSVnv(v), 0);
}
void put_iv(pTHX_ HV *h, const char *key, IV v) {
    (void)hv_store(h, key, static_cast<I32>(std::strlen(key)), newSViv(v), 0);
}
void put_sv(pTHX_ HV *h, const char *key, SV *v) { (void)hv_store(h, key, static_cast<I32>(std::strlen(key)), v, 0); }
// The library's name of a code (response_name); undef for one it has none of.
void put_name(pTHX_ HV *h, const char *key, int names, int code) { put_str(aTHX_ h, key, response_name(names, code)); }

// A number the file may leave unstated (NaN): undef then.
void put_stated(pTHX_ HV *h, const char *key, double v) { put_sv(aTHX_ h, key, std::isnan(v) ? newSV(0) : newSVnv(v)); }
// A value and the frequency where it holds, which the file states together
// (has) or not at all: both undef then.
void put_at_frequency(pTHX_ HV *h, const char *key, const char *frequency_key, bool has, double v, double frequency) {
    put_sv(aTHX_ h, key, has ? newSVnv(v) : newSV(0));
    put_sv(aTHX_ h, frequency_key, has ? newSVnv(frequency) : newSV(0));
}

// An epoch as a hash; times as numbers (seconds since 1970, +-inf).
SV *epoch_hash(pTHX_ const ResponseEpoch &e, const ResponseEpochInfo &info) {
    HV *h = newHV();
    put_stated(aTHX_ h, "latitude", info.latitude);
    put_stated(aTHX_ h, "longitude", info.longitude);
    put_stated(aTHX_ h, "elevation", info.elevation);
    put_stated(aTHX_ h, "depth", info.depth);
    put_stated(aTHX_ h, "azimuth", info.azimuth);
    put_stated(aTHX_ h, "dip", info.dip);
    put_nv(aTHX_ h, "stated_sample_rate", info.stated_sample_rate);
    put_str(aTHX_ h, "sensor", info.sensor);
    put_str(aTHX_ h, "datalogger", info.datalogger);
    put_str(aTHX_ h, "input_units_description", info.input_units_description);
    put_str(aTHX_ h, "output_units_description", info.output_units_description);
    put_str(aTHX_ h, "selector", e.selector);
    put_str(aTHX_ h, "network", e.network);
    put_str(aTHX_ h, "station", e.station);
    put_str(aTHX_ h, "location", e.location);
    put_str(aTHX_ h, "channel", e.channel);
    put_str(aTHX_ h, "code", e.code);
    put_nv(aTHX_ h, "start", e.start);
    put_nv(aTHX_ h, "end", e.end);
    put_str(aTHX_ h, "instrument", e.instrument);
    put_nv(aTHX_ h, "sample_rate", e.sample_rate);
    put_str(aTHX_ h, "input_units", e.input_units);
    put_str(aTHX_ h, "output_units", e.output_units);
    put_name(aTHX_ h, "input_kind", RESPONSE_NAMES_UNITS, e.input_kind);
    put_name(aTHX_ h, "output_kind", RESPONSE_NAMES_UNITS, e.output_kind);
    put_nv(aTHX_ h, "input_scale", e.input_scale);
    put_at_frequency(aTHX_ h, "sensitivity", "sensitivity_frequency", e.has_sensitivity, e.sensitivity,
                     e.sensitivity_frequency);
    put_iv(aTHX_ h, "nstages", e.nstages);
    put_iv(aTHX_ h, "has_response", e.has_response);
    put_str(aTHX_ h, "error", e.error);
    return newRV_noinc(reinterpret_cast<SV *>(h));
}

SV *stage_hash(pTHX_ const ResponseStage &s, const ResponseStageInfo &t) {
    HV *h = newHV();
    put_iv(aTHX_ h, "sequence", s.sequence);
    put_str(aTHX_ h, "description", t.description);
    put_at_frequency(aTHX_ h, "a0", "a0_frequency", t.has_a0, t.a0, t.a0_frequency);
    put_str(aTHX_ h, "input_units_description", t.input_units_description);
    put_str(aTHX_ h, "output_units_description", t.output_units_description);
    put_name(aTHX_ h, "type", RESPONSE_NAMES_STAGE, s.type);
    put_at_frequency(aTHX_ h, "gain", "gain_frequency", s.has_gain, s.gain, s.gain_frequency);
    put_str(aTHX_ h, "input_units", s.input_units);
    put_str(aTHX_ h, "output_units", s.output_units);
    put_name(aTHX_ h, "transfer", RESPONSE_NAMES_TRANSFER, s.transfer);
    put_nv(aTHX_ h, "sample_rate", s.sample_rate);
    put_iv(aTHX_ h, "decimation_factor", s.decimation_factor);
    put_iv(aTHX_ h, "decimation_offset", s.decimation_offset);
    put_nv(aTHX_ h, "delay", s.delay);
    put_nv(aTHX_ h, "correction", s.correction);
    put_name(aTHX_ h, "gain_rule", RESPONSE_NAMES_GAIN_RULE, s.gain_rule);
    put_nv(aTHX_ h, "factor", s.factor);
    put_nv(aTHX_ h, "used_a0", s.used_a0);
    put_nv(aTHX_ h, "used_gain", s.used_gain);
    put_nv(aTHX_ h, "used_gain_frequency", s.used_gain_frequency);
    put_iv(aTHX_ h, "rule_vetoed", s.rule_vetoed);
    // FIR stages only: how the file gives the taps.
    if (s.type == RESPONSE_FIR) put_name(aTHX_ h, "symmetry", RESPONSE_NAMES_SYMMETRY, s.symmetry);
    else put_sv(aTHX_ h, "symmetry", newSV(0));
    // Polynomial stages only: their coefficients.
    AV *coef = s.type == RESPONSE_POLYNOMIAL ? newAV() : nullptr;
    for (int i = 0; coef && i < s.ncoefficients; ++i) av_push(coef, newSVnv(s.coefficients[i]));
    put_sv(aTHX_ h, "coefficients", coef ? newRV_noinc(reinterpret_cast<SV *>(coef)) : newSV(0));
    return newRV_noinc(reinterpret_cast<SV *>(h));
}

} // namespace

const char *name_arg(pTHX_ SV *sv, const char *closing) {
    const char *shown = nullptr;
    const char *const name = file_name(aTHX_ sv, closing, &shown);
    if (!name) croak("%s\n", elogmsgs());
    return name;
}

namespace {
constexpr char kCatalog[] = "response_catalog: nothing read from ";
constexpr char kDescribe[] = "response_describe: nothing read from ";
constexpr char kCheck[] = "response_check: nothing read from ";
constexpr char kCheckEpochs[] = "response_check_epochs: nothing read from ";
constexpr char kOpen[] = "response_open: nothing read from ";
constexpr char kEvaluate[] = "response_evaluate: nothing read from ";
constexpr char kWrite[] = "response_write: nothing read from ";
constexpr char kCombine[] = "response_combine: nothing read from ";

// _catalog(NAME): one hash per epoch of PATH, or per epoch that the
// selector of PATH#SELECTOR matches.
void xs_catalog(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "name");
    const char *path = name_arg(aTHX_ ST(0), kCatalog);
    ResponseCatalog *cat = nullptr;
    if (response_catalog(path, &cat) < 0) croak("%s\n", elogmsgs());
    SP = MARK;
    EXTEND(SP, cat->nepochs);
    for (int i = 0; i < cat->nepochs; ++i) PUSHs(sv_2mortal(epoch_hash(aTHX_ cat->epochs[i], cat->info[i])));
    const int n = cat->nepochs;
    response_catalog_free(cat);
    XSRETURN(n);
}

// _describe(NAME): {epoch => {...}, stages => [{...}, ...], gain_rules => TEXT}.
void xs_describe(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "name");
    const char *name = name_arg(aTHX_ ST(0), kDescribe);
    ResponseDescription *d = nullptr;
    if (response_describe(name, &d) < 0) croak("%s\n", elogmsgs());
    HV *h = newHV();
    put_sv(aTHX_ h, "epoch", epoch_hash(aTHX_ d->epoch, d->info));
    AV *st = newAV();
    for (int i = 0; i < d->nstages; ++i) av_push(st, stage_hash(aTHX_ d->stages[i], d->stage_info[i]));
    put_sv(aTHX_ h, "stages", newRV_noinc(reinterpret_cast<SV *>(st)));
    put_name(aTHX_ h, "gain_rules", RESPONSE_NAMES_GAIN_RULES, d->gain_rules);
    response_description_free(d);
    ST(0) = sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(h)));
    XSRETURN(1);
}

// One hash per finding of the library's check call on NAME.
void findings_xs(pTHX_ CV *cv, int (*call)(const char *, ResponseFindings **), const char *closing) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "name");
    const char *name = name_arg(aTHX_ ST(0), closing);
    ResponseFindings *f = nullptr;
    if (call(name, &f) < 0) croak("%s\n", elogmsgs());
    SP = MARK;
    EXTEND(SP, f->nfindings);
    for (int i = 0; i < f->nfindings; ++i) {
        const ResponseFinding &x = f->findings[i];
        HV *h = newHV();
        put_iv(aTHX_ h, "stage", x.stage);
        put_name(aTHX_ h, "severity", RESPONSE_NAMES_SEVERITY, x.severity);
        put_str(aTHX_ h, "code", x.code);
        put_str(aTHX_ h, "text", x.text);
        PUSHs(sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(h))));
    }
    const int n = f->nfindings;
    response_findings_free(f);
    XSRETURN(n);
}

// _check(NAME): the findings of one epoch.
void xs_check(pTHX_ CV *cv) { findings_xs(aTHX_ cv, response_check, kCheck); }

// _check_epochs(NAME): the findings across the epochs of a file or selection.
void xs_check_epochs(pTHX_ CV *cv) { findings_xs(aTHX_ cv, response_check_epochs, kCheckEpochs); }

} // namespace

int kind_code(const char *name) {
    if (!*name) return RESPONSE_UNITS_OTHER;
    for (int k = RESPONSE_UNITS_DISPLACEMENT; k <= RESPONSE_UNITS_STRAIN; ++k)
        if (std::strcmp(response_name(RESPONSE_NAMES_UNITS, k), name) == 0) return k;
    return -1;
}

namespace {

// _evaluate(NAME, \@FREQUENCIES, PER, COMPLEX): the whole response at each
// frequency (Hz) per one unit of the quantity PER ("displacement",
// "velocity", "acceleration", "pressure", "strain"; "" for the file's own
// input unit), as response_evaluate gives it, as two array refs: amplitudes
// and phases (degrees), or real and imaginary parts.
void xs_evaluate(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 4) croak_xs_usage(cv, "name, frequencies, per, complex");
    const char *name = name_arg(aTHX_ ST(0), kEvaluate);
    SV *fr = ST(1);
    if (!SvROK(fr) || SvTYPE(SvRV(fr)) != SVt_PVAV) croak("Response::Inventory: frequencies must be an array reference");
    AV *freqs = reinterpret_cast<AV *>(SvRV(fr));
    const char *per_name = SvPV_nolen(ST(2));
    const int per = kind_code(per_name);
    if (per < 0) croak("Response::Inventory: no quantity '%s'", per_name);
    const bool complex = SvTRUE(ST(3));
    const SSize_t n = av_top_index(freqs) + 1;
    if (n > INT_MAX) croak("Response::Inventory: too many frequencies");
    // The frequencies and the values in one mortal buffer, which Perl frees
    // however the call ends.
    SV *space = sv_2mortal(newSV(sizeof(double) * 3 * static_cast<std::size_t>(n ? n : 1)));
    double *hz = reinterpret_cast<double *>(SvPVX(space)), *re = hz + n, *im = hz + 2 * n;
    for (SSize_t i = 0; i < n; ++i) {
        SV **e = av_fetch(freqs, i, 0);
        hz[i] = e ? SvNV(*e) : 0.0;
    }
    if (response_evaluate(name, hz, static_cast<int>(n), per, re, im) < 0) croak("%s\n", elogmsgs());
    AV *a = newAV(), *b = newAV();
    sv_2mortal(reinterpret_cast<SV *>(a));
    sv_2mortal(reinterpret_cast<SV *>(b));
    av_extend(a, n);
    av_extend(b, n);
    for (SSize_t i = 0; i < n; ++i) {
        double x = re[i], y = im[i];
        if (!complex) polar(re[i], im[i], x, y);
        av_store(a, i, newSVnv(x));
        av_store(b, i, newSVnv(y));
    }
    ST(0) = sv_2mortal(newRV_inc(reinterpret_cast<SV *>(a)));
    ST(1) = sv_2mortal(newRV_inc(reinterpret_cast<SV *>(b)));
    XSRETURN(2);
}

// _with_response(NAME, CODE): CODE->($response) on a ResponsePtr that lives
// only for the call, and CODE's scalar result; the response is released
// before this returns or rethrows what CODE died with.  CODE must copy out
// what it needs and keep no object on the response or its groups.
void xs_with_response(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 2) croak_xs_usage(cv, "name, code");
    const char *name = name_arg(aTHX_ ST(0), kOpen);
    SV *code = ST(1);
    Response *r = nullptr;
    if (response_open(name, &r) < 0) croak("%s\n", elogmsgs());
    SV *result = nullptr;
    {
        dSP;
        ENTER;
        SAVETMPS;
        PUSHMARK(SP);
        SV *handle = sv_newmortal();
        sv_setref_pv(handle, "ResponsePtr", r);
        XPUSHs(handle);
        PUTBACK;
        const I32 n = call_sv(code, G_SCALAR | G_EVAL);
        SPAGAIN;
        result = n == 1 ? newSVsv(POPs) : newSV(0);
        PUTBACK;
        FREETMPS;
        LEAVE;
    }
    response_release(r);
    if (SvTRUE(ERRSV)) {
        SvREFCNT_dec(result);
        croak_sv(ERRSV);
    }
    ST(0) = sv_2mortal(result);
    XSRETURN(1);
}

// A document's text as a mortal string (UTF-8 where it is), the text released.
SV *document_sv(pTHX_ char *text) {
    SV *out = newSVpvn(text, std::strlen(text));
    response_text_free(text);
    if (is_utf8_string(reinterpret_cast<const U8 *>(SvPVX(out)), SvCUR(out))) SvUTF8_on(out);
    return sv_2mortal(out);
}

// What the progress of a write calls: a Perl sub, on the interpreter of
// the call.  A die in it is caught here and stops the write.
struct Progress {
#ifdef PERL_IMPLICIT_CONTEXT
    PerlInterpreter *perl;
#endif
    SV *code;
    bool died;
};

int write_progress(void *context, int written, int total) {
    Progress *p = static_cast<Progress *>(context);
    dTHXa(p->perl);
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    mXPUSHi(written);
    mXPUSHi(total);
    PUTBACK;
    call_sv(p->code, G_DISCARD | G_EVAL);
    p->died = SvTRUE(ERRSV);
    FREETMPS;
    LEAVE;
    return p->died ? 1 : 0;
}

// _write(FORMAT, OUTPUT, PROGRESS, RESTATE, NAME, ...): the epochs the names give as
// one document of FORMAT ("stationxml", "resp", "sacpz", "json") into the
// file OUTPUT and 1, or with OUTPUT undef the document's text.  PROGRESS,
// undef or a sub, is called after each epoch with the epochs written and
// the epochs to write; what it dies with stops the write and is raised.
// RESTATE: undef, each epoch as its file states it; else the frequency (Hz)
// to restate its sensitivity at, 0 for its own stated one.
void xs_write(pTHX_ CV *cv) {
    dXSARGS;
    if (items < 5) croak_xs_usage(cv, "format, output, progress, restate, name, ...");
    const char *format_name = SvPV_nolen(ST(0));
    const int format = response_format(format_name);
    if (format < 0) croak("Response::Inventory: no format '%s' (stationxml, resp, sacpz or json)", format_name);
    SV *code = ST(2);
    if (SvOK(code) && !(SvROK(code) && SvTYPE(SvRV(code)) == SVt_PVCV))
        croak("Response::Inventory: progress must be a code reference");
    const int n = static_cast<int>(items - 4);
    // The names' C strings live with their SVs on the stack; the array of
    // pointers in a mortal buffer.
    SV *space = sv_2mortal(newSV(sizeof(const char *) * static_cast<std::size_t>(n)));
    const char **names = reinterpret_cast<const char **>(SvPVX(space));
    for (int i = 0; i < n; ++i) names[i] = name_arg(aTHX_ ST(4 + i), kWrite);
    Progress progress{
#ifdef PERL_IMPLICIT_CONTEXT
        aTHX,
#endif
        code, false};
    ResponseWriteOptions options{};
    if (SvOK(ST(3))) {
        options.restate_sensitivity = 1;
        options.restate_frequency = SvNV(ST(3));
    }
    if (SvOK(code)) {
        options.progress = write_progress;
        options.context = &progress;
    }
    int rc;
    char *text = nullptr;
    if (SvOK(ST(1))) rc = response_write(names, n, format, name_arg(aTHX_ ST(1), kWrite), &options);
    else rc = response_write_text(names, n, format, &options, &text);
    if (rc < 0) {
        const char *why = elogmsgs();
        if (progress.died) croak_sv(ERRSV);
        croak("%s\n", why);
    }
    if (!text) {
        ST(0) = sv_2mortal(newSViv(1));
        XSRETURN(1);
    }
    ST(0) = document_sv(aTHX_ text);
    XSRETURN(1);
}

// _combine(SENSOR, DATALOGGER, CODE, START, END, FREQUENCY, FORMAT, OUTPUT):
// the epoch SENSOR gives combined with the one DATALOGGER gives
// (response_combine), as a document of FORMAT into the file OUTPUT and 1,
// or with OUTPUT undef the document's text.  START and END undef: none and
// open; FREQUENCY undef: the default.
void xs_combine(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 8) croak_xs_usage(cv, "sensor, datalogger, code, start, end, frequency, format, output");
    const char *sensor = name_arg(aTHX_ ST(0), kCombine);
    const char *datalogger = name_arg(aTHX_ ST(1), kCombine);
    ResponseCombination k{};
    k.code = SvPV_nolen(ST(2));
    k.start = SvOK(ST(3)) ? SvPV_nolen(ST(3)) : nullptr;
    k.end = SvOK(ST(4)) ? SvPV_nolen(ST(4)) : nullptr;
    k.sensitivity_frequency = SvOK(ST(5)) ? SvNV(ST(5)) : 0.0;
    const char *format_name = SvPV_nolen(ST(6));
    const int format = response_format(format_name);
    if (format < 0) croak("Response::Inventory: no format '%s' (stationxml, resp, sacpz or json)", format_name);
    if (SvOK(ST(7))) {
        const char *output = name_arg(aTHX_ ST(7), kCombine);
        if (response_combine(sensor, datalogger, &k, format, output, nullptr) < 0) croak("%s\n", elogmsgs());
        ST(0) = sv_2mortal(newSViv(1));
        XSRETURN(1);
    }
    char *text = nullptr;
    if (response_combine_text(sensor, datalogger, &k, format, nullptr, &text) < 0) croak("%s\n", elogmsgs());
    ST(0) = document_sv(aTHX_ text);
    XSRETURN(1);
}

// _time_text(SECONDS): the library's text of a time, as its selectors and
// messages write it.
void xs_time_text(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "seconds");
    char text[RESPONSE_TIME_TEXT_SIZE];
    const int n = response_time_text(SvNV(ST(0)), text, sizeof text);
    if (n < 0) croak("%s\n", elogmsgs());
    ST(0) = sv_2mortal(newSVpvn(text, std::strlen(text)));
    XSRETURN(1);
}

// last_error(): the name of the kind of this thread's last library failure
// (response_name's of response_last_error), "none" when the last library
// call succeeded.  A failure's exception has fetched and cleared the log's
// text; the kind stays until the next library call.
void xs_last_error(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 0) croak_xs_usage(cv, "");
    const char *const name = response_name(RESPONSE_NAMES_ERROR, response_last_error());
    ST(0) = sv_2mortal(newSVpv(name ? name : "internal", 0));
    XSRETURN(1);
}

// finding_codes(): every code the checks give.
void xs_finding_codes(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 0) croak_xs_usage(cv, "");
    SP = MARK;
    int n = 0;
    for (const char *c; (c = response_name(RESPONSE_NAMES_FINDING, n)); ++n) XPUSHs(sv_2mortal(newSVpv(c, 0)));
    XSRETURN(n);
}

constexpr XsRow kInventory[] = {
    {"Response::Inventory::_catalog", xs_catalog},
    {"Response::Inventory::_describe", xs_describe},
    {"Response::Inventory::_check", xs_check},
    {"Response::Inventory::_check_epochs", xs_check_epochs},
    {"Response::Inventory::_evaluate", xs_evaluate},
    {"Response::Inventory::_with_response", xs_with_response},
    {"Response::Inventory::_time_text", xs_time_text},
    {"Response::Inventory::_write", xs_write},
    {"Response::Inventory::_combine", xs_combine},
    {"Response::Inventory::last_error", xs_last_error},
    {"Response::Inventory::finding_codes", xs_finding_codes},
};

} // namespace

std::span<const XsRow> inventory_subs() { return kInventory; }
