// build.cpp - turn a Channel into the records of response.h, in an arena.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "records/records.hpp"

namespace resp {

// ---------------------------------------------------------------- arena

Arena::~Arena() {
    while (last_) {
        Block *next = last_->next;
        std::free(last_);
        last_ = next;
    }
}

// The measuring arena's first block: most responses fit it.
constexpr std::size_t kMeasuringBlock = 65536;

Arena::Arena(Measuring) : first_(kMeasuringBlock), measures_(true) {}

// A new last block for at least bytes: the first of first_ bytes, a later
// one (a size that was not foreseen) of what is asked, 1 KiB at least; a
// measuring arena's later blocks at least double what it holds.
void Arena::grow(std::size_t bytes) {
    std::size_t size = count_ == 0 && first_ >= bytes ? first_ : std::max<std::size_t>(bytes, 1024);
    if (measures_ && count_ > 0) size = std::max(size, reserved_);
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) throw std::bad_alloc();
    // calloc: zeroed (a large block gets fresh zero pages); the header keeps
    // the data at malloc's alignment.  A measuring arena zeroes only what it
    // hands out, most of its block being left untouched.
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);
    auto *b = static_cast<Block *>(measures_ ? std::malloc(sizeof(Block) + size) : std::calloc(1, sizeof(Block) + size));
    if (!b) throw std::bad_alloc();
    b->next = last_;
    b->size = size;
    last_ = b;
    cur_ = reinterpret_cast<std::byte *>(b + 1);
    end_ = cur_ + size;
    reserved_ += sizeof(Block) + size;
    ++count_;
}

void *Arena::raw(std::size_t bytes, std::size_t align) {
    auto pad_at = [&](const std::byte *p) {
        std::size_t pad = reinterpret_cast<std::uintptr_t>(p) % align;
        return pad ? align - pad : 0;
    };
    std::size_t pad = pad_at(cur_);
    if (!cur_ || pad > static_cast<std::size_t>(end_ - cur_) || bytes > static_cast<std::size_t>(end_ - cur_) - pad) {
        if (bytes > std::numeric_limits<std::size_t>::max() - align) throw std::bad_alloc();
        grow(bytes + (align > alignof(std::max_align_t) ? align : 0));
        pad = pad_at(cur_);
    }
    void *p = cur_ + pad;
    cur_ += pad + bytes;
    used_ += pad + bytes;
    if (measures_) std::memset(p, 0, bytes);
    return p;
}

char *Arena::str(std::string_view s) {
    const std::size_t bytes = s.size() + 1;
    if (!cur_ || bytes > static_cast<std::size_t>(end_ - cur_)) grow(bytes);
    end_ -= bytes;
    used_ += bytes;
    char *p = reinterpret_cast<char *>(end_);
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

namespace {

int checked_count(std::size_t n, const char *what, const Stage &s) {
    if (n > static_cast<std::size_t>(INT_MAX))
        fail(Code::Limit, "stage " + std::to_string(s.sequence) + ": too many " + what);
    return static_cast<int>(n);
}

// Copy values, or zeros when the reader left the error array empty; zeros
// past them up to cap.
template <class T> T *copy(Arena &a, const std::vector<T> &v, std::size_t n, std::size_t cap = 0) {
    T *p = a.alloc<T>(std::max(n, cap));
    if (n && v.size() == n) std::memcpy(p, v.data(), n * sizeof(T));
    return p;
}

// The record of a table stage (Fap, Fap2): its rows' frequencies,
// amplitudes and phases, and the errors, which the two records hold
// otherwise: each field given with the stage's list it copies.
template <class T>
T *table_record(Arena &a, const Stage &s,
                std::initializer_list<std::pair<double *T::*, const std::vector<double> *>> errors) {
    auto *r = a.alloc<T>(1);
    const std::size_t n = s.freqs.size();
    r->ntriplets = checked_count(n, "table rows", s);
    r->freqs = copy(a, s.freqs, n);
    r->amps = copy(a, s.amps, n);
    r->phases = copy(a, s.phases, n);
    for (const auto &[field, list] : errors) r->*field = copy(a, *list, n);
    return r;
}

Complex_t *copy_complex(Arena &a, const std::vector<Cplx> &v, std::size_t n) {
    Complex_t *p = a.alloc<Complex_t>(n);
    if (v.size() == n)
        for (std::size_t i = 0; i < n; ++i) p[i] = Complex_t{v[i].re, v[i].im};
    return p;
}

template <class P> void fill_pz(Arena &a, const Stage &s, P *r) {
    r->npoles = checked_count(s.poles.size(), "poles", s);
    r->nzeros = checked_count(s.zeros.size(), "zeros", s);
    r->normalization = s.normalization;
    r->frequency = s.frequency;
    r->poles = copy_complex(a, s.poles, s.poles.size());
    r->pole_errors = copy_complex(a, s.pole_errors, s.poles.size());
    r->zeros = copy_complex(a, s.zeros, s.zeros.size());
    r->zero_errors = copy_complex(a, s.zero_errors, s.zeros.size());
}

void *fill_params(Arena &a, const Stage &s, FirCapacityOf fir_capacity) {
    switch (s.kind) {
    case Kind::PAZ: {
        auto *r = a.alloc<Paz>(1);
        fill_pz(a, s, r);
        return r;
    }
    case Kind::IIR: {
        auto *r = a.alloc<Iir>(1);
        fill_pz(a, s, r);
        return r;
    }
    case Kind::FIR: {
        auto *r = a.alloc<Fir>(1);
        r->nnum = checked_count(s.num.size(), "numerator coefficients", s);
        r->nden = checked_count(s.den.size(), "denominator coefficients", s);
        const FirCapacity cap = fir_capacity(s);
        r->srate = s.samplerate;
        r->dec_factor = s.dec_factor;
        r->seed_dec_offset = s.dec_offset;
        r->midpoint = s.midpoint;
        r->num_coefs = copy(a, s.num, s.num.size(), cap.num);
        r->num_coef_errors = copy(a, s.num_errors, s.num.size());
        r->den_coefs = copy(a, s.den, s.den.size(), cap.den);
        r->den_coef_errors = copy(a, s.den_errors, s.den.size());
        return r;
    }
    case Kind::FAP:
        return table_record<Fap>(a, s, {{&Fap::amp_errors, &s.amp_errors}, {&Fap::phase_errors, &s.phase_errors}});
    case Kind::FAP2:
        return table_record<Fap2>(a, s,
                                  {{&Fap2::amp_errors_high, &s.amp_errors},
                                   {&Fap2::amp_errors_low, &s.amp_errors_low},
                                   {&Fap2::phase_errors_high, &s.phase_errors},
                                   {&Fap2::phase_errors_low, &s.phase_errors_low}});
    case Kind::POLYNOMIAL:
        return nullptr;
    }
    return nullptr;
}

void copy_text(char *dst, std::size_t cap, const std::string &src, const char *what, const Stage &s) {
    if (src.size() >= cap)
        fail(Code::Limit, "stage " + std::to_string(s.sequence) + ": " + what + " longer than " +
             std::to_string(cap - 1) + " bytes");
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
}

} // namespace

Response *build_records(Arena &a, const Channel &c, const std::string &name, const std::string &path,
                        FirCapacityOf fir_capacity) {
    auto *r = a.alloc<Response>(1);
    const std::size_t n = c.stages.size();
    if (n > static_cast<std::size_t>(INT_MAX)) fail(Code::Limit, "too many stages");
    r->ngroups = static_cast<int>(n);
    r->nmax = static_cast<int>(n);
    r->groups = a.alloc<Response_group>(n);
    r->lineno = c.lines;
    r->file = nullptr;
    r->filename = a.str(name);
    r->dfile = a.str(path);
    r->insname = a.str(c.insname);
    for (std::size_t i = 0; i < n; ++i) {
        const Stage &s = c.stages[i];
        Response_group &g = r->groups[i];
        g.srcid = static_cast<int>(i);
        g.sequence = s.sequence;
        // The record keeps the name's first 12 bytes, cut between characters.
        copy_text(g.description, sizeof g.description, utf8_prefix(s.description, sizeof g.description - 1),
                  "description", s);
        copy_text(g.author, sizeof g.author, s.author, "author", s);
        g.id = static_cast<int>(s.kind);
        g.apply = s.apply;
        g.comments = nullptr;
        g.pvt = fill_params(a, s, fir_capacity);
        Arr *p = a.alloc<Arr>(1);
        p->kind = static_cast<int>(s.kind);
        p->gain = s.gain;
        p->gain_frequency = s.gain_frequency;
        p->input_units = a.str(s.input_units);
        p->output_units = a.str(s.output_units);
        p->transfer_hz = s.transfer_hz ? 1 : 0;
        p->samplerate = s.samplerate;
        p->delay = s.delay;
        p->correction = s.correction;
        p->has_gain = s.has_gain ? 1 : 0;
        p->ncoefficients = checked_count(s.coefficients.size(), "coefficients", s);
        p->coefficients = copy(a, s.coefficients, s.coefficients.size());
        p->prep = nullptr;
        g.parameters = p;
    }
    return r;
}

} // namespace resp
