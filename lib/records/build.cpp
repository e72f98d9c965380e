// build.cpp - turn a Channel into the records of response.h.
//
// A response's records, arrays and texts share one arena.  The arena is
// kept in a process-wide registry, so a loaded response stays valid (and
// reachable, for leak checkers) until the process ends.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

// A new last block for at least bytes: the first of first_ bytes, a later
// one (a size that was not foreseen) of what is asked, 1 KiB at least.
void Arena::grow(std::size_t bytes) {
    std::size_t size = count_ == 0 && first_ >= bytes ? first_ : std::max<std::size_t>(bytes, 1024);
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) throw std::bad_alloc();
    // calloc: zeroed (a large block gets fresh zero pages); the header keeps
    // the data at malloc's alignment.
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);
    auto *b = static_cast<Block *>(std::calloc(1, sizeof(Block) + size));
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

// ---------------------------------------------------------------- registry

namespace {

std::mutex g_registry_mutex;
std::vector<std::unique_ptr<Built>> *g_registry = nullptr;  // never destroyed

void keep(std::unique_ptr<Built> l) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (!g_registry) g_registry = new std::vector<std::unique_ptr<Built>>;
    g_registry->push_back(std::move(l));
}

int clamped(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// An FIR's coefficient arrays as long as evaluation reads them in place
// (where it does not fold the taps), else their own lengths.
bool in_place(const Stage &s) {
    return !fir_folds(s.num.data(), clamped(s.num.size()), clamped(s.den.size()), s.midpoint);
}
std::size_t num_capacity(const Stage &s) {
    return in_place(s) ? std::max(s.num.size(), fir_span(clamped(s.num.size()))) : s.num.size();
}
std::size_t den_capacity(const Stage &s) {
    return in_place(s) && !s.den.empty() ? std::max(s.den.size(), fir_span(clamped(s.den.size()))) : s.den.size();
}

// The bytes build_owned asks of the arena for the records of c, exactly
// (the arena leaves no padding: every record is a multiple of its
// alignment, and texts come from the back).
std::size_t record_bytes(const Channel &c, const std::string &name, const std::string &path) {
    std::size_t n = sizeof(Response) + c.stages.size() * sizeof(Response_group);
    n += name.size() + path.size() + c.insname.size() + 3;
    for (const Stage &s : c.stages) {
        const std::size_t np = s.poles.size(), nz = s.zeros.size(), rows = s.freqs.size();
        n += sizeof(Arr) + s.input_units.size() + s.output_units.size() + 2 + s.coefficients.size() * sizeof(double);
        switch (s.kind) {
        case Kind::PAZ: n += sizeof(Paz) + 2 * (np + nz) * sizeof(Complex_t); break;
        case Kind::IIR: n += sizeof(Iir) + 2 * (np + nz) * sizeof(Complex_t); break;
        case Kind::FIR:
            n += sizeof(Fir) + (num_capacity(s) + s.num.size() + den_capacity(s) + s.den.size()) * sizeof(double);
            break;
        case Kind::FAP: n += sizeof(Fap) + 5 * rows * sizeof(double); break;
        case Kind::FAP2: n += sizeof(Fap2) + 7 * rows * sizeof(double); break;
        case Kind::POLYNOMIAL: break;
        }
    }
    return n;
}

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

void *fill_params(Arena &a, const Stage &s) {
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
        r->srate = s.samplerate;
        r->dec_factor = s.dec_factor;
        r->seed_dec_offset = s.dec_offset;
        r->midpoint = s.midpoint;
        r->num_coefs = copy(a, s.num, s.num.size(), num_capacity(s));
        r->num_coef_errors = copy(a, s.num_errors, s.num.size());
        r->den_coefs = copy(a, s.den, s.den.size(), den_capacity(s));
        r->den_coef_errors = copy(a, s.den_errors, s.den.size());
        return r;
    }
    case Kind::FAP: {
        auto *r = a.alloc<Fap>(1);
        std::size_t n = s.freqs.size();
        r->ntriplets = checked_count(n, "table rows", s);
        r->freqs = copy(a, s.freqs, n);
        r->amps = copy(a, s.amps, n);
        r->amp_errors = copy(a, s.amp_errors, n);
        r->phases = copy(a, s.phases, n);
        r->phase_errors = copy(a, s.phase_errors, n);
        return r;
    }
    case Kind::FAP2: {
        auto *r = a.alloc<Fap2>(1);
        std::size_t n = s.freqs.size();
        r->ntriplets = checked_count(n, "table rows", s);
        r->freqs = copy(a, s.freqs, n);
        r->amps = copy(a, s.amps, n);
        r->amp_errors_high = copy(a, s.amp_errors, n);
        r->amp_errors_low = copy(a, s.amp_errors_low, n);
        r->phases = copy(a, s.phases, n);
        r->phase_errors_high = copy(a, s.phase_errors, n);
        r->phase_errors_low = copy(a, s.phase_errors_low, n);
        return r;
    }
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

std::unique_ptr<Built> build_owned(const Channel &c, const std::string &name, const std::string &path) {
    auto loaded = std::make_unique<Built>(record_bytes(c, name, path) + eval_bytes(c));
    Arena &a = loaded->arena;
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
        copy_text(g.description, sizeof g.description, s.description, "description", s);
        copy_text(g.author, sizeof g.author, s.author, "author", s);
        g.id = static_cast<int>(s.kind);
        g.apply = s.apply;
        g.comments = nullptr;
        g.pvt = fill_params(a, s);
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
    eval_prepare(*r, a, c);
    loaded->response = r;
    return loaded;
}

Response *build_response(const Channel &c, const std::string &name, const std::string &path) {
    std::unique_ptr<Built> b = build_owned(c, name, path);
    Response *r = b->response;
    keep(std::move(b));
    return r;
}

} // namespace resp
