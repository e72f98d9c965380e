// What the writers' tests share: documents written from finished channels,
// the frequencies their values are compared at, and a writer's refusal.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "base/model.hpp"
#include "write/writer.hpp"

namespace reftest {

// 401 frequencies, logarithmically spaced from 1e-4 Hz to 1e4 Hz.
inline const std::vector<double> &written_frequencies() {
    static const std::vector<double> hz = [] {
        std::vector<double> v;
        for (int k = 0; k <= 400; ++k) v.push_back(std::pow(10.0, -4.0 + 8.0 * k / 400));
        return v;
    }();
    return hz;
}

// The epochs as one document of format f, created at a fixed time.
inline std::string written(resp::WriteFormat f, const std::vector<resp::Channel> &cs) {
    std::ostringstream out;
    resp::WriteOptions o;
    o.created = "2026-01-01T00:00:00.000000Z";
    auto w = resp::make_writer(f, out, o);
    for (const auto &c : cs) w->add(c);
    w->finish();
    return std::move(out).str();
}

// Adds c to w, which must refuse it with Code::Unwritable and a message
// that holds message; what names the case in a failure.
inline void expect_refused(resp::DocumentWriter &w, const resp::Channel &c, const std::string &what,
                           const std::string &message) {
    try {
        w.add(c);
        ADD_FAILURE() << what << ": written";
    } catch (const resp::Error &e) {
        EXPECT_EQ(e.code(), resp::Code::Unwritable) << what;
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << what << ": " << e.what();
    }
}

} // namespace reftest
