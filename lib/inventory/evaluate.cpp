// evaluate.cpp - the whole response of one epoch at many frequencies, per
// unit of ground motion, pressure or strain (response_evaluate, inventory.h).
//
// The epoch's input unit decides the conversion (channel/units.hpp); the
// response is built for the call and released before it returns.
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
