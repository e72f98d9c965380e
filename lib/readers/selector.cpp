// selector.cpp - what a selector asks of the readers: its text parsed, and
// whether an epoch matches it.
#include <string>
#include <string_view>
#include <vector>

#include "readers/reader.hpp"

namespace resp {
namespace {

// One bound of an exact epoch: a time, or "open" for an absent start or an
// open end (none says which).
bool parse_bound(const std::string &s, Time none, Time &t) {
    if (s == "open") {
        t = none;
        return true;
    }
    return parse_time(s, t);
}

} // namespace

// An optional '@' splits the text: what precedes the first one goes to code, what follows to when.
// Either side may be left out, but not both. The argument name only prefixes the error messages.
Selector parse_selector(const std::string &name, const std::string &text) {
    Selector sel;
    std::string code = text, when;
    // Starts with the closing quote of the value that each message leaves open before it.
    const char *expect = "' in selector (expected a time YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS[.fff] or "
                         "YYYY,DDD[,HH:MM:SS[.ffff]], or open)";
    if (auto at = text.find('@'); at != std::string::npos) {
        code = text.substr(0, at);
        when = text.substr(at + 1);
        // The '~' is looked for before the '/', so a text holding both is read as a window.
        if (auto tilde = when.find('~'); tilde != std::string::npos) {
            // "@START~END": every epoch that holds a time of the window.
            const std::string start = when.substr(0, tilde), end = when.substr(tilde + 1);
            if (!parse_bound(start, kNoStart, sel.window_start))
                fail(Code::Argument, name + ": bad start '" + start + "' of the window '" + when + expect);
            if (!parse_bound(end, kOpenEnd, sel.window_end))
                fail(Code::Argument, name + ": bad end '" + end + "' of the window '" + when + expect);
            // Equal bounds pass, giving a window of a single instant.
            if (sel.window_end < sel.window_start)
                fail(Code::Argument, name + ": the window '" + when + "' ends before it starts");
            sel.has_window = true;
        } else if (auto slash = when.find('/'); slash != std::string::npos) {
            // "@START/END": one epoch, by its bounds.
            const std::string start = when.substr(0, slash), end = when.substr(slash + 1);
            if (!parse_bound(start, kNoStart, sel.epoch_start))
                fail(Code::Argument, name + ": bad start '" + start + "' of the epoch '" + when + expect);
            if (!parse_bound(end, kOpenEnd, sel.epoch_end))
                fail(Code::Argument, name + ": bad end '" + end + "' of the epoch '" + when + expect);
            sel.has_epoch = true;
        } else {
            if (!parse_time(when, sel.time))
                fail(Code::Argument, name + ": bad time '" + when +
                     "' in selector (expected YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or YYYY,DDD[,HH:MM:SS])");
            sel.has_time = true;
        }
    }
    if (!code.empty()) {
        std::vector<std::string> f;
        for_each_piece(code, '.', [&](std::string_view part) { f.emplace_back(part); });
        // Only the location, f[2], may be empty.
        if (f.size() != 4 || f[0].empty() || f[1].empty() || f[3].empty())
            fail(Code::Argument, name + ": bad channel '" + code + "' in selector (expected NET.STA.LOC.CHA)");
        sel.has_code = true;
        sel.net = f[0];
        sel.sta = f[1];
        // Becomes the same empty string that location_code gives for "--", so that the plain
        // comparison in matches_code can succeed.
        sel.loc = f[2] == "--" ? std::string() : f[2];  // "??" is a pattern of two characters
        sel.cha = f[3];
        // One flag for all four codes: a single '?' or '*' sends each of them through
        // code_matches.
        sel.wildcards = code.find_first_of("?*") != std::string::npos;
    } else if (!sel.has_time && !sel.has_epoch && !sel.has_window) {
        fail(Code::Argument, name + ": empty selector after '#'");
    }
    return sel;
}

// The pattern must cover the whole text. For "B*Z" against "BHZZ", the '*' first takes nothing,
// then "H", then "HZ", after which the last 'Z' matches and both strings are used up.
bool code_matches(std::string_view pattern, std::string_view text) {
    // Greedy, with one retry point: the last '*' seen takes one more
    // character of the text each time what follows it fails.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out empty; mark is where the text after its share begins.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over means the text was too short: "BH?" does not match "BH", while "BH*" does.
    return p == pattern.size();
}

// A failed epoch comes with a null channel and its error. Reader::list passes the address of a
// local, so the pointer holds only during the call.
void ReadRequest::list(std::size_t position, Channel *channel, std::string error, int nstages) const {
    Listed l;
    l.position = position;
    l.channel = channel;
    l.error = std::move(error);
    l.nstages = nstages;
    listing(l);
}

// Copies codes and dates only; the no_response mark is not carried over, and the remaining fields
// keep their defaults.
Channel channel_of(const Candidate &c) {
    Channel ch;
    ch.net = c.net;
    ch.sta = c.sta;
    ch.loc = c.loc;
    ch.cha = c.cha;
    ch.start = c.start;
    ch.end = c.end;
    return ch;
}

std::string location_code(std::string_view code) {
    if (code == "--" || code == "??") return std::string();
    return std::string(code);
}

bool Selector::matches_code(const std::string &n, const std::string &s, const std::string &l,
                            const std::string &c) const {
    if (!has_code) return true;
    if (!wildcards) return n == net && s == sta && l == loc && c == cha;
    return code_matches(net, n) && code_matches(sta, s) && code_matches(loc, l) && code_matches(cha, c);
}

// Each condition that is not set passes; parse_selector sets at most one of the three.
bool Selector::matches_times(Time start, Time end) const {
    // The end is exclusive, so at the instant where one epoch ends and the next starts, only the
    // later one matches.
    if (has_time && !(start <= time && time < end)) return false;
    if (has_epoch && !(start == epoch_start && end == epoch_end)) return false;
    // The window includes its end, the epoch does not: for a window from 10 to 20, an epoch
    // starting at 20 matches and one ending at 10 does not.
    if (has_window && !(start <= window_end && window_start < end)) return false;
    return true;
}

bool Selector::matches(const std::string &n, const std::string &s, const std::string &l,
                       const std::string &c, Time start, Time end) const {
    return matches_code(n, s, l, c) && matches_times(start, end);
}

} // namespace resp
