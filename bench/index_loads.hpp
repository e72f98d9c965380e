// index_loads.hpp - the first load of one channel of a file, which indexes
// it, against loading every other epoch of the file afterwards one by one
// through the index: the benchmarks of both formats that index.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "elog.h"
#include "index/index.hpp"
#include "inventory.h"
#include "response.h"

namespace bench {

[[noreturn]] inline void die(const std::string &what) {
    char *s = elog_string(0);
    std::fprintf(stderr, "%s: %s\n", what.c_str(), s ? s : "");
    std::abort();
}

// The names that load each epoch of the file, as its catalog gives them,
// but the one that first loads; the file's index is forgotten again.
inline std::vector<std::string> other_epochs(const std::string &path, const std::string &first) {
    ResponseDescription *d = nullptr;
    if (response_describe(first.c_str(), &d) != RESPONSE_OK) die(first);
    ResponseCatalog *c = nullptr;
    if (response_catalog(path.c_str(), &c) != RESPONSE_OK) die("catalog of " + path);
    std::vector<std::string> names;
    const ResponseEpoch &f = d->epoch;
    auto same = [](const char *a, const char *b) { return std::string(a) == b; };
    for (int i = 0; i < c->nepochs; ++i) {
        const ResponseEpoch &e = c->epochs[i];
        if (e.start == f.start && e.end == f.end && same(e.network, f.network) && same(e.station, f.station) &&
            same(e.location, f.location) && same(e.channel, f.channel))
            continue;
        names.emplace_back(e.selector);
    }
    if (names.size() + 1 != static_cast<std::size_t>(c->nepochs)) die(first + " is not one epoch of the catalog");
    response_catalog_free(c);
    response_description_free(d);
    resp::forget_indexes();
    return names;
}

// A load that the caller releases, so that thousands of them hold no memory.
inline void open_release(const std::string &name) {
    Response *r = nullptr;
    if (response_open(name.c_str(), &r) != RESPONSE_OK) die(name);
    response_release(r);
}

// The first load of first (get_response after the index is forgotten,
// timed on its second run), then the epochs of others (other_epochs)
// loaded one by one; rest/first is the figure.
inline void first_then_rest(benchmark::State &state, const std::vector<std::string> &others, const std::string &first) {
    using clock = std::chrono::steady_clock;
    auto load_first = [&] {
        resp::forget_indexes();
        const auto t0 = clock::now();
        Response *r = nullptr;
        if (get_response(first.c_str(), &r) != RESPONSE_OK) die(first);
        benchmark::DoNotOptimize(r);
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    double t_first = 0, t_rest = 0;
    for (auto _ : state) {
        load_first();
        t_first += load_first();
        const auto t0 = clock::now();
        for (const std::string &n : others) open_release(n);
        t_rest += std::chrono::duration<double>(clock::now() - t0).count();
    }
    resp::forget_indexes();
    const double n = static_cast<double>(state.iterations());
    state.counters["epochs"] = static_cast<double>(others.size() + 1);
    state.counters["first_ms"] = t_first / n * 1e3;
    state.counters["rest_ms"] = t_rest / n * 1e3;
    state.counters["each_us"] = others.empty() ? 0 : t_rest / n / static_cast<double>(others.size()) * 1e6;
    state.counters["rest/first"] = t_rest / t_first;
}

// The catalog of a file already indexed in the process: after a first
// load of first, whose index keeps no catalog (after_load_ms), and after a
// catalog, whose result is kept with the index and checked against the
// file's bytes (after_catalog_ms).
inline void catalog_of_indexed(benchmark::State &state, const std::string &path, const std::string &first) {
    using clock = std::chrono::steady_clock;
    auto catalog = [&] {
        ResponseCatalog *c = nullptr;
        if (response_catalog(path.c_str(), &c) != RESPONSE_OK) die("catalog of " + path);
        response_catalog_free(c);
    };
    auto timed = [&](auto &&before) {
        resp::forget_indexes();
        before();
        const auto t0 = clock::now();
        catalog();
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    double after_load = 0, after_catalog = 0;
    for (auto _ : state) {
        after_load += timed([&] {
            Response *r = nullptr;
            if (get_response(first.c_str(), &r) != RESPONSE_OK) die(first);
        });
        after_catalog += timed(catalog);
    }
    resp::forget_indexes();
    const double n = static_cast<double>(state.iterations());
    state.counters["after_load_ms"] = after_load / n * 1e3;
    state.counters["after_catalog_ms"] = after_catalog / n * 1e3;
}

} // namespace bench
