// evaluate.hpp - one epoch's response per one unit of a quantity, loaded
// once and evaluated at as many frequencies as the caller asks, in turn.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "channel/units.hpp"
#include "load/load.hpp"

namespace resp {

class UnitResponse {
public:
    // Loads the epoch that name selects; fails (Code::Units) when its input
    // does not convert to per.
    UnitResponse(const std::string &name, UnitKind per);
    ~UnitResponse();
    UnitResponse(const UnitResponse &) = delete;
    UnitResponse &operator=(const UnitResponse &) = delete;

    // The response at hz[0 .. n-1] (Hz), per one unit of per, into re and
    // im: what response_evaluate gives.  false: a frequency the response
    // cannot be evaluated at, logged as response_eval_n logs it.
    bool at(const double *hz, std::size_t n, double *re, double *im) const;

    UnitKind input_kind() const { return input_kind_; }
    const Response *response() const { return built_->response; }

private:
    UnitConversion conversion_;
    UnitKind input_kind_ = UnitKind::Other;
    std::unique_ptr<Built> built_;
};

} // namespace resp
