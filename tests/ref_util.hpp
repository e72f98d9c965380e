// Helpers shared by the tests that run the real data files through the
// whole library: loading through get_response, reading a channel through its
// reader (for what the records do not carry, such as the overall
// sensitivity), evaluating at a frequency, and naming stage kinds.  The
// files themselves, and the walker over every epoch of them:
// data_files.hpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"
#include "data_files.hpp"

namespace reftest {

using cplx = std::complex<double>;

// Loads name through get_response; null and the log in *why on failure.
inline Response *load(const std::string &name, std::string *why = nullptr) {
    elog_clear();
    Response *r = nullptr;
    int rc = get_response(name.c_str(), &r);
    if (why) *why = log_text();
    return rc == RESPONSE_OK ? r : nullptr;
}

inline const char *kind_name(int id) {
    switch (id) {
    case RESPONSE_PAZ: return "PAZ";
    case RESPONSE_FAP: return "FAP";
    case RESPONSE_FIR: return "FIR";
    case RESPONSE_IIR: return "IIR";
    case RESPONSE_FAP2: return "FAP2";
    case RESPONSE_POLYNOMIAL: return "POLYNOMIAL";
    }
    return "?";
}

// "PAZ FIR FIR ..." in stage order.
inline std::string kinds(const Response *r) {
    std::string s;
    for (int i = 0; i < r->ngroups; ++i) s += (i ? " " : "") + std::string(kind_name(r->groups[i].id));
    return s;
}

inline double omega_of(double f) { return (f * 2.0) * std::numbers::pi; }

// Whole response at f Hz; NaN (and the log in *why) on failure.
inline cplx eval_at(Response *r, double f, std::string *why = nullptr) {
    double re = NAN, im = NAN;
    elog_clear();
    if (eval_response(omega_of(f), r, &re, &im) != RESPONSE_OK) {
        if (why) *why = log_text();
        return cplx(NAN, NAN);
    }
    return cplx(re, im);
}

inline cplx eval_group_at(Response_group *g, double f) {
    double re = NAN, im = NAN;
    elog_clear();
    if (eval_response_group(omega_of(f), g, &re, &im) != RESPONSE_OK) return cplx(NAN, NAN);
    return cplx(re, im);
}

// Output sample rate of the chain: the last digital stage's input rate over
// its decimation factor; 0 when no stage has a rate.
inline double final_sample_rate(const Response *r) {
    double rate = 0;
    for (int i = 0; i < r->ngroups; ++i) {
        const Response_group &g = r->groups[i];
        if (g.id == RESPONSE_FIR) {
            const Fir *f = static_cast<const Fir *>(g.pvt);
            if (f->srate > 0 && f->dec_factor > 0) rate = f->srate / f->dec_factor;
        } else if (g.id == RESPONSE_IIR && g.parameters && g.parameters->samplerate > 0) {
            rate = g.parameters->samplerate;
        }
    }
    return rate;
}

// The selector "NET.STA.LOC.CHA[@TIME]" as the reader's Selector.
inline resp::Selector selector_of(const std::string &code, const std::string &when) {
    resp::Selector s;
    if (!code.empty()) {
        std::vector<std::string> f;
        std::stringstream in(code);
        for (std::string p; std::getline(in, p, '.');) f.push_back(p);
        if (code.back() == '.') f.push_back("");
        if (f.size() == 4) {
            s.has_code = true;
            s.net = f[0];
            s.sta = f[1];
            s.loc = f[2];
            s.cha = f[3];
        }
    }
    if (!when.empty()) s.has_time = resp::parse_time(when, s.time);
    return s;
}

// The one channel epoch that path#code@when names, read by the reader of
// its format; throws resp::Error.
inline resp::Channel read_channel(const std::string &path, const std::string &code, const std::string &when) {
    const std::string text = text_of(path);
    const resp::ReadResult rr = read_as(format_of(text), resp::Source{path, text}, selector_of(code, when));
    if (rr.matched.size() != 1)
        resp::fail(path + ": " + std::to_string(rr.matched.size()) + " epochs match " + code + "@" + when);
    return rr.matched.front();
}

// Rows of whitespace-separated numbers; lines that do not start with a
// number (the evaluator's messages) are skipped and counted in *skipped.
inline std::vector<std::vector<double>> read_rows(const std::string &path, int *skipped = nullptr) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(slurp(path));
    if (skipped) *skipped = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::vector<double> row;
        for (std::string tok; ls >> tok;) {
            double v;
            if (!resp::parse_double(tok, v)) {
                row.clear();
                break;
            }
            row.push_back(v);
        }
        if (row.empty()) {
            if (skipped && !resp::trim(line).empty()) ++*skipped;
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

// Phase difference in degrees, folded into (-180, 180].
inline double phase_diff_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

inline double deg(cplx z) { return std::arg(z) * 57.29577951308232; }

} // namespace reftest
