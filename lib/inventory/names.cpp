// names.cpp - the names of the codes of inventory.h, and the text of a time,
// for callers of the C API (the Perl module, respeval).
#include <algorithm>
#include <cstring>
#include <string>

#include "base/base.hpp"
#include "base/model.hpp"
#include "channel/units.hpp"
#include "eval/gains.hpp"
#include "inventory/check.hpp"
#include "inventory.h"

namespace resp {
namespace {

// name_of casts a caller's C code straight to the library's enum, so the two numberings must
// agree; these asserts stop the build when a named pair drifts apart.
static_assert(static_cast<int>(Kind::PAZ) == RESPONSE_PAZ && static_cast<int>(Kind::POLYNOMIAL) == RESPONSE_POLYNOMIAL);
static_assert(static_cast<int>(UnitKind::Other) == RESPONSE_UNITS_OTHER &&
              static_cast<int>(UnitKind::Strain) == RESPONSE_UNITS_STRAIN);
static_assert(static_cast<int>(GainRule::AsWritten) == RESPONSE_GAIN_AS_WRITTEN &&
              static_cast<int>(GainRule::TapSum) == RESPONSE_GAIN_TAP_SUM);
static_assert(static_cast<int>(Symmetry::None) == RESPONSE_SYMMETRY_NONE &&
              static_cast<int>(Symmetry::Even) == RESPONSE_SYMMETRY_EVEN);
static_assert(static_cast<int>(Severity::Note) == RESPONSE_NOTE && static_cast<int>(Severity::Error) == RESPONSE_ERROR);
static_assert(static_cast<int>(GainRules::Field) == RESPONSE_GAIN_RULES_FIELD &&
              static_cast<int>(GainRules::AsWritten) == RESPONSE_GAIN_RULES_AS_WRITTEN);

// The name of code in [0, last], from the library's own name of its enum.
template <class E> const char *name_of(int code, E last, const char *(*name)(E)) {
    // The range is tested before the cast, so name sees only values from 0 to last: with
    // Severity::Error (2) as last, 2 is named, while 3 and -1 give null. An enumerator added after
    // last stays unnamed until response_name passes the new one.
    return code >= 0 && code <= static_cast<int>(last) ? name(static_cast<E>(code)) : nullptr;
}

// Matched case by case, so the codes need not be contiguous; a new one needs its own case here.
const char *transfer_name(int code) {
    switch (code) {
    case RESPONSE_TRANSFER_NONE: return "none";
    case RESPONSE_TRANSFER_LAPLACE: return "rad/s";
    case RESPONSE_TRANSFER_HZ: return "Hz";
    case RESPONSE_TRANSFER_DIGITAL: return "digital";
    default: return nullptr;
    }
}

} // namespace
} // namespace resp

// names picks the set and code the entry in it; null when either is unknown, with no failure
// logged here.
extern "C" const char *response_name(int names, int code) {
    using namespace resp;
    switch (names) {
    case RESPONSE_NAMES_UNITS: return name_of(code, UnitKind::Strain, unit_kind_name);
    case RESPONSE_NAMES_STAGE: return name_of(code, Kind::POLYNOMIAL, kind_name);
    case RESPONSE_NAMES_TRANSFER: return transfer_name(code);
    case RESPONSE_NAMES_GAIN_RULE: return name_of(code, GainRule::TapSum, gain_rule_name);
    case RESPONSE_NAMES_SYMMETRY: return name_of(code, Symmetry::Even, symmetry_name);
    case RESPONSE_NAMES_SEVERITY: return name_of(code, Severity::Error, severity_name);
    case RESPONSE_NAMES_GAIN_RULES: return name_of(code, GainRules::AsWritten, gain_rules_name);
    case RESPONSE_NAMES_ERROR: return name_of(code, Code::Unwritable, code_name);
    case RESPONSE_NAMES_FINDING:
        // A finding's code is its position in kCheckCodes, so reordering that table renumbers the
        // findings for C callers.
        return code >= 0 && static_cast<std::size_t>(code) < kCheckCodeCount ? kCheckCodes[code].code : nullptr;
    default: return nullptr;
    }
}

// Returns the full length of the text even when it is cut, so a result of size or more means
// truncation: 20 characters into a size of 8 store 7 and the NUL, and return 20.
extern "C" int response_time_text(double t, char *text, int size) {
    const resp::PublicCall call;
    if (!text || size < 1) {
        resp::log_failure(resp::Code::Argument, "response_time_text: no place for the text");
        return RESPONSE_ERR;
    }
    try {
        const std::string s = resp::format_time(t);
        // One byte is kept for the NUL; size is at least 1 here, so the subtraction cannot go
        // negative.
        const std::size_t n = std::min(s.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, s.data(), n);
        text[n] = '\0';
        return static_cast<int>(s.size());
    } catch (...) {
        resp::log_exception();
    }
    // After an exception the caller still finds a terminated, empty string.
    text[0] = '\0';
    return RESPONSE_ERR;
}
