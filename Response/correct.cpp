// correct.cpp - the XS subs of Response::Correct, on the library's calls
// of correct.h.  Samples come as packed doubles (a string of pack "d*") or
// as an array reference, and go back in the same form.
//
// Each sub holds its data in Perl scalars (mortal where they are not
// returned) and croaks only after the library call has returned: no C++
// object with a destructor is alive in a frame that croaks.
#include "response_perl.hpp"

namespace {

constexpr char kGrid[] = "response_fft_grid: nothing read from ";
constexpr char kCorrect[] = "response_correct: nothing read from ";
constexpr char kRemove[] = "response_remove_response: nothing read from ";

// The correction an options hash asks for (keys as Response::Correct
// passes them: per, linear, taper, prefilter => [f1, f2, f3, f4],
// water_level => dB or undef for none).
void correction_of(pTHX_ HV *h, ResponseCorrection *c) {
    response_correction_defaults(c);
    auto get = [&](const char *key) -> SV * {
        SV **v = hv_fetch(h, key, static_cast<I32>(std::strlen(key)), 0);
        return v && SvOK(*v) ? *v : nullptr;
    };
    if (SV *v = get("per")) {
        const char *name = SvPV_nolen(v);
        c->per = kind_code(name);
        if (c->per < 0) croak("Response::Correct: no quantity '%s'", name);
    }
    if (SV *v = get("linear")) c->linear_trend = SvTRUE(v) ? 1 : 0;
    if (SV *v = get("taper")) c->taper = SvNV(v);
    if (SV *v = get("prefilter")) {
        if (!SvROK(v) || SvTYPE(SvRV(v)) != SVt_PVAV || av_top_index(reinterpret_cast<AV *>(SvRV(v))) != 3)
            croak("Response::Correct: prefilter must be an array reference of four frequencies");
        AV *a = reinterpret_cast<AV *>(SvRV(v));
        double f[4];
        for (int i = 0; i < 4; ++i) {
            SV **e = av_fetch(a, i, 0);
            f[i] = e ? SvNV(*e) : 0.0;
        }
        c->prefilter = 1, c->f1 = f[0], c->f2 = f[1], c->f3 = f[2], c->f4 = f[3];
    }
    SV **wl = hv_fetch(h, "water_level", 11, 0);
    if (wl) {
        c->water_level = SvOK(*wl) ? 1 : 0;
        if (SvOK(*wl)) c->water_level_db = SvNV(*wl);
    }
}

HV *options_arg(pTHX_ SV *sv) {
    if (!SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) croak("Response::Correct: options must be a hash reference");
    return reinterpret_cast<HV *>(SvRV(sv));
}

// Samples as a new scalar of packed doubles: a copy of a packed string, or
// the numbers of an array reference.
SV *packed_copy(pTHX_ SV *sv, bool &from_array) {
    from_array = SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV;
    if (from_array) {
        AV *a = reinterpret_cast<AV *>(SvRV(sv));
        const SSize_t n = av_top_index(a) + 1;
        SV *out = newSV(sizeof(double) * static_cast<std::size_t>(n ? n : 1));
        SvPOK_only(out);
        double *d = reinterpret_cast<double *>(SvPVX(out));
        for (SSize_t i = 0; i < n; ++i) {
            SV **e = av_fetch(a, i, 0);
            d[i] = e ? SvNV(*e) : 0.0;
        }
        SvCUR_set(out, sizeof(double) * static_cast<std::size_t>(n));
        return out;
    }
    if (SvROK(sv)) croak("Response::Correct: samples must be packed doubles or an array reference");
    STRLEN len = 0;
    const char *p = SvPVbyte(sv, len);
    if (len % sizeof(double) != 0)
        croak("Response::Correct: packed samples of %lu bytes, not a whole number of doubles",
              static_cast<unsigned long>(len));
    SV *out = newSVpvn(p, len);
    return out;
}

// _grid(NAME, N, DT, PER): packed (re, im) doubles of the N / 2 + 1 bins.
void xs_grid(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 4) croak_xs_usage(cv, "name, n, dt, per");
    const char *name = name_arg(aTHX_ ST(0), kGrid);
    const IV n = SvIV(ST(1));
    if (n <= 0 || n > (IV(1) << 34)) croak("Response::Correct: a transform length of %" IVdf " samples", n);
    const double dt = SvNV(ST(2));
    const char *per_name = SvPV_nolen(ST(3));
    const int per = kind_code(per_name);
    if (per < 0) croak("Response::Correct: no quantity '%s'", per_name);
    const std::size_t bytes = 2 * sizeof(double) * (static_cast<std::size_t>(n) / 2 + 1);
    SV *out = sv_2mortal(newSV(bytes));
    SvPOK_only(out);
    if (response_fft_grid(name, static_cast<std::size_t>(n), dt, per, reinterpret_cast<double *>(SvPVX(out))) < 0)
        croak("%s\n", elogmsgs());
    SvCUR_set(out, bytes);
    ST(0) = out;
    XSRETURN(1);
}

// _correct(NAME, SAMPLES, DT, \%OPTIONS): the corrected samples, packed
// for packed samples, an array reference for an array reference.
void xs_correct(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 4) croak_xs_usage(cv, "name, samples, dt, options");
    const char *name = name_arg(aTHX_ ST(0), kCorrect);
    ResponseCorrection c;
    correction_of(aTHX_ options_arg(aTHX_ ST(3)), &c);
    const double dt = SvNV(ST(2));
    bool from_array = false;
    SV *data = sv_2mortal(packed_copy(aTHX_ ST(1), from_array));
    const std::size_t n = SvCUR(data) / sizeof(double);
    double *x = reinterpret_cast<double *>(SvPVX(data));
    if (response_correct(name, x, n, dt, &c) < 0) croak("%s\n", elogmsgs());
    if (!from_array) {
        ST(0) = data;
        XSRETURN(1);
    }
    AV *a = newAV();
    sv_2mortal(reinterpret_cast<SV *>(a));
    av_extend(a, static_cast<SSize_t>(n));
    for (std::size_t i = 0; i < n; ++i) av_store(a, static_cast<SSize_t>(i), newSVnv(x[i]));
    ST(0) = sv_2mortal(newRV_inc(reinterpret_cast<SV *>(a)));
    XSRETURN(1);
}

// The progress line on standard error: "corrected K of N segments".
void progress_line(void *, int done, int total) {
    std::fprintf(stderr, "\rrespeval: corrected %d of %d segment%s", done, total, total == 1 ? "" : "s");
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// _remove(DATA, OUTPUT, FORMAT, \%OPTIONS, PROGRESS, RESPONSE, ...): 1.
void xs_remove(pTHX_ CV *cv) {
    dXSARGS;
    if (items < 6) croak_xs_usage(cv, "data, output, format, options, progress, response, ...");
    const char *data = name_arg(aTHX_ ST(0), kRemove);
    const char *output = name_arg(aTHX_ ST(1), kRemove);
    const char *format = SvPV_nolen(ST(2));
    const int fmt = std::strcmp(format, "mseed") == 0 || std::strcmp(format, "float64") == 0 ? RESPONSE_OUTPUT_MSEED64
                    : std::strcmp(format, "float32") == 0                                   ? RESPONSE_OUTPUT_MSEED32
                    : std::strcmp(format, "sac") == 0                                       ? RESPONSE_OUTPUT_SAC
                                                                                            : -1;
    if (fmt < 0) croak("Response::Correct: no output format '%s' (float64, float32 or sac)", format);
    ResponseCorrection c;
    correction_of(aTHX_ options_arg(aTHX_ ST(3)), &c);
    const bool progress = SvTRUE(ST(4));
    const int n = static_cast<int>(items - 5);
    SV *space = sv_2mortal(newSV(sizeof(const char *) * static_cast<std::size_t>(n)));
    const char **names = reinterpret_cast<const char **>(SvPVX(space));
    for (int i = 0; i < n; ++i) names[i] = name_arg(aTHX_ ST(5 + i), kRemove);
    if (response_remove_response(data, names, n, &c, output, fmt, progress ? progress_line : nullptr, nullptr) < 0)
        croak("%s\n", elogmsgs());
    ST(0) = sv_2mortal(newSViv(1));
    XSRETURN(1);
}

// read_miniseed(PATH): one hash per segment: network, station, location,
// channel, code, start, rate, samples (packed doubles).
void xs_read_miniseed(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "path");
    const char *path = name_arg(aTHX_ ST(0), "response_read_miniseed: nothing read from ");
    ResponseTraces *t = nullptr;
    if (response_read_miniseed(path, &t) < 0) croak("%s\n", elogmsgs());
    SP = MARK;
    EXTEND(SP, t->ntraces);
    for (int i = 0; i < t->ntraces; ++i) {
        const ResponseTrace &r = t->traces[i];
        HV *h = newHV();
        auto put = [&](const char *key, SV *v) { (void)hv_store(h, key, static_cast<I32>(std::strlen(key)), v, 0); };
        put("network", newSVpv(r.network, 0));
        put("station", newSVpv(r.station, 0));
        put("location", newSVpv(r.location, 0));
        put("channel", newSVpv(r.channel, 0));
        put("code", newSVpv(r.code, 0));
        put("start", newSVnv(r.start));
        put("rate", newSVnv(r.rate));
        put("samples", newSVpvn(reinterpret_cast<const char *>(r.samples), sizeof(double) * r.nsamples));
        PUSHs(sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(h))));
    }
    const int n = t->ntraces;
    response_traces_free(t);
    XSRETURN(n);
}

// _fft_length(N): the padded length of a correction of N samples.
void xs_fft_length(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "n");
    const IV n = SvIV(ST(0));
    if (n < 0) croak("Response::Correct: a negative number of samples");
    ST(0) = sv_2mortal(newSVuv(response_fft_length(static_cast<std::size_t>(n))));
    XSRETURN(1);
}

constexpr XsRow kCorrectSubs[] = {
    {"Response::Correct::_grid", xs_grid},
    {"Response::Correct::_correct", xs_correct},
    {"Response::Correct::_remove", xs_remove},
    {"Response::Correct::fft_length", xs_fft_length},
    {"Response::Correct::read_miniseed", xs_read_miniseed},
};

} // namespace

std::span<const XsRow> correct_subs() { return kCorrectSubs; }
