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
#include "base/base.hpp"

namespace {
// Each thread keeps its own lines, so threads never see each other's failures.
thread_local std::vector<std::string> t_lines;
}

namespace resp {

void log_line(const std::string &line) {
    try {
        t_lines.push_back(line);
    } catch (...) {
        // Out of memory while logging: the failure code still reaches the caller.
    }
}

void fail(const std::string &line) { throw Error(line); }

std::size_t log_size() { return t_lines.size(); }

void log_truncate(std::size_t n) {
    if (n < t_lines.size()) t_lines.resize(n);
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

void log_exception() {
    std::string text;
    try {
        text = exception_text();
    } catch (...) {
        log_line("out of memory");  // no room for the text itself
        return;
    }
    for (std::size_t b = 0;;) {
        const std::size_t n = text.find('\n', b);
        log_line(text.substr(b, n == std::string::npos ? std::string::npos : n - b));
        if (n == std::string::npos) break;
        b = n + 1;
    }
}

} // namespace resp

extern "C" char *elog_string(int) {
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

extern "C" int elog_add(const char *text) {
    if (!text) return -1;
    try {
        const std::string_view t(text);
        std::vector<std::string> lines;
        for (std::size_t b = 0;;) {
            const std::size_t n = t.find('\n', b);
            lines.emplace_back(t.substr(b, n == std::string_view::npos ? std::string_view::npos : n - b));
            if (n == std::string_view::npos) break;
            b = n + 1;
        }
        t_lines.insert(t_lines.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    } catch (...) {
        return -1;  // out of memory: the log is as it was
    }
    return 0;
}

extern "C" void elog_clear(void) {
    t_lines.clear();
    t_lines.shrink_to_fit();
}
