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

std::string channel_code(const Channel &c) { return c.net + "." + c.sta + "." + c.loc + "." + c.cha; }

} // namespace resp
