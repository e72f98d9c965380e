// build.cpp - turn a Channel into the records of response.h.
//
// A response's records, arrays and texts share one arena.  The arena is
// kept in a process-wide registry, so a loaded response stays valid (and
// reachable, for leak checkers) until the process ends.
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "model.hpp"

namespace resp {

// ---------------------------------------------------------------- arena

Arena::Arena(std::size_t first_block) : next_(first_block < 4096 ? 4096 : first_block) {}

// Hands out the next bytes of the current block, moved up to the alignment: at an address ending a
// multiple of 8 by 5, align 8 gives a pad of 3. When pad and bytes no longer fit, a new block is
// started and the rest of the old one is abandoned, but blocks_ keeps it alive, so earlier
// pointers stay valid. The bytes are zero because each block starts zeroed and no part of it is
// handed out twice.
void *Arena::raw(std::size_t bytes, std::size_t align) {
    std::size_t pad = reinterpret_cast<std::uintptr_t>(cur_) % align;
    pad = pad ? align - pad : 0;
    if (!cur_ || pad + bytes > left_) {
        // The extra align bytes leave room for the largest pad, align - 1, so the request fits the
        // new block wherever that block starts.
        std::size_t size = bytes + align > next_ ? bytes + align : next_;
        auto block = std::make_unique<std::byte[]>(size);  // zeroed
        cur_ = block.get();
        left_ = size;
        blocks_.push_back(std::move(block));
        next_ = size;  // a second block is the exception: keep its size
        pad = reinterpret_cast<std::uintptr_t>(cur_) % align;
        pad = pad ? align - pad : 0;
    }
    void *p = cur_ + pad;
    cur_ += pad + bytes;
    left_ -= pad + bytes;
    return p;
}

// An empty text still takes one byte and yields "", never null. Align 1 means that texts need no
// padding.
char *Arena::str(std::string_view s) {
    char *p = static_cast<char *>(raw(s.size() + 1, 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// ---------------------------------------------------------------- registry

namespace {

// Guards both the pointer below and the vector behind it, including its creation on first use.
std::mutex g_registry_mutex;
std::vector<std::unique_ptr<Built>> *g_registry = nullptr;  // never destroyed

// Takes ownership for good. The vector may move its unique_ptrs as it grows, but the Built objects
// stay where they are, so pointers into them hold.
void keep(std::unique_ptr<Built> l) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (!g_registry) g_registry = new std::vector<std::unique_ptr<Built>>;
    g_registry->push_back(std::move(l));
}

// The 16 spare bytes allow for the alignment gap before an array.
template <class T> std::size_t bytes_of(const std::vector<T> &v) { return v.size() * sizeof(T) + 16; }

// Only sizes the arena's first block: a low guess costs another block and a high one some memory,
// while the records come out the same. Arrays added to the stage records should be counted here
// too.
std::size_t estimate(const Channel &c, const std::string &name, const std::string &path) {
    std::size_t n = sizeof(Response) + name.size() + path.size() + c.insname.size() + 64;
    for (const auto &s : c.stages) {
        n += sizeof(Response_group) + sizeof(Arr) + sizeof(Fap2) + 64;
        n += s.input_units.size() + s.output_units.size() + 2;
        n += bytes_of(s.poles) * 2 + bytes_of(s.zeros) * 2;
        n += (bytes_of(s.num) + bytes_of(s.den)) * 3;  // values, errors, prepared copy
        n += bytes_of(s.freqs) * 12;                   // columns and spline data
        n += bytes_of(s.coefficients);
        n += 256;                                      // evaluation data
    }
    return n;
}

// The records hold their counts as int, so a size is checked here before it is narrowed.
int checked_count(std::size_t n, const char *what, const Stage &s) {
    if (n > static_cast<std::size_t>(INT_MAX))
        fail("stage " + std::to_string(s.sequence) + ": too many " + what);
    return static_cast<int>(n);
}

// Copy values, or zeros when the reader left the error array empty.
template <class T> T *copy(Arena &a, const std::vector<T> &v, std::size_t n) {
    T *p = a.alloc<T>(n);
    // Any other size than n, not just an empty vector, leaves the whole array as allocated: 2
    // errors for 3 values give no errors at all, not two. Testing n first keeps memcpy away from
    // the null data an empty vector may have.
    if (n && v.size() == n) std::memcpy(p, v.data(), n * sizeof(T));
    return p;
}

// Follows the size rule of copy, but goes member by member since Cplx and Complex_t are separate
// types.
Complex_t *copy_complex(Arena &a, const std::vector<Cplx> &v, std::size_t n) {
    Complex_t *p = a.alloc<Complex_t>(n);
    if (v.size() == n)
        for (std::size_t i = 0; i < n; ++i) p[i] = Complex_t{v[i].re, v[i].im};
    return p;
}

// Serves both Paz and Iir, which name these members alike. The error arrays are sized by the poles
// and zeros, so one count is valid for values and errors.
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

// The result has lost its type: a reader must pick the cast from the group's id, which build_owned
// sets from the same kind.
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
        r->num_coefs = copy(a, s.num, s.num.size());
        r->num_coef_errors = copy(a, s.num_errors, s.num.size());
        r->den_coefs = copy(a, s.den, s.den.size());
        r->den_coef_errors = copy(a, s.den_errors, s.den.size());
        return r;
    }
    case Kind::FAP: {
        auto *r = a.alloc<Fap>(1);
        // The frequencies set the row count, and a column of another length becomes zeros.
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
        // The stage's amp_errors, the only error column of a Fap, are the high side here;
        // phase_errors likewise.
        r->amp_errors_high = copy(a, s.amp_errors, n);
        r->amp_errors_low = copy(a, s.amp_errors_low, n);
        r->phases = copy(a, s.phases, n);
        r->phase_errors_high = copy(a, s.phase_errors, n);
        r->phase_errors_low = copy(a, s.phase_errors_low, n);
        return r;
    }
    // No record of its own: the coefficients travel in the stage's Arr, and pvt stays null.
    case Kind::POLYNOMIAL:
        return nullptr;
    }
    return nullptr;
}

// cap counts the terminator: a 10-byte field takes 9 characters, and a text of 10 is refused
// rather than cut.
void copy_text(char *dst, std::size_t cap, const std::string &src, const char *what, const Stage &s) {
    if (src.size() >= cap)
        fail("stage " + std::to_string(s.sequence) + ": " + what + " longer than " +
             std::to_string(cap - 1) + " bytes");
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
}

} // namespace

// Everything the Response points to lies in the arena of the returned Built, so it lives exactly
// as long as that object. If an exception leaves this function, the unique_ptr frees the partly
// built records.
std::unique_ptr<Built> build_owned(const Channel &c, const std::string &name, const std::string &path) {
    auto loaded = std::make_unique<Built>(estimate(c, name, path));
    Arena &a = loaded->arena;
    auto *r = a.alloc<Response>(1);
    const std::size_t n = c.stages.size();
    if (n > static_cast<std::size_t>(INT_MAX)) fail("too many stages");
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
        // The position in the channel, from 0, whereas sequence is the number the stage itself
        // carries.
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
        p->gain_rule = static_cast<int>(s.gain_rule);
        p->eval_gain = s.eval_gain;
        p->eval_gain_frequency = s.eval_gain_frequency;
        p->ncoefficients = checked_count(s.coefficients.size(), "coefficients", s);
        p->coefficients = copy(a, s.coefficients, s.coefficients.size());
        p->prep = nullptr;
        g.parameters = p;
        // Runs after the group and its Arr are filled, as it is given both, along with the arena
        // for what it allocates.
        eval_prepare(g, *p, a);
    }
    // Needs the whole response, so it waits until each group has been prepared.
    eval_prepare_response(*r, a);
    loaded->response = r;
    return loaded;
}

Response *build_response(const Channel &c, const std::string &name, const std::string &path) {
    std::unique_ptr<Built> b = build_owned(c, name, path);
    // Must be read before the move, which leaves b null. The plain pointer stays good because the
    // registry now owns the Built.
    Response *r = b->response;
    keep(std::move(b));
    return r;
}

} // namespace resp
