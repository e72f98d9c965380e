// The calling thread's error log as a string, for tests.
#pragma once

#include <cstdlib>
#include <string>

#include "elog.h"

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
