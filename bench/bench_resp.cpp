// The SEED RESP reader's speed on a large multi-epoch file: the epochs of
// RESP.IU.ANMO..BHZ repeated with shifted dates up to about 50 MB, read once
// with a selector that picks one epoch (the others are skipped) and once
// with one that takes them all (every epoch converted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "inventory.h"
#include "model.hpp"
#include "timing.hpp"

namespace {

constexpr std::size_t kTargetBytes = 50u << 20;

struct BigFile {
    std::string text;
    std::size_t epochs = 0;
    resp::Selector one;  // the middle BHZ epoch
};

// "YYYY,DDD" of synthetic epoch i: 360 epochs a year from 1900.
std::string seed_date(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04zu,%03zu", 1900 + i / 360, i % 360 + 1);
    return buf;
}

// Replaces the value of the line starting with tag (first occurrence).
void set_line(std::string &epoch, const std::string &tag, const std::string &line) {
    auto p = epoch.find(tag);
    if (p == std::string::npos) throw std::runtime_error("no " + tag);
    auto e = epoch.find('\n', p);
    epoch.replace(p, e - p, line);
}

const BigFile &big_file() {
    static const BigFile f = [] {
        BigFile b;
        std::ifstream in(std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO..BHZ", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string src = ss.str();
        std::vector<std::string> epochs;
        for (std::size_t p = src.find("B050F03"); p != std::string::npos;) {
            std::size_t q = src.find("\nB050F03", p);
            epochs.push_back(src.substr(p, q == std::string::npos ? std::string::npos : q + 1 - p));
            p = q == std::string::npos ? q : q + 1;
        }
        if (epochs.empty()) throw std::runtime_error("no epochs in RESP.IU.ANMO..BHZ");
        b.text.reserve(kTargetBytes + src.size());
        std::size_t middle = 0;
        while (b.text.size() < kTargetBytes) {
            for (std::string e : epochs) {
                const std::size_t i = b.epochs++;
                set_line(e, "B052F22", "B052F22     Start date:  " + seed_date(i));
                set_line(e, "B052F23", "B052F23     End date:    " + seed_date(i + 1));
                b.text += e;
                if (e.find("Channel:     BHZ") != std::string::npos && b.text.size() < kTargetBytes / 2) middle = i;
            }
        }
        b.one.has_code = true;
        b.one.net = "IU";
        b.one.sta = "ANMO";
        b.one.cha = "BHZ";
        b.one.has_time = true;
        if (!resp::parse_seed_time(seed_date(middle), b.one.time)) throw std::runtime_error("bad date");
        b.one.time += 3600;
        return b;
    }();
    return f;
}

void run(benchmark::State &state, const resp::Selector &sel, std::size_t want) {
    const BigFile &f = big_file();
    const resp::Source src{"RESP.big", f.text};
    for (auto _ : state) {
        resp::ReadResult r = resp::read_resp(src, sel);
        if (r.matched.size() != want || r.candidates.size() != f.epochs) {
            state.SkipWithError("unexpected number of epochs");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(f.text.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(f.text.size()) / 1e6;
    state.counters["epochs"] = static_cast<double>(f.epochs);
}

void BM_RespSelectOneEpoch(benchmark::State &state) { run(state, big_file().one, 1); }
void BM_RespSelectAllEpochs(benchmark::State &state) { run(state, resp::Selector(), big_file().epochs); }

BENCHMARK(BM_RespSelectOneEpoch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RespSelectAllEpochs)->Unit(benchmark::kMillisecond);

// The catalog of the whole file against one load of an epoch of it, both
// from the file on disk, alternated in one run (catalog/load is the figure).
void BM_RespCatalogVsLoad(benchmark::State &state) {
    const BigFile &f = big_file();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("response_bench_" + std::to_string(::getpid()) + ".resp")).string();
    std::ofstream(path, std::ios::binary).write(f.text.data(), static_cast<std::streamsize>(f.text.size()));
    const std::string name = path + "#IU.ANMO..BHZ@" + resp::format_time(f.one.time);
    double catalog = 0, load = 0;
    for (auto _ : state) {
        load += timed_second_run([&] {
            Response *r = nullptr;
            if (response_open(name.c_str(), &r) != RESPONSE_OK) std::abort();
            response_release(r);
        });
        catalog += timed_second_run([&] {
            ResponseCatalog *c = nullptr;
            if (response_catalog(path.c_str(), &c) != RESPONSE_OK || static_cast<std::size_t>(c->nepochs) != f.epochs)
                std::abort();
            response_catalog_free(c);
        });
    }
    std::filesystem::remove(path);
    const double n = static_cast<double>(state.iterations());
    state.counters["epochs"] = static_cast<double>(f.epochs);
    state.counters["catalog_ms"] = catalog / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["catalog/load"] = catalog / load;
}
BENCHMARK(BM_RespCatalogVsLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
