// model.cpp - small facts about stages and channels.
#include <span>
#include <string>

#include "base/model.hpp"

namespace resp {

bool exactly_symmetric(std::span<const double> taps) {
    for (std::size_t k = 0, n = taps.size(); k < n / 2; ++k)
        if (taps[k] != taps[n - 1 - k]) return false;
    return true;
}

ListLengths Stage::lengths() const {
    if (lists_left_out) return listed;
    return ListLengths{poles.size(), zeros.size(), num.size(), den.size(), freqs.size(), coefficients.size()};
}

std::string channel_code(const Channel &c) { return c.net + "." + c.sta + "." + c.loc + "." + c.cha; }

} // namespace resp
