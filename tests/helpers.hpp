// Helpers shared by the tests: the error log as a string, a channel selector,
// a reader run on texts and the failure it gives.
#pragma once

#include <cstdlib>
#include <string>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

// The log's text; the log is left as it is.
inline std::string log_text() {
    char *s = elog_string(0);
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

// The log's text, then the log emptied.
inline std::string take_log() {
    std::string out = log_text();
    elog_clear();
    return out;
}

// A selector of one channel code.
inline resp::Selector code(const char *net, const char *sta, const char *loc, const char *cha) {
    resp::Selector s;
    s.has_code = true;
    s.net = net;
    s.sta = sta;
    s.loc = loc;
    s.cha = cha;
    return s;
}

// A reader's result as the loader takes it: every channel it converted
// finished by the channel's rules.
inline resp::ReadResult finished(resp::ReadResult rr) {
    for (resp::Channel &c : rr.matched) resp::finish_channel(c);
    return rr;
}

// A reader run on texts as a load runs it (the channel's rules after it),
// under the name its messages give the text.
struct TextReader {
    resp::ReadResult (*reader)(const resp::Source &, const resp::ReadRequest &);
    const char *name;
    // Every epoch sel matches converted (by default every epoch).
    resp::ReadResult operator()(const std::string &text, const resp::ReadRequest &sel = resp::Selector()) const {
        return finished(reader(resp::Source{name, text}, sel));
    }
};

// The message of the failure that reading text gives, or "(no error)".
inline std::string read_error(const TextReader &read, const std::string &text,
                              const resp::ReadRequest &sel = resp::Selector()) {
    try {
        read(text, sel);
    } catch (const resp::Error &e) {
        return e.what();
    }
    return "(no error)";
}

// Every stage's gain as written, without the channel's gain rules: for
// tests of the evaluator's kernels on stages made by hand.
inline void as_written(resp::Channel &c) { c.gain_rules = resp::GainRules::AsWritten; }
