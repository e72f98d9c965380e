// model.cpp - small facts about stages and channels.
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "base/model.hpp"

namespace resp {

bool exactly_symmetric(std::span<const double> taps) {
    // Stopping at n / 2 compares each pair once: five taps check 0 with 4 and 1 with 3, and the
    // centre is never looked at. Empty and one-tap lists pass.
    for (std::size_t k = 0, n = taps.size(); k < n / 2; ++k)
        if (taps[k] != taps[n - 1 - k]) return false;
    return true;
}

ListLengths Stage::lengths() const {
    // The vectors are empty in such a stage, so their sizes would wrongly report 0.
    if (lists_left_out) return listed;
    // Filled by position, so this order must follow the members of ListLengths; freqs.size() lands
    // in rows.
    return ListLengths{poles.size(), zeros.size(), num.size(), den.size(), freqs.size(), coefficients.size()};
}

std::string stage_where(const Channel &c, std::size_t i) {
    const std::string &w = c.stages[i].where;
    // where_of is tested first because calling an empty std::function throws; with neither source
    // the result is empty.
    return w.empty() && c.where_of ? c.where_of(i) : w;
}

namespace {

// Names of an enum's values, indexed by value.
constexpr const char *kKinds[] = {"PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"};
constexpr const char *kSymmetries[] = {"none", "odd", "even"};
constexpr const char *kGainRuleSets[] = {"field", "as written"};
// Catches a table whose length no longer matches its enum's last value, but not names in the wrong
// order.
static_assert(std::size(kKinds) == static_cast<std::size_t>(Kind::POLYNOMIAL) + 1 &&
              std::size(kSymmetries) == static_cast<std::size_t>(Symmetry::Even) + 1 &&
              std::size(kGainRuleSets) == static_cast<std::size_t>(GainRules::AsWritten) + 1);

// The match is exact, case included, and e keeps its old value when nothing matches.
template <class E, std::size_t N> bool value_named(const char *const (&names)[N], std::string_view name, E &e) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) {
            e = static_cast<E>(i);
            return true;
        }
    return false;
}

} // namespace

const char *kind_name(Kind k) { return enum_name(kKinds, k); }
bool kind_named(std::string_view name, Kind &k) { return value_named(kKinds, name, k); }
const char *symmetry_name(Symmetry s) { return enum_name(kSymmetries, s); }
bool symmetry_named(std::string_view name, Symmetry &s) { return value_named(kSymmetries, name, s); }
const char *gain_rules_name(GainRules r) { return enum_name(kGainRuleSets, r); }
bool gain_rules_named(std::string_view name, GainRules &r) { return value_named(kGainRuleSets, name, r); }

std::string channel_code(std::string_view net, std::string_view sta, std::string_view loc, std::string_view cha) {
    std::string s;
    // The 3 is for the dots: "XX", "ABC", "" and "BHZ" give "XX.ABC..BHZ", 8 + 3 = 11 characters.
    s.reserve(net.size() + sta.size() + loc.size() + cha.size() + 3);
    s.append(net).append(1, '.').append(sta).append(1, '.').append(loc).append(1, '.').append(cha);
    return s;
}

} // namespace resp
