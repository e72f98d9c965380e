// fuzz_input.hpp - how a fuzz input becomes a response file and a name,
// and the calls made with it.  Shared by the fuzz targets and by the CTest
// replay of tests/data/fuzz-regressions, so that a saved input replays the
// very calls that failed on it.
//
// An input is the bytes of a file, optionally preceded by one line
// "#select SELECTOR\n": the file is then loaded as "PATH#SELECTOR" (an
// empty SELECTOR gives "PATH#").  The last 8 bytes of the input, as a
// double, are one more frequency to evaluate at.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "elog.h"
#include "inventory.h"
#include "response.h"

namespace fuzz {

inline constexpr std::string_view kSelectLine = "#select ";

struct Input {
    bool has_selector = false;
    std::string selector;   // what follows '#' in the name
    std::string_view file;  // the file's bytes
    double frequency = 0.5; // Hz
};

inline Input split_input(const std::uint8_t *data, std::size_t size) {
    Input in;
    std::string_view all(reinterpret_cast<const char *>(data), size);
    in.file = all;
    if (all.substr(0, kSelectLine.size()) == kSelectLine) {
        const std::size_t nl = all.find('\n');
        const std::size_t end = nl == std::string_view::npos ? all.size() : nl;
        in.has_selector = true;
        in.selector = std::string(all.substr(kSelectLine.size(), end - kSelectLine.size()));
        in.file = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    }
    if (size >= sizeof(double)) std::memcpy(&in.frequency, data + size - sizeof(double), sizeof(double));
    return in;
}

// The bytes as a regular file, gone when this goes out of scope: a memfd
// named by /proc/self/fd/N, or an unlinked-at-exit temporary file where
// memfd_create is refused.  Each one is a new file (a new inode), so a
// per-file cache in the loader never serves one input's bytes for another.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        fd_ = ::memfd_create("response-fuzz", MFD_CLOEXEC);
        if (fd_ >= 0) {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
        } else {
            const char *dir = std::getenv("TMPDIR");
            std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/response-fuzz-XXXXXX";
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            fd_ = ::mkstemp(buf.data());
            if (fd_ < 0) return;
            path_ = buf.data();
            unlink_ = true;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close();
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ~TempFile() { close(); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

private:
    void close() {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        if (unlink_) ::unlink(path_.c_str());
    }
    int fd_ = -1;
    bool unlink_ = false;
    std::string path_;
};

inline std::string name_of(const std::string &path, const Input &in) {
    return in.has_selector ? path + "#" + in.selector : path;
}

// Reads every value the records of r promise: each array a positive count
// governs, each text.  An array shorter than its count shows as a
// sanitizer report here.
inline void touch(const Response *r) {
    volatile double sink = 0;
    auto cplx = [&](const Complex_t *p, int n) {
        for (int i = 0; i < n; ++i) sink = sink + p[i].real + p[i].imag;
    };
    auto reals = [&](const double *p, int n) {
        for (int i = 0; i < n; ++i) sink = sink + p[i];
    };
    auto text = [&](const char *s) {
        if (s) sink = sink + static_cast<double>(std::strlen(s));
    };
    text(r->filename);
    text(r->dfile);
    text(r->insname);
    for (int g = 0; g < r->ngroups; ++g) {
        const Response_group &grp = r->groups[g];
        sink = sink + static_cast<double>(std::strlen(grp.description) + std::strlen(grp.author));
        if (!grp.pvt) continue;
        switch (grp.id) {
        case RESPONSE_PAZ:
        case RESPONSE_IIR: {  // Iir has Paz's layout
            const auto *p = static_cast<const Paz *>(grp.pvt);
            cplx(p->poles, p->npoles);
            cplx(p->pole_errors, p->npoles);
            cplx(p->zeros, p->nzeros);
            cplx(p->zero_errors, p->nzeros);
            break;
        }
        case RESPONSE_FIR: {
            const auto *p = static_cast<const Fir *>(grp.pvt);
            reals(p->num_coefs, p->nnum);
            reals(p->num_coef_errors, p->nnum);
            reals(p->den_coefs, p->nden);
            reals(p->den_coef_errors, p->nden);
            break;
        }
        case RESPONSE_FAP: {
            const auto *p = static_cast<const Fap *>(grp.pvt);
            for (const double *a : {p->freqs, p->amps, p->amp_errors, p->phases, p->phase_errors})
                reals(a, p->ntriplets);
            break;
        }
        case RESPONSE_FAP2: {
            const auto *p = static_cast<const Fap2 *>(grp.pvt);
            for (const double *a : {p->freqs, p->amps, p->amp_errors_high, p->amp_errors_low, p->phases,
                                    p->phase_errors_high, p->phase_errors_low})
                reals(a, p->ntriplets);
            break;
        }
        default: break;
        }
    }
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Evaluates r whole and group by group at 0, 1e-3, 1 and 1e3 Hz and at
// extra_hz, one frequency at a time and all in one call, then once more
// with the poles of every PAZ and IIR group reversed (as a caller may
// reorder them in place).  Returns a breach of response.h's contract (the
// calls at many frequencies give the single calls' bits, and fail exactly
// when one of them does), or "" when there is none.  A failing call is no
// breach: it describes itself in the log.
inline std::string evaluate(Response *r, double extra_hz) {
    touch(r);
    constexpr int kN = 5;
    const double hz[kN] = {0, 1e-3, 1, 1e3, extra_hz};
    double omega[kN];
    for (int k = 0; k < kN; ++k) omega[k] = 2 * std::numbers::pi * hz[k];

    auto compare = [&](const char *what, int g, auto single, auto many) -> std::string {
        double re[kN], im[kN], mre[kN], mim[kN];
        bool all_ok = true;
        for (int k = 0; k < kN; ++k) all_ok = single(omega[k], &re[k], &im[k]) == RESPONSE_OK && all_ok;
        const bool many_ok = many(omega, kN, mre, mim) == RESPONSE_OK;
        std::string where = std::string(what) + (g >= 0 ? " of group " + std::to_string(g) : std::string());
        if (many_ok != all_ok)
            return where + (many_ok ? ": the call at many frequencies succeeds where a single call fails"
                                    : ": the call at many frequencies fails where every single call succeeds");
        if (!all_ok) return "";
        for (int k = 0; k < kN; ++k)
            if (!same_bits(re[k], mre[k]) || !same_bits(im[k], mim[k])) {
                char buf[256];
                std::snprintf(buf, sizeof buf, ": at %.17g Hz one call gives %.17g%+.17gi, many give %.17g%+.17gi",
                              hz[k], re[k], im[k], mre[k], mim[k]);
                return where + buf;
            }
        return "";
    };
    auto whole = [&]() {
        return compare(
            "eval_response", -1, [&](double w, double *re, double *im) { return eval_response(w, r, re, im); },
            [&](const double *w, int n, double *re, double *im) { return response_eval_n(w, n, r, re, im); });
    };
    auto groups = [&]() -> std::string {
        for (int g = 0; g < r->ngroups; ++g) {
            Response_group *grp = &r->groups[g];
            std::string e = compare(
                "eval_response_group", g,
                [&](double w, double *re, double *im) { return eval_response_group(w, grp, re, im); },
                [&](const double *w, int n, double *re, double *im) {
                    return response_eval_group_n(w, n, grp, re, im);
                });
            if (!e.empty()) return e;
        }
        return "";
    };
    std::string e = whole();
    if (e.empty()) e = groups();
    if (!e.empty()) return e;

    for (int g = 0; g < r->ngroups; ++g) {
        Response_group &grp = r->groups[g];
        if ((grp.id != RESPONSE_PAZ && grp.id != RESPONSE_IIR) || !grp.pvt) continue;
        auto *p = static_cast<Paz *>(grp.pvt);
        for (int i = 0, j = p->npoles - 1; i < j; ++i, --j) std::swap(p->poles[i], p->poles[j]);
    }
    e = whole();
    if (e.empty()) e = groups();
    return e;
}

// A failed call must say why.
inline std::string log_breach(const char *call, const std::string &name) {
    char *s = elog_string(0);
    const bool empty = !s || !*s;
    std::free(s);
    return empty ? std::string(call) + " failed on '" + name + "' with an empty log" : std::string();
}

// Loads the input with load (get_response or response_open) and evaluates
// it; *loaded tells whether it loaded.  Returns a breach of the contract,
// or "".
inline std::string load_input(int (*load)(const char *, Response **), const char *call, const std::string &name,
                              const Input &in, Response **loaded) {
    *loaded = nullptr;
    Response *r = nullptr;
    elog_clear();
    if (load(name.c_str(), &r) != RESPONSE_OK) return log_breach(call, name);
    if (!r) return std::string(call) + " succeeded without a response";
    *loaded = r;
    return evaluate(r, in.frequency);
}

// The inventory calls on the input: describe, check and evaluation per
// unit of the name, the catalog of the file, and the same of each epoch by
// the selector the catalog gives it.  Returns a breach, or "".
inline std::string inventory_input(const std::string &path, const std::string &name) {
    volatile double sink = 0;
    auto stages = [&](const ResponseDescription *d) {
        for (int i = 0; i < d->nstages; ++i) {
            const ResponseStage &s = d->stages[i];
            sink = sink + static_cast<double>(std::strlen(s.input_units) + std::strlen(s.output_units));
            for (int k = 0; k < s.ncoefficients; ++k) sink = sink + s.coefficients[k];
        }
    };
    auto one = [&](const std::string &n) -> std::string {
        ResponseDescription *d = nullptr;
        elog_clear();
        if (response_describe(n.c_str(), &d) == RESPONSE_OK) {
            stages(d);
            response_description_free(d);
        } else if (std::string e = log_breach("response_describe", n); !e.empty()) {
            return e;
        }
        ResponseFindings *f = nullptr;
        elog_clear();
        if (response_check(n.c_str(), &f) == RESPONSE_OK) {
            for (int i = 0; i < f->nfindings; ++i)
                sink = sink + static_cast<double>(std::strlen(f->findings[i].code) + std::strlen(f->findings[i].text));
            response_findings_free(f);
        } else if (std::string e = log_breach("response_check", n); !e.empty()) {
            return e;
        }
        // Per metre of displacement, at 0 Hz too (where dividing by i omega gives 0).
        const double hz[] = {0, 0.1, 1, 10};
        double re[4], im[4];
        elog_clear();
        if (response_evaluate(n.c_str(), hz, 4, RESPONSE_UNITS_DISPLACEMENT, re, im) == RESPONSE_OK) {
            for (int i = 0; i < 4; ++i) sink = sink + re[i] + im[i];
        } else if (std::string e = log_breach("response_evaluate", n); !e.empty()) {
            return e;
        }
        return "";
    };
    if (std::string e = one(name); !e.empty()) return e;
    // The epochs of the name, and of the whole file, compared together.
    for (const std::string &n : {name, path}) {
        ResponseFindings *f = nullptr;
        elog_clear();
        if (response_check_epochs(n.c_str(), &f) == RESPONSE_OK) {
            for (int i = 0; i < f->nfindings; ++i) sink = sink + static_cast<double>(std::strlen(f->findings[i].text));
            response_findings_free(f);
        } else if (std::string e = log_breach("response_check_epochs", n); !e.empty()) {
            return e;
        }
    }

    ResponseCatalog *c = nullptr;
    // The epochs the name's selector names (patterns, windows), with their texts.
    elog_clear();
    if (response_catalog(name.c_str(), &c) == RESPONSE_OK) {
        for (int i = 0; i < c->nepochs; ++i) {
            const ResponseEpochInfo &x = c->info[i];
            for (const char *s : {x.sensor, x.datalogger, x.input_units_description, x.output_units_description})
                if (!s) return "response_catalog: epoch " + std::to_string(i) + " of '" + name + "' has a null text";
            sink = sink + x.latitude + x.azimuth;
        }
        response_catalog_free(c);
        c = nullptr;
    } else if (std::string e = log_breach("response_catalog", name); !e.empty()) {
        return e;
    }

    elog_clear();
    if (response_catalog(path.c_str(), &c) != RESPONSE_OK) return log_breach("response_catalog", path);
    std::string breach;
    for (int i = 0; i < c->nepochs && breach.empty(); ++i) {
        const ResponseEpoch &e = c->epochs[i];
        for (const char *s : {e.selector, e.network, e.station, e.location, e.channel, e.instrument, e.input_units,
                              e.output_units})
            if (!s) breach = "response_catalog: epoch " + std::to_string(i) + " has a null text";
        if (e.error) sink = sink + static_cast<double>(std::strlen(e.error));
        if (breach.empty()) breach = one(e.selector);
    }
    response_catalog_free(c);
    elog_clear();
    return breach;
}

} // namespace fuzz
