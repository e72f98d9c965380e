// evaluate.cpp - the whole response of one epoch at many frequencies, per
// unit of ground motion, pressure or strain (response_evaluate, inventory.h).
//
// The epoch's input unit decides the conversion (channel/units.hpp); the
// response is built for the call and released before it returns.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "channel/units.hpp"
#include "inventory.h"
#include "load/load.hpp"
#include "inventory/evaluate.hpp"
#include "records/records.hpp"

namespace resp {
namespace {

// The refusal of a unit that does not convert, as one line.
std::string refusal(const std::string &name, const std::string &units, const UnitInfo &from, UnitKind to) {
    return "the input of " + name + " is " + (units.empty() ? std::string("without units") : units) + " (" +
           unit_kind_name(from.kind) + "), which does not convert to " + unit_kind_name(to);
}

} // namespace

UnitResponse::UnitResponse(const std::string &name, UnitKind per) {
    const Selected sel = select_channel(name);
    const UnitInfo from = classify_unit(sel.channel.input_units);
    if (!unit_conversion(from, per, conversion_))
        fail(Code::Units, refusal(name, sel.channel.input_units, from, per));
    input_kind_ = from.kind;
    built_ = build_owned(sel.channel, name, sel.path);
}

UnitResponse::~UnitResponse() = default;

bool UnitResponse::at(const double *hz, std::size_t n, double *re, double *im) const {
    if (n == 0) return true;
    std::vector<double> omega(n);
    for (std::size_t i = 0; i < n; ++i) omega[i] = angular_frequency(hz[i]);
    if (response_eval_n(omega.data(), static_cast<int>(n), built_->response, re, im) < 0) return false;
    convert_units(conversion_, omega.data(), n, re, im);
    return true;
}

namespace {

// The values at the angular frequencies of hz, converted; the response is
// released on return.
int evaluate(const std::string &name, const double *hz, int n, UnitKind per, double *re, double *im) {
    std::unique_ptr<UnitResponse> r;
    try {
        r = std::make_unique<UnitResponse>(name, per);
    } catch (...) {
        log_exception();
        // A unit that does not convert is the request's fault, not the file's.
        if (last_code() != Code::Units) log_line("response_evaluate: nothing read from '" + shortened(name) + "'");
        return RESPONSE_ERR;
    }
    return r->at(hz, static_cast<std::size_t>(n), re, im) ? RESPONSE_OK : RESPONSE_ERR;  // a failure is logged
}

// The frequency of an angular frequency, as messages write it.
std::string hertz(double omega) {
    char buf[32];
    return std::string(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%g", omega / (2.0 * 3.141592653589793))));
}

// The groups of r whose sequence number lies in [from, to], in group
// order; refused, naming r's stages, when there is none.
std::vector<const Response_group *> groups_in(const Response &r, int from, int to) {
    std::vector<const Response_group *> in;
    std::string all;
    for (int i = 0; i < r.ngroups; ++i) {
        const Response_group &g = r.groups[i];
        if (from <= g.sequence && g.sequence <= to) in.push_back(&g);
        all += (all.empty() ? "" : " ") + std::to_string(g.sequence);
    }
    if (in.empty())
        fail(Code::Argument, "response_eval_stages_n: " + std::string(r.filename ? r.filename : "the response") +
                                 " has no stage from " + std::to_string(from) + " to " + std::to_string(to) +
                                 " (its stages: " + (all.empty() ? "none" : all) + ")");
    return in;
}

// The product of the groups' values at each frequency, as eval_response
// forms it; on a failure, that of the first frequency that fails.
int eval_stages(const double *omega, int n, const Response &r, int from, int to, double *re, double *im) {
    const std::vector<const Response_group *> in = groups_in(r, from, to);
    if (n == 0) return RESPONSE_OK;
    for (int k = 0; k < n; ++k) re[k] = 1.0, im[k] = 0.0;
    std::vector<double> gre(static_cast<std::size_t>(n)), gim(static_cast<std::size_t>(n));
    bool any = false;
    const std::size_t mark = log_size();
    for (const Response_group *g : in) {
        if (!g->apply) continue;
        if (response_eval_group_n(omega, n, const_cast<Response_group *>(g), gre.data(), gim.data()) != RESPONSE_OK) {
            // The first frequency that fails, whichever stage fails there.
            log_truncate(mark);
            for (int k = 0; k < n; ++k)
                for (const Response_group *h : in) {
                    double x, y;
                    if (!h->apply || eval_response_group(omega[k], const_cast<Response_group *>(h), &x, &y) == 0)
                        continue;
                    log_line("response_eval_stages_n: cannot evaluate stages " + std::to_string(from) + " to " +
                             std::to_string(to) + " of '" + (r.filename ? r.filename : "") + "' at " +
                             hertz(omega[k]) + " Hz");
                    return RESPONSE_ERR;
                }
            return RESPONSE_ERR;  // not found again: the first failure stays logged
        }
        for (int k = 0; k < n; ++k) {
            if (!any) {
                re[k] = gre[k], im[k] = gim[k];
                continue;
            }
            const double a = re[k], b = im[k], c = gre[k], d = gim[k];
            re[k] = a * c - b * d;
            im[k] = a * d + b * c;
        }
        any = true;
    }
    return RESPONSE_OK;
}

// Why the arguments cannot be used, or null.
const char *bad_arguments(const char *name, const double *hz, int n, int per, const double *re, const double *im) {
    if (!name) return "no file name";
    if (n < 0) return "a negative number of frequencies";
    if (n > 0 && (!hz || !re || !im)) return "no frequencies or no place for the values";
    if (per < RESPONSE_UNITS_OTHER || per > RESPONSE_UNITS_STRAIN) return "no such quantity";
    return nullptr;
}

} // namespace
} // namespace resp

extern "C" int response_evaluate(const char *name, const double *frequencies, int n, int per, double *real,
                                 double *imag) {
    const resp::PublicCall call;
    try {
        if (const char *bad = resp::bad_arguments(name, frequencies, n, per, real, imag)) {
            resp::log_failure(resp::Code::Argument, std::string("response_evaluate: ") + bad);
            return RESPONSE_ERR;
        }
        return resp::evaluate(name, frequencies, n, static_cast<resp::UnitKind>(per), real, imag);
    } catch (...) {
        resp::log_exception();
    }
    return RESPONSE_ERR;
}

extern "C" int response_eval_stages_n(const double *omega, int n, Response *response, int from, int to, double *real,
                                      double *imag) {
    const resp::PublicCall call;
    try {
        const char *bad = !response ? "no response" : !real || !imag ? "no place for the result"
                        : n < 0 ? "the count is negative" : n > 0 && !omega ? "no frequencies"
                        : response->ngroups > 0 && !response->groups ? "the response has no group array" : nullptr;
        if (bad) {
            resp::log_failure(resp::Code::Argument, std::string("response_eval_stages_n: ") + bad);
            return RESPONSE_ERR;
        }
        return resp::eval_stages(omega, n, *response, from, to, real, imag);
    } catch (...) {
        resp::log_exception();
    }
    return RESPONSE_ERR;
}
