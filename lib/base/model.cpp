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

std::string channel_code(std::string_view net, std::string_view sta, std::string_view loc, std::string_view cha) {
    std::string s;
    s.reserve(net.size() + sta.size() + loc.size() + cha.size() + 3);
    s.append(net).append(1, '.').append(sta).append(1, '.').append(loc).append(1, '.').append(cha);
    return s;
}

} // namespace resp
