// elog.cpp - the per-thread error log.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "elog.h"
#include "response.h"
#include "base/base.hpp"

namespace {
// Each thread keeps its own log, so threads never see each other's
// failures: its lines; the failure code, whether a failure of the present
// log set it, and how many lines the log held then (cutting the log back
// past them takes the code with it); the public calls running, the
// outermost one included.
struct ThreadLog {
    std::vector<std::string> lines;
    resp::Code code = resp::Code::None;
    bool code_set = false;
    std::size_t code_at = 0;
};
thread_local ThreadLog t_log;

void set_code(resp::Code code, std::size_t at) {
    ThreadLog &l = t_log;
    resp::t_call.dirty = true;
    if (l.code_set) return;  // the first failure is the cause, later lines its context
    l.code = code, l.code_set = true, l.code_at = at;
}

void clear_lines(ThreadLog &l) {
    l.lines.clear();
    l.lines.shrink_to_fit();
}

void add_lines(std::string_view t) {
    std::vector<std::string> lines;
    resp::for_each_piece(t, '\n', [&](std::string_view line) { lines.emplace_back(line); });
    resp::t_call.dirty = true;
    auto &out = t_log.lines;
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

static_assert(static_cast<int>(resp::Code::Open) == RESPONSE_E_OPEN &&
              static_cast<int>(resp::Code::NotResponse) == RESPONSE_E_NOT_RESPONSE &&
              static_cast<int>(resp::Code::Malformed) == RESPONSE_E_MALFORMED &&
              static_cast<int>(resp::Code::Selection) == RESPONSE_E_SELECTION &&
              static_cast<int>(resp::Code::Limit) == RESPONSE_E_LIMIT &&
              static_cast<int>(resp::Code::Evaluate) == RESPONSE_E_EVALUATE &&
              static_cast<int>(resp::Code::Range) == RESPONSE_E_RANGE &&
              static_cast<int>(resp::Code::Units) == RESPONSE_E_UNITS &&
              static_cast<int>(resp::Code::Memory) == RESPONSE_E_MEMORY &&
              static_cast<int>(resp::Code::Argument) == RESPONSE_E_ARGUMENT &&
              static_cast<int>(resp::Code::Internal) == RESPONSE_E_INTERNAL &&
              static_cast<int>(resp::Code::Unwritable) == RESPONSE_E_UNWRITABLE && RESPONSE_E_NONE == 0);
} // namespace

namespace resp {

void log_line(const std::string &line) {
    t_call.dirty = true;
    try {
        t_log.lines.push_back(line);
    } catch (...) {
        // Out of memory while logging: the failure code still reaches the caller.
    }
}

void log_failure(Code code, const std::string &line) {
    set_code(code, t_log.lines.size());
    log_line(line);
}

Code last_code() { return t_log.code; }

const char *code_name(Code code) {
    switch (code) {
    case Code::None: return "none";
    case Code::Open: return "open";
    case Code::NotResponse: return "not-response";
    case Code::Malformed: return "malformed";
    case Code::Selection: return "selection";
    case Code::Limit: return "limit";
    case Code::Evaluate: return "evaluate";
    case Code::Range: return "range";
    case Code::Units: return "units";
    case Code::Memory: return "memory";
    case Code::Argument: return "argument";
    case Code::Internal: return "internal";
    case Code::Unwritable: return "unwritable";
    }
    return nullptr;
}

constinit thread_local CallState t_call;

void PublicCall::clear() noexcept {
    ThreadLog &l = t_log;
    clear_lines(l);
    l.code = Code::None, l.code_set = false, l.code_at = 0;
    t_call.dirty = false;
}

void fail(const std::string &line) { throw Error(line); }

void fail(Code code, const std::string &line) { throw Error(line, code); }

std::size_t log_size() { return t_log.lines.size(); }

void log_truncate(std::size_t n) {
    ThreadLog &l = t_log;
    if (n < l.lines.size()) l.lines.resize(n);
    if (l.code_set && n <= l.code_at) l.code = Code::None, l.code_set = false;
}

std::string exception_text() {
    try {
        throw;
    } catch (const Error &e) {
        return e.what();
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &e) {
        return std::string("internal error: ") + e.what();
    } catch (...) {
        return "internal error";
    }
}

// The failure code of the exception being handled.
Code exception_code() {
    try {
        throw;
    } catch (const Error &e) {
        return e.code();
    } catch (const std::bad_alloc &) {
        return Code::Memory;
    } catch (...) {
        return Code::Internal;
    }
}

void log_exception() {
    set_code(exception_code(), t_log.lines.size());
    std::string text;
    try {
        text = exception_text();
    } catch (...) {
        log_line("out of memory");  // no room for the text itself
        return;
    }
    for_each_piece(text, '\n', [](std::string_view line) { log_line(std::string(line)); });
}

} // namespace resp

extern "C" char *elog_string(int) {
    const auto &t_lines = t_log.lines;
    std::size_t n = 0;
    for (const auto &l : t_lines) n += l.size() + 1;
    char *out = static_cast<char *>(std::malloc(n ? n : 1));
    if (!out) return nullptr;
    char *p = out;
    for (std::size_t i = 0; i < t_lines.size(); ++i) {
        if (i) *p++ = '\n';
        std::memcpy(p, t_lines[i].data(), t_lines[i].size());
        p += t_lines[i].size();
    }
    *p = '\0';
    return out;
}

extern "C" int response_elog_add(int code, const char *text) {
    if (!text || code <= RESPONSE_E_NONE || code > RESPONSE_E_UNWRITABLE) return -1;
    const std::size_t at = t_log.lines.size();
    try {
        add_lines(text);
    } catch (...) {
        return -1;  // out of memory: the log is as it was
    }
    set_code(static_cast<resp::Code>(code), at);
    return 0;
}

// The name of 1.0, kept for the callers linked against it.
extern "C" int elog_add(const char *text) { return response_elog_add(RESPONSE_E_ARGUMENT, text); }

extern "C" void elog_clear(void) {
    clear_lines(t_log);
    t_log.code_set = false;  // the code stays readable; a later failure sets it anew
}

extern "C" int response_last_error(void) { return static_cast<int>(t_log.code); }

extern "C" const char *response_version(void) { return RESPONSE_VERSION; }

extern "C" int response_version_number(void) { return RESPONSE_VERSION_NUMBER; }
