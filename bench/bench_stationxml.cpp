// Loading one channel from a large StationXML inventory against a bare
// pugixml parse of the same bytes.
//
// The inventory (~50 MB, 2040 epochs, generate.hpp) is generated once in
// memory and written to a temporary file for get_response.  A load of one
// channel "from the whole file" forgets the file's kept index first; the
// loads through the index are timed apart (BM_StationXmlIndexedLoads).
//
// The first load against the library before the index, one process per
// load, with the same files (base: a worktree of the older library):
//   cmake --build build --target response_make_inventory response_first_load
//   build/response_make_inventory xml 50M /tmp/inv.xml
//   build/response_make_inventory resp 50M /tmp/inv.resp 0
//   g++ -O2 -std=c++20 -Ibase/include bench/first_load.cpp base/build/libresponse.a -lpugixml -lz -o /tmp/old_load
//   /usr/bin/time -v build/response_first_load '/tmp/inv.xml#N5.S8.10.BHN@2007-06-01'   (and /tmp/old_load,
//   alternating, several times each; RESP: '/tmp/inv.resp#IU.ANMO..BHZ@1902-04-02T01:00:00')
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "elog.h"
#include "generate.hpp"
#include "index/index.hpp"
#include "index_loads.hpp"
#include "inventory.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "timing.hpp"
#include "response.h"

namespace {

// The reader's own parse options (lib/readers/stationxml.cpp).
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_doctype |
                                   pugi::parse_embed_pcdata;

struct Fixture {
    std::string bytes;
    std::string path;
    std::string name;  // PATH#selector of one channel in the middle
    Fixture() {
        bytes = gen::inventory();
        path = (std::filesystem::temp_directory_path() /
                ("response_bench_inventory_" + std::to_string(::getpid()) + ".xml"))
                   .string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        name = path + "#" + gen::inventory_middle();
    }
    ~Fixture() { std::filesystem::remove(path); }
};

const Fixture &fixture() {
    static const Fixture f;
    return f;
}

void bare_parse(const std::string &bytes) {
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_utf8);
    if (!r) std::abort();
    benchmark::DoNotOptimize(doc.first_child().internal_object());
}

// One channel loaded from the whole file: the file's kept index is
// forgotten first, so that the load parses the inventory as a first load does.
void load_one(const std::string &name) {
    resp::forget_indexes();
    elog_clear();
    Response *r = nullptr;
    if (get_response(name.c_str(), &r) != RESPONSE_OK || r->ngroups != 5) bench::die(name);
    benchmark::DoNotOptimize(r);
}

void BM_StationXmlBareParse(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) bare_parse(f.bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_StationXmlBareParse)->Unit(benchmark::kMillisecond);

void BM_StationXmlLoadOneChannel(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) load_one(f.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_StationXmlLoadOneChannel)->Unit(benchmark::kMillisecond);

// The reader alone on the bytes in memory (no file reading, no records).
void read_one(const std::string &bytes) {
    resp::Selector sel;
    sel.has_code = true;
    sel.net = "N" + std::to_string(gen::kBenchNetworks / 2);
    sel.sta = "S" + std::to_string(gen::kStations / 2);
    sel.loc = "10";
    sel.cha = "BHN";
    sel.has_time = true;
    resp::parse_iso_time("2007-06-01", sel.time);
    resp::ReadResult rr = resp::read_stationxml(resp::Source{"bench.xml", bytes}, sel);
    if (rr.matched.size() != 1) std::abort();
    benchmark::DoNotOptimize(rr.matched.data());
}

void BM_StationXmlReaderOnly(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) read_one(f.bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_StationXmlReaderOnly)->Unit(benchmark::kMillisecond);

// All three in alternation, so that the ratios compare like with like:
// load = get_response (file read, reader, records), read = the reader on
// the bytes in memory, parse = pugixml alone.
// Each is timed on its second consecutive call (timed_second_run).
void BM_StationXmlLoadVsParse(benchmark::State &state) {
    const Fixture &f = fixture();
    double parse = 0, read = 0, load = 0;
    for (auto _ : state) {
        parse += timed_second_run([&] { bare_parse(f.bytes); });
        load += timed_second_run([&] { load_one(f.name); });
        read += timed_second_run([&] { read_one(f.bytes); });
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["MB"] = static_cast<double>(f.bytes.size()) / 1e6;
    state.counters["parse_ms"] = parse / n * 1e3;
    state.counters["read_ms"] = read / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["read/parse"] = read / parse;
    state.counters["load/parse"] = load / parse;
}
BENCHMARK(BM_StationXmlLoadVsParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The catalog of the whole inventory against one load of a channel of it,
// alternated in one run (catalog/load is the figure), each a first use of
// the file.
void BM_StationXmlCatalogVsLoad(benchmark::State &state) {
    const Fixture &f = fixture();
    double catalog = 0, load = 0;
    int epochs = 0;
    for (auto _ : state) {
        load += timed_second_run([&] { load_one(f.name); });
        catalog += timed_second_run([&] {
            resp::forget_indexes();
            ResponseCatalog *c = nullptr;
            if (response_catalog(f.path.c_str(), &c) != RESPONSE_OK) std::abort();
            epochs = c->nepochs;
            response_catalog_free(c);
        });
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["epochs"] = epochs;
    state.counters["catalog_ms"] = catalog / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["catalog/load"] = catalog / load;
}
BENCHMARK(BM_StationXmlCatalogVsLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first load of one channel, which indexes the inventory, then every
// other epoch of it loaded one by one through the index (rest/first).
void BM_StationXmlIndexedLoads(benchmark::State &state) {
    const Fixture &f = fixture();
    static const std::vector<std::string> others = bench::other_epochs(f.path, f.name);
    bench::first_then_rest(state, others, f.name);
    state.counters["MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_StationXmlIndexedLoads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The catalog of the inventory once it is indexed, by a load or by a catalog.
void BM_StationXmlCatalogOfIndexedFile(benchmark::State &state) {
    bench::catalog_of_indexed(state, fixture().path, fixture().name);
}
BENCHMARK(BM_StationXmlCatalogOfIndexedFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
