// calls.hpp - the body of a public call that names a file: its work run
// with every exception turned into the log's lines and RESPONSE_ERR.
#pragma once

#include <string>

#include "base/base.hpp"
#include "response.h"

namespace resp {

// Runs f, turning every exception into the log's lines and RESPONSE_ERR;
// what is the file name the call was given (null: refused).
template <class F> int guarded(const char *call, const char *what, F &&f) {
    if (!what) {
        log_failure(Code::Argument, std::string(call) + ": no file name");
        return RESPONSE_ERR;
    }
    try {
        f();
        return RESPONSE_OK;
    } catch (...) {
        log_exception();
    }
    log_line(std::string(call) + ": nothing read from '" + what + "'");
    return RESPONSE_ERR;
}

// guarded for a call that hands out what f returns through out: refused,
// out left as it is, where there is no place for it.
template <class T, class F> int guarded_result(const char *call, const char *what, T **out, F &&f) {
    if (!out) {
        log_failure(Code::Argument, std::string(call) + ": no place for the result");
        return RESPONSE_ERR;
    }
    return guarded(call, what, [&] { *out = f(); });
}

} // namespace resp
