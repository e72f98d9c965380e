// Response.cpp - Perl binding of the response library.
//
// Every record of the library reaches Perl as a blessed reference to a scalar
// holding the record's address (a handle); nothing is ever freed, since the
// library keeps every loaded response until the process ends.  Each shape of
// sub is written once below, as a template over the record type and its
// members; the table at the end binds every Perl sub to one instantiation,
// in registration order.
//
// croak() is a longjmp: no object with a destructor is ever alive in a frame
// that can croak, and no C++ exception can arise here (nothing below throws;
// the library's entry points catch everything themselves).
#include "response_perl.hpp"

// ------------------------------------------------------------ error text

// The error log's text fetched at this thread's latest library failure.
// Under ithreads every interpreter runs on a thread of its own, so one text
// per thread keeps interpreters from ever seeing (or freeing) each other's.
namespace {
thread_local char *log_text = nullptr;
}

const char *elogmsgs() {
    std::free(log_text);
    log_text = elog_string(0);
    elog_clear();
    return log_text ? log_text : "";  // null only when memory ran out
}

// ------------------------------------------------------------ file names

const char *file_name(pTHX_ SV *sv, const char *closing, const char **shown) {
    STRLEN len = 0;
    const char *const s = SvPV_const(sv, len);
    if (!std::memchr(s, '\0', len)) return s;
    // Every text is a mortal scalar: nothing is left behind by the croak
    // that follows.
    SV *const name = sv_2mortal(newSVpvs(""));
    for (STRLEN i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) sv_catpvf(name, "\\x%02x", static_cast<unsigned>(c));
        else if (c == '\\') sv_catpvs(name, "\\\\");
        else sv_catpvn(name, s + i, 1);
    }
    *shown = SvPVX(name);
    SV *const line = sv_2mortal(newSVpvf("%s: file name contains a NUL byte", *shown));
    (void)response_elog_add(RESPONSE_E_OPEN, SvPVX(line));
    sv_setpvf(line, "%s'%s'", closing, *shown);
    (void)response_elog_add(RESPONSE_E_OPEN, SvPVX(line));
    return nullptr;
}



#ifndef XS_VERSION
#define XS_VERSION "5.3"
#endif

namespace {

// ------------------------------------------------------------ classes

// The Perl class of each record type.
template <class T> struct Class;
template <> struct Class<Response> { static constexpr char name[] = "ResponsePtr"; };
template <> struct Class<Response_group> { static constexpr char name[] = "Response_groupPtr"; };
template <> struct Class<Paz> { static constexpr char name[] = "PazPtr"; };
template <> struct Class<Iir> { static constexpr char name[] = "IirPtr"; };
template <> struct Class<Fir> { static constexpr char name[] = "FirPtr"; };
template <> struct Class<Fap> { static constexpr char name[] = "FapPtr"; };
template <> struct Class<Fap2> { static constexpr char name[] = "Fap2Ptr"; };

// The full name of a sub, "Class::method", from the row its CV holds.
const char *full_name(CV *cv) { return static_cast<const XsRow *>(CvXSUBANY(cv).any_ptr)->name; }

// ------------------------------------------------------------ checks

[[noreturn]] __attribute__((noinline, cold)) void type_error(pTHX_ CV *cv, const char *cls) {
    croak("%s: %s is not of type %s", full_name(cv), "object", cls);
}

// The record address carried by a handle.  Any other integer value held by
// the referent is taken as it is, as for every handle the module makes.
inline void *address(pTHX_ SV *ref) { return INT2PTR(void *, SvIV(ref)); }

// The object check: `sv` must be a reference blessed into T's class or into
// a package derived from it.  The exact class is tested first, by stash
// name, which spares most calls the walk of sv_derived_from.
template <class T> T *object(pTHX_ CV *cv, SV *sv) {
    constexpr const char *cls = Class<T>::name;
    constexpr STRLEN len = sizeof Class<T>::name - 1;
    if (SvROK(sv)) {
        SV *const ref = SvRV(sv);
        if (SvOBJECT(ref)) {
            HV *const stash = SvSTASH(ref);
            const char *const name = HvNAME_get(stash);
            if (name && HvNAMELEN_get(stash) == static_cast<I32>(len) && std::memcmp(name, cls, len) == 0)
                return static_cast<T *>(address(aTHX_ ref));
        }
        if (sv_derived_from(sv, cls)) return static_cast<T *>(address(aTHX_ ref));
    }
    type_error(aTHX_ cv, cls);
}

// Argument-count and object checks of a one-argument method; the argument
// is read only once the count is known to be right.
template <class T> T *self(pTHX_ CV *cv, I32 items, SV **args) {
    if (items != 1) croak_xs_usage(cv, "object");
    return object<T>(aTHX_ cv, args[0]);
}

// ------------------------------------------------------------ results

// Push one value, growing the stack by one slot when it is full.
inline void push(pTHX_ SV **&sp, SV *value) {
    EXTEND(sp, 1);
    *++sp = value;
}
inline SV *value(pTHX_ int v) { return sv_2mortal(newSViv(v)); }
inline SV *value(pTHX_ double v) { return sv_2mortal(newSVnv(v)); }
inline SV *text(pTHX_ const char *s, std::size_t n) { return sv_2mortal(newSVpvn(s, n)); }

// A new handle of class `cls` on `record`; undef for a null address.
inline SV *handle(pTHX_ const char *cls, void *record) {
    SV *const sv = sv_newmortal();
    sv_setref_pv(sv, cls, record);
    return sv;
}

// ------------------------------------------------------------ shapes

// DESTROY: any reference passes; nothing is freed.
template <class T> void xs_destroy(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "object");
    SV *const sv = ST(0);
    if (!SvROK(sv)) croak("%s: %s is not a reference", full_name(cv), "object");
    (void)address(aTHX_ SvRV(sv));
    XSRETURN_EMPTY;
}

// One int (IV) or double (NV) field.
template <class T, auto Field> void xs_scalar(pTHX_ CV *cv) {
    dXSARGS;
    const T *const rec = self<T>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    push(aTHX_ SP, value(aTHX_ rec->*Field));
    PUTBACK;
}

// Two double fields, in order (the normalization and its frequency).
template <class T, double T::*First, double T::*Second> void xs_pair(pTHX_ CV *cv) {
    dXSARGS;
    const T *const rec = self<T>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    push(aTHX_ SP, value(aTHX_ rec->*First));
    push(aTHX_ SP, value(aTHX_ rec->*Second));
    PUTBACK;
}

// A counted array of doubles, as a flat list.
template <class T, int T::*Count, double *T::*Array> void xs_list(pTHX_ CV *cv) {
    dXSARGS;
    const T *const rec = self<T>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    for (int i = 0; i < rec->*Count; ++i) push(aTHX_ SP, value(aTHX_(rec->*Array)[i]));
    PUTBACK;
}

// A counted array of Complex_t, as a flat list: real, imag of each entry.
template <class T, int T::*Count, Complex_t *T::*Array> void xs_complex_list(pTHX_ CV *cv) {
    dXSARGS;
    const T *const rec = self<T>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    for (int i = 0; i < rec->*Count; ++i) {
        push(aTHX_ SP, value(aTHX_(rec->*Array)[i].real));
        push(aTHX_ SP, value(aTHX_(rec->*Array)[i].imag));
    }
    PUTBACK;
}

// A fixed text field: its bytes up to the first NUL; nothing when empty.
template <class T, auto Field> void xs_text(pTHX_ CV *cv) {
    dXSARGS;
    const T *const rec = self<T>(aTHX_ cv, items, &ST(0));
    const char *const s = rec->*Field;
    SP = MARK;
    if (s[0] != '\0') push(aTHX_ SP, text(aTHX_ s, strnlen(s, sizeof(rec->*Field))));
    PUTBACK;
}

// ------------------------------------------------------------ special subs

void xs_get_response_from_file(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "filename");
    const char *shown = nullptr;
    const char *const name = file_name(aTHX_ ST(0), "no response loaded from ", &shown);
    Response *response = nullptr;
    if (!name || get_response(name, &response) < 0)
        croak_nocontext("%s\nget_response_from_file: get_response(%s) error.\n", elogmsgs(), name ? name : shown);
    SP = MARK;
    push(aTHX_ SP, handle(aTHX_ Class<Response>::name, response));
    PUTBACK;
}

void xs_filename(pTHX_ CV *cv) {
    dXSARGS;
    const Response *const r = self<Response>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    if (r->filename) push(aTHX_ SP, text(aTHX_ r->filename, std::strlen(r->filename)));
    PUTBACK;
}

void xs_groups(pTHX_ CV *cv) {
    dXSARGS;
    Response *const r = self<Response>(aTHX_ cv, items, &ST(0));
    SP = MARK;
    for (int i = 0; i < r->ngroups; ++i) push(aTHX_ SP, handle(aTHX_ Class<Response_group>::name, &r->groups[i]));
    PUTBACK;
}

void xs_id(pTHX_ CV *cv) {
    static constexpr struct {
        const char *tag;
        std::size_t len;
    } tags[] = {{"PAZ", 3}, {"FAP", 3}, {"FIR", 3}, {"IIR", 3}, {"FAP2", 4}, {"UNKNOWN", 7}};
    dXSARGS;
    const Response_group *const g = self<Response_group>(aTHX_ cv, items, &ST(0));
    const int code = g->id;
    const auto &t = tags[code >= 0 && code <= 4 ? code : 5];
    SP = MARK;
    push(aTHX_ SP, text(aTHX_ t.tag, t.len));
    PUTBACK;
}

void xs_params(pTHX_ CV *cv) {
    static constexpr const char *classes[] = {Class<Paz>::name, Class<Fap>::name, Class<Fir>::name,
                                              Class<Iir>::name, Class<Fap2>::name};
    dXSARGS;
    const Response_group *const g = self<Response_group>(aTHX_ cv, items, &ST(0));
    const int code = g->id;
    SP = MARK;
    if (code >= 0 && code <= 4) push(aTHX_ SP, handle(aTHX_ classes[code], g->pvt));
    PUTBACK;
}

// Squared magnitude, each square rounded before the sum (the build turns
// contraction into fused multiply-add off).
inline double norm2(const Complex_t &c) {
    const double rr = c.real * c.real;
    const double ii = c.imag * c.imag;
    return rr + ii;
}

// Exchange ordering, ascending by squared magnitude, then by imaginary part;
// error entries move with their values.  Any comparison with a NaN key is
// false, so an entry holding a NaN stays where it is.
void order(Complex_t *values, Complex_t *errors, int n) {
    if (n <= 1) return;
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double kj = norm2(values[j]), ki = norm2(values[i]);
            if (kj < ki || (kj == ki && values[j].imag < values[i].imag)) {
                const Complex_t v = values[i];
                values[i] = values[j];
                values[j] = v;
                const Complex_t e = errors[i];
                errors[i] = errors[j];
                errors[j] = e;
            }
        }
    }
}

void xs_sort(pTHX_ CV *cv) {
    dXSARGS;
    Paz *const p = self<Paz>(aTHX_ cv, items, &ST(0));
    order(p->poles, p->pole_errors, p->npoles);
    order(p->zeros, p->zero_errors, p->nzeros);
    XSRETURN_EMPTY;
}

// The library call and failure message of each evaluable record.
template <class T> struct Eval;
template <> struct Eval<Response> {
    static int call(double w, Response *r, double *re, double *im) { return eval_response(w, r, re, im); }
    static constexpr char failure[] = "%s\nresponse_eval: eval_response() error.\n";
};
template <> struct Eval<Response_group> {
    static int call(double w, Response_group *g, double *re, double *im) {
        return eval_response_group(w, g, re, im);
    }
    static constexpr char failure[] = "%s\nresponse_group_eval: eval_response_group() error.\n";
};

// The angular frequency the library gets for a frequency in hertz.
inline double omega_of(double frequency) { return (frequency * 2.0) * 3.141592653589793; }

// Amplitude and phase (degrees) at a frequency in hertz.  The frequency is
// read before the object is checked.  The two results take the slots of the
// two arguments; the phase is the call's target scalar, as the one number a
// sub of Perl's own returns (Perl copies it wherever it is kept), so a call
// makes one new scalar, not two.
template <class T> void xs_eval(pTHX_ CV *cv) {
    dXSARGS;
    if (items != 2) croak_xs_usage(cv, "object, frequency");
    const double frequency = SvNV(ST(1));
    T *const rec = object<T>(aTHX_ cv, ST(0));
    double re = 0, im = 0;
    if (Eval<T>::call(omega_of(frequency), rec, &re, &im) < 0) croak_nocontext(Eval<T>::failure, elogmsgs());
    double amp, phase;
    polar(re, im, amp, phase);
    dXSTARG;
    TARGn(phase, 1);
    ST(0) = value(aTHX_ amp);
    ST(1) = TARG;
    XSRETURN(2);
}

// ------------------------------------------------------------ many frequencies

// The library call and failure message at many frequencies.
template <class T> struct EvalMany;
template <> struct EvalMany<Response> {
    static int call(const double *w, int n, Response *r, double *re, double *im) {
        return response_eval_n(w, n, r, re, im);
    }
    static constexpr char failure[] = "%s\nResponse::Inventory::evaluate_response: eval_response_n() error.\n";
    static constexpr char name[] = "response_eval_n";
};
template <> struct EvalMany<Response_group> {
    static int call(const double *w, int n, Response_group *g, double *re, double *im) {
        return response_eval_group_n(w, n, g, re, im);
    }
    static constexpr char failure[] = "%s\nResponse::Inventory::evaluate_group: eval_response_group_n() error.\n";
    static constexpr char name[] = "response_eval_group_n";
};

// Element i of an array as a number, as SvNV takes a scalar (undef for a
// missing one).  A plain array is read in place; a tied one, or one that a
// magical element's fetch has shortened, through av_fetch.
inline double number_at(pTHX_ AV *av, SSize_t i) {
    SV **const e = !SvMAGICAL(av) && i <= AvFILLp(av) ? AvARRAY(av) + i : av_fetch(av, i, 0);
    return e && *e ? SvNV(*e) : SvNV(&PL_sv_undef);
}

// A new array of n numbers, as a mortal reference.
SV *numbers(pTHX_ const double *v, SSize_t n) {
    AV *const av = newAV();
    if (n > 0) {
        av_extend(av, n - 1);
        SV **const slot = AvARRAY(av);
        for (SSize_t i = 0; i < n; ++i) slot[i] = newSVnv(v[i]);
        AvFILLp(av) = n - 1;
    }
    return sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(av)));
}

// A stage number argument: a whole number within an int.
int stage_number(pTHX_ CV *cv, SV *sv, const char *what) {
    const NV v = SvNV(sv);
    if (!(v >= INT_MIN && v <= INT_MAX && v == static_cast<NV>(static_cast<int>(v))))
        croak("%s: %s is not a stage number", full_name(cv), what);
    return static_cast<int>(v);
}

// Amplitudes and phases (degrees) at every frequency (hertz) of an array,
// as two array references, each value what eval gives at that frequency;
// with Complex the real and imaginary parts; with Range of the stages FROM
// to TO of a response (response_eval_stages_n), whose two numbers come
// before the frequencies.  Every buffer is a mortal scalar, so a croak
// leaves nothing behind.
template <class T, bool Complex = false, bool Range = false> void xs_eval_many(pTHX_ CV *cv) {
    dXSARGS;
    if (items != (Range ? 4 : 2)) croak_xs_usage(cv, Range ? "object, from, to, frequencies" : "object, frequencies");
    T *const rec = object<T>(aTHX_ cv, ST(0));
    int from = 0, to = 0;
    if (Range) {
        from = stage_number(aTHX_ cv, ST(1), "from");
        to = stage_number(aTHX_ cv, ST(2), "to");
    }
    SV *const list = ST(Range ? 3 : 1);
    if (!SvROK(list) || SvTYPE(SvRV(list)) != SVt_PVAV)
        croak("%s: %s is not an array reference", full_name(cv), "frequencies");
    AV *const av = reinterpret_cast<AV *>(SvRV(list));
    const SSize_t n = av_top_index(av) + 1;
    if (n > INT_MAX / 4) croak("%s: more than %d frequencies", full_name(cv), INT_MAX / 4);
    const std::size_t count = static_cast<std::size_t>(n);
    double *const w = reinterpret_cast<double *>(SvPVX(sv_2mortal(newSV(sizeof(double) * (3 * count + 1)))));
    double *const re = w + n, *const im = re + n, *const amp = w, *const phase = re;
    for (SSize_t i = 0; i < n; ++i) w[i] = omega_of(number_at(aTHX_ av, i));
    if constexpr (Range) {
        if (response_eval_stages_n(w, static_cast<int>(n), rec, from, to, re, im) < 0)
            croak_nocontext("%s\n%s: response_eval_stages_n() error.\n", elogmsgs(), full_name(cv));
    } else if (EvalMany<T>::call(w, static_cast<int>(n), rec, re, im) < 0) {
        if (Complex) croak_nocontext("%s\n%s: %s() error.\n", elogmsgs(), full_name(cv), EvalMany<T>::name);
        croak_nocontext(EvalMany<T>::failure, elogmsgs());
    }
    SP = MARK;
    if (Complex) {
        push(aTHX_ SP, numbers(aTHX_ re, n));
        push(aTHX_ SP, numbers(aTHX_ im, n));
    } else {
        for (SSize_t i = 0; i < n; ++i) polar(re[i], im[i], amp[i], phase[i]);  // in place: amp over w, phase over re
        push(aTHX_ SP, numbers(aTHX_ amp, n));
        push(aTHX_ SP, numbers(aTHX_ phase, n));
    }
    PUTBACK;
}

// One number in the shortest form that reads back as the same double; one
// that is not finite as Perl prints it.  At most 24 bytes.
inline char *shortest(char *p, double v) {
    const char *const word = std::isnan(v) ? "NaN" : std::isinf(v) ? (v > 0 ? "Inf" : "-Inf") : nullptr;
    if (!word) return std::to_chars(p, p + 24, v).ptr;
    const std::size_t n = std::strlen(word);
    std::memcpy(p, word, n);
    return p + n;
}

// The rows of equally long arrays of numbers as text: row i holds element i
// of each array, separated by the separator, and a newline.
void xs_format_rows(pTHX_ CV *cv) {
    dXSARGS;
    if (items < 1) croak_xs_usage(cv, "separator, column, ...");
    STRLEN seplen;
    const char *const sep = SvPV_const(ST(0), seplen);
    const int ncols = static_cast<int>(items) - 1;
    AV **const cols = reinterpret_cast<AV **>(SvPVX(sv_2mortal(newSV(sizeof(AV *) * (ncols + 1)))));
    SSize_t nrows = 0;
    for (int c = 0; c < ncols; ++c) {
        SV *const ref = ST(c + 1);
        if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVAV)
            croak("%s: column %d is not an array reference", full_name(cv), c + 1);
        cols[c] = reinterpret_cast<AV *>(SvRV(ref));
        const SSize_t n = av_top_index(cols[c]) + 1;
        if (c > 0 && n != nrows) croak("%s: column %d has %ld rows, column 1 %ld", full_name(cv), c + 1,
                                       static_cast<long>(n), static_cast<long>(nrows));
        nrows = n;
    }
    STRLEN per_row, bytes;  // each number at most 24 bytes, then a separator; a newline
    if (__builtin_mul_overflow(static_cast<STRLEN>(ncols), 24 + seplen, &per_row) ||
        __builtin_mul_overflow(per_row + 1, static_cast<STRLEN>(nrows), &bytes) ||
        bytes >= static_cast<STRLEN>(SSize_t_MAX))
        croak("%s: the rows would not fit in memory", full_name(cv));
    SV *const out = sv_2mortal(newSV(bytes + 1));
    SvPOK_on(out);
    char *p = SvPVX(out);
    for (SSize_t i = 0; i < nrows; ++i) {
        for (int c = 0; c < ncols; ++c) {
            p = shortest(p, number_at(aTHX_ cols[c], i));
            if (c + 1 < ncols) p = static_cast<char *>(std::memcpy(p, sep, seplen)) + seplen;
        }
        *p++ = '\n';
    }
    *p = '\0';
    SvCUR_set(out, static_cast<STRLEN>(p - SvPVX(out)));
    SP = MARK;
    push(aTHX_ SP, out);
    PUTBACK;
}

// ------------------------------------------------------------ the table

// Every sub of the module, in registration order.
constexpr XsRow table[] = {
    {"Response::get_response_from_file", xs_get_response_from_file},

    {"PazPtr::DESTROY", xs_destroy<Paz>},
    {"PazPtr::poles", xs_complex_list<Paz, &Paz::npoles, &Paz::poles>},
    {"PazPtr::pole_errors", xs_complex_list<Paz, &Paz::npoles, &Paz::pole_errors>},
    {"PazPtr::zeros", xs_complex_list<Paz, &Paz::nzeros, &Paz::zeros>},
    {"PazPtr::zero_errors", xs_complex_list<Paz, &Paz::nzeros, &Paz::zero_errors>},
    {"PazPtr::normalization", xs_pair<Paz, &Paz::normalization, &Paz::frequency>},
    {"PazPtr::sort", xs_sort},

    {"IirPtr::DESTROY", xs_destroy<Iir>},
    {"IirPtr::poles", xs_complex_list<Iir, &Iir::npoles, &Iir::poles>},
    {"IirPtr::pole_errors", xs_complex_list<Iir, &Iir::npoles, &Iir::pole_errors>},
    {"IirPtr::zeros", xs_complex_list<Iir, &Iir::nzeros, &Iir::zeros>},
    {"IirPtr::zero_errors", xs_complex_list<Iir, &Iir::nzeros, &Iir::zero_errors>},
    {"IirPtr::normalization", xs_pair<Iir, &Iir::normalization, &Iir::frequency>},

    {"FirPtr::DESTROY", xs_destroy<Fir>},
    {"FirPtr::samplerate", xs_scalar<Fir, &Fir::srate>},
    {"FirPtr::decimation_factor", xs_scalar<Fir, &Fir::dec_factor>},
    {"FirPtr::seed_decimation_offset", xs_scalar<Fir, &Fir::seed_dec_offset>},
    {"FirPtr::midpoint", xs_scalar<Fir, &Fir::midpoint>},
    {"FirPtr::numerator_coefficients", xs_list<Fir, &Fir::nnum, &Fir::num_coefs>},
    {"FirPtr::numerator_coefficient_errors", xs_list<Fir, &Fir::nnum, &Fir::num_coef_errors>},
    {"FirPtr::denominator_coefficients", xs_list<Fir, &Fir::nden, &Fir::den_coefs>},
    {"FirPtr::denominator_coefficient_errors", xs_list<Fir, &Fir::nden, &Fir::den_coef_errors>},

    {"FapPtr::DESTROY", xs_destroy<Fap>},
    {"FapPtr::frequencies", xs_list<Fap, &Fap::ntriplets, &Fap::freqs>},
    {"FapPtr::amplitudes", xs_list<Fap, &Fap::ntriplets, &Fap::amps>},
    {"FapPtr::amplitude_errors", xs_list<Fap, &Fap::ntriplets, &Fap::amp_errors>},
    {"FapPtr::phases", xs_list<Fap, &Fap::ntriplets, &Fap::phases>},
    {"FapPtr::phase_errors", xs_list<Fap, &Fap::ntriplets, &Fap::phase_errors>},

    {"Fap2Ptr::DESTROY", xs_destroy<Fap2>},
    {"Fap2Ptr::frequencies", xs_list<Fap2, &Fap2::ntriplets, &Fap2::freqs>},
    {"Fap2Ptr::amplitudes", xs_list<Fap2, &Fap2::ntriplets, &Fap2::amps>},
    {"Fap2Ptr::amplitude_errors_high", xs_list<Fap2, &Fap2::ntriplets, &Fap2::amp_errors_high>},
    {"Fap2Ptr::amplitude_errors_low", xs_list<Fap2, &Fap2::ntriplets, &Fap2::amp_errors_low>},
    {"Fap2Ptr::phases", xs_list<Fap2, &Fap2::ntriplets, &Fap2::phases>},
    {"Fap2Ptr::phase_errors_high", xs_list<Fap2, &Fap2::ntriplets, &Fap2::phase_errors_high>},
    {"Fap2Ptr::phase_errors_low", xs_list<Fap2, &Fap2::ntriplets, &Fap2::phase_errors_low>},

    {"Response_groupPtr::DESTROY", xs_destroy<Response_group>},
    {"Response_groupPtr::sequence", xs_scalar<Response_group, &Response_group::sequence>},
    {"Response_groupPtr::id", xs_id},
    {"Response_groupPtr::description", xs_text<Response_group, &Response_group::description>},
    {"Response_groupPtr::author", xs_text<Response_group, &Response_group::author>},
    {"Response_groupPtr::apply", xs_scalar<Response_group, &Response_group::apply>},
    {"Response_groupPtr::params", xs_params},
    {"Response_groupPtr::eval", xs_eval<Response_group>},

    {"ResponsePtr::DESTROY", xs_destroy<Response>},
    {"ResponsePtr::filename", xs_filename},
    {"ResponsePtr::groups", xs_groups},
    {"ResponsePtr::eval", xs_eval<Response>},
};
static_assert(std::size(table) == 49);

// The functions of Response::Inventory.
constexpr XsRow inventory[] = {
    {"Response::Inventory::evaluate_response", xs_eval_many<Response>},
    {"Response::Inventory::evaluate_group", xs_eval_many<Response_group>},
    {"Response::Inventory::evaluate_stages", xs_eval_many<Response, false, true>},
    {"Response::Inventory::complex_response", xs_eval_many<Response, true>},
    {"Response::Inventory::complex_group", xs_eval_many<Response_group, true>},
    {"Response::Inventory::complex_stages", xs_eval_many<Response, true, true>},
    {"Response::Inventory::format_rows", xs_format_rows},
};

} // namespace

void install_subs(pTHX_ std::span<const XsRow> rows, const char *file) {
    for (const XsRow &row : rows) {
        CV *const sub = newXS(row.name, row.fn, file);
        CvXSUBANY(sub).any_ptr = const_cast<XsRow *>(&row);
    }
}

// ------------------------------------------------------------ bootstrap

// Checks the interpreter's API version against that of the headers this
// module was built with, and XS_VERSION against the version the Perl side
// declares (or passes); registers every sub of the table without prototype;
// registers the subs of Response::Inventory; runs queued UNITCHECK blocks
// and returns true.
extern "C" __attribute__((visibility("default"))) void boot_Response(pTHX_ CV *cv);

extern "C" void boot_Response(pTHX_ CV *cv) {
    PERL_UNUSED_ARG(cv);
    dXSBOOTARGSXSAPIVERCHK;
    PERL_UNUSED_VAR(mark);
    PERL_UNUSED_VAR(sp);
    PERL_UNUSED_VAR(items);
    install_subs(aTHX_ table, "Response.cpp");
    install_subs(aTHX_ inventory, "Response.cpp");
    install_subs(aTHX_ inventory_subs(), "inventory.cpp");
    install_subs(aTHX_ correct_subs(), "correct.cpp");
    Perl_xs_boot_epilog(aTHX_ ax);
}
