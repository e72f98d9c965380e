// The SEED RESP reader's speed on a large multi-epoch file: the epochs of
// RESP.IU.ANMO..BHZ repeated with shifted dates up to about 50 MB, read once
// with a selector that picks one epoch (the others are skipped) and once
// with one that takes them all (every epoch converted); and, from the file
// on disk, the first load of one epoch against the catalog and against
// loading every other epoch afterwards through the file's index.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <immintrin.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/base.hpp"
#include "generate.hpp"
#include "index_loads.hpp"
#include "inventory.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "timing.hpp"

namespace {

struct BigFile {
    std::string text;
    std::size_t epochs = 0;
    resp::Selector one;  // the middle BHZ epoch
};

const BigFile &big_file() {
    static const BigFile f = [] {
        BigFile b;
        const std::vector<std::string> epochs = gen::anmo_epochs(RESPONSE_TEST_DATA);
        b.text.reserve(gen::kBenchRespBytes + (1u << 20));
        const gen::RespWritten w = gen::resp([&](std::string_view s) { b.text += s; }, epochs, gen::kBenchRespBytes);
        b.epochs = w.epochs;
        b.one.has_code = true;
        b.one.net = "IU";
        b.one.sta = "ANMO";
        b.one.cha = "BHZ";
        b.one.has_time = true;
        if (!resp::parse_seed_time(gen::seed_date(w.middle), b.one.time)) throw std::runtime_error("bad date");
        b.one.time += 3600;
        return b;
    }();
    return f;
}

// The file on disk, removed at exit, and the name of its middle BHZ epoch.
struct OnDisk {
    std::string path, name;
    OnDisk() {
        const BigFile &f = big_file();
        path = (std::filesystem::temp_directory_path() / ("response_bench_" + std::to_string(::getpid()) + ".resp"))
                   .string();
        std::ofstream(path, std::ios::binary).write(f.text.data(), static_cast<std::streamsize>(f.text.size()));
        name = path + "#IU.ANMO..BHZ@" + resp::format_time(f.one.time);
    }
    ~OnDisk() { std::filesystem::remove(path); }
};

const OnDisk &on_disk() {
    static const OnDisk d;
    return d;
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
// from the file on disk and each a first use of it, alternated in one run
// (catalog/load is the figure).
void BM_RespCatalogVsLoad(benchmark::State &state) {
    const BigFile &f = big_file();
    const std::string &path = on_disk().path;
    double catalog = 0, load = 0;
    for (auto _ : state) {
        load += timed_second_run([&] {
            resp::forget_indexes();
            bench::open_release(on_disk().name);
        });
        catalog += timed_second_run([&] {
            resp::forget_indexes();
            ResponseCatalog *c = nullptr;
            if (response_catalog(path.c_str(), &c) != RESPONSE_OK || static_cast<std::size_t>(c->nepochs) != f.epochs)
                std::abort();
            response_catalog_free(c);
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["epochs"] = static_cast<double>(f.epochs);
    state.counters["catalog_ms"] = catalog / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["catalog/load"] = catalog / load;
}
BENCHMARK(BM_RespCatalogVsLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first load of the middle BHZ epoch, which indexes the file, then
// every other epoch of it loaded one by one through the index (rest/first).
void BM_RespIndexedLoads(benchmark::State &state) {
    const OnDisk &d = on_disk();
    static const std::vector<std::string> others = bench::other_epochs(d.path, d.name);
    bench::first_then_rest(state, others, d.name);
    state.counters["MB"] = static_cast<double>(big_file().text.size()) / 1e6;
}
BENCHMARK(BM_RespIndexedLoads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The catalog of the file once it is indexed, by a load or by a catalog.
void BM_RespCatalogOfIndexedFile(benchmark::State &state) {
    bench::catalog_of_indexed(state, on_disk().path, on_disk().name);
}
BENCHMARK(BM_RespCatalogOfIndexedFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The bytes of text read once, 32 at a time into four sums, each line
// asked for 1 KiB ahead as the checksum asks (AVX2, as the checksum takes
// where the machine has it; SSE2 elsewhere).
[[gnu::target("avx2"), gnu::noinline]] std::uint64_t read_words_avx2(std::string_view text) {
    const char *p = text.data();
    __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t i = 0; i + 128 <= text.size(); i += 128) {
        _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<std::uintptr_t>(p + i) + 1024), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<std::uintptr_t>(p + i) + 1088), _MM_HINT_T0);
        for (int k = 0; k < 4; ++k)
            sum[k] = _mm256_add_epi64(sum[k], _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32 * k)));
    }
    std::uint64_t out[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_add_epi64(_mm256_add_epi64(sum[0], sum[1]),
                                                                           _mm256_add_epi64(sum[2], sum[3])));
    return out[0] + out[1] + out[2] + out[3];
}

std::uint64_t read_words(std::string_view text) {
    if (__builtin_cpu_supports("avx2")) return read_words_avx2(text);
    const char *p = text.data();
    __m128i sum = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 <= text.size(); i += 16)
        sum = _mm_add_epi64(sum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
    std::uint64_t out[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), sum);
    return out[0] + out[1];
}

// The floor of a kept catalog's check: the checksum of the whole 50 MB
// text (which the check takes of every epoch) against reading the same
// bytes once (read_words), alternated in one run
// (checksum/read is the figure; both read from memory, not from cache).
void BM_ChecksumAgainstRead(benchmark::State &state) {
    const std::string &text = big_file().text;
    const auto read = [&] { benchmark::DoNotOptimize(read_words(text)); };
    double checksum = 0, plain = 0;
    for (auto _ : state) {
        plain += timed_second_run(read);
        checksum += timed_second_run([&] { benchmark::DoNotOptimize(resp::checksum(text)); });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["checksum_ms"] = checksum / n * 1e3;
    state.counters["read_ms"] = plain / n * 1e3;
    state.counters["checksum/read"] = checksum / plain;
}
BENCHMARK(BM_ChecksumAgainstRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The catalog of a file of 20,000 epochs of one channel that all overlap
// each other (gen::overlapping_resp), a first use of the file: choosing
// each epoch's selector compares it only with the epochs around it in
// time order.
void BM_RespOverlappingCatalog(benchmark::State &state) {
    constexpr std::size_t kEpochs = 20000;
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("response_bench_overlapping_" + std::to_string(::getpid()) + ".resp"))
                                  .string();
        std::ofstream out(p, std::ios::binary);
        gen::overlapping_resp([&](std::string_view s) { out.write(s.data(), static_cast<std::streamsize>(s.size())); },
                              kEpochs);
        return p;
    }();
    struct Remove {
        ~Remove() { std::filesystem::remove(path); }
    };
    static const Remove remove_at_exit;
    for (auto _ : state) {
        resp::forget_indexes();
        ResponseCatalog *c = nullptr;
        if (response_catalog(path.c_str(), &c) != RESPONSE_OK || static_cast<std::size_t>(c->nepochs) != kEpochs)
            bench::die("catalog of " + path);
        response_catalog_free(c);
    }
    state.counters["epochs"] = static_cast<double>(kEpochs);
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_RespOverlappingCatalog)->Unit(benchmark::kMillisecond);

} // namespace
