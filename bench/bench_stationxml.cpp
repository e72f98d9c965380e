// Loading one channel from a large StationXML inventory against a bare
// pugixml parse of the same bytes.
//
// The inventory (~50 MB) is generated once in memory: many networks,
// stations and channels, each with a realistic response (sensitivity, an
// analog PAZ stage, a digitizer gain stage, a Coefficients FIR and two
// symmetric FIR stages), and written to a temporary file for get_response.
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
#include "inventory.h"
#include "model.hpp"
#include "timing.hpp"
#include "response.h"

namespace {

// The reader's own parse options (lib/read_stationxml.cpp).
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_doctype |
                                   pugi::parse_embed_pcdata;

constexpr int kNetworks = 10, kStations = 17, kLocations = 2;
const char *const kChannels[] = {"BHZ", "BHN", "BHE"};

// Deterministic pseudo-random coefficients.
struct Lcg {
    unsigned long long s = 12345;
    double next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    }
};

void num(std::string &out, const char *tag, double v, const char *indent) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7e", v);
    out += indent;
    out += "<";
    out += tag;
    out += ">";
    out += buf;
    out += "</";
    out += tag;
    out += ">\n";
}

void units(std::string &out, const char *in, const char *outu) {
    out += "            <InputUnits><Name>";
    out += in;
    out += "</Name></InputUnits>\n            <OutputUnits><Name>";
    out += outu;
    out += "</Name></OutputUnits>\n";
}

void decimation(std::string &out, double rate, int factor, double delay) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "          <Decimation>\n            <InputSampleRate>%g</InputSampleRate>\n"
                  "            <Factor>%d</Factor>\n            <Offset>0</Offset>\n"
                  "            <Delay>%g</Delay>\n            <Correction>%g</Correction>\n"
                  "          </Decimation>\n",
                  rate, factor, delay, delay);
    out += buf;
}

void gain(std::string &out, double value, double freq) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "          <StageGain>\n            <Value>%.6e</Value>\n            <Frequency>%g</Frequency>\n"
                  "          </StageGain>\n",
                  value, freq);
    out += buf;
}

void channel(std::string &out, Lcg &rng, const char *loc, const char *cha, int epoch) {
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "      <Channel code=\"%s\" locationCode=\"%s\" startDate=\"%d-01-01T00:00:00\" "
                  "endDate=\"%d-01-01T00:00:00\" restrictedStatus=\"open\">\n"
                  "        <Latitude>34.9</Latitude>\n        <Longitude>-106.4</Longitude>\n"
                  "        <Elevation>1820</Elevation>\n        <Depth>100</Depth>\n"
                  "        <Azimuth>0</Azimuth>\n        <Dip>-90</Dip>\n        <SampleRate>40</SampleRate>\n"
                  "        <Sensor><Type>Streckeisen STS-2 Standard-gain</Type></Sensor>\n"
                  "        <Response>\n          <InstrumentSensitivity>\n            <Value>6.27e9</Value>\n"
                  "            <Frequency>1</Frequency>\n",
                  cha, loc, 2000 + 5 * epoch, 2005 + 5 * epoch);
    out += buf;
    units(out, "M/S", "COUNTS");
    out += "          </InstrumentSensitivity>\n";

    // Stage 1: analog sensor, 2 zeros and 5 poles.
    out += "          <Stage number=\"1\">\n            <PolesZeros name=\"STS-2\">\n";
    units(out, "M/S", "V");
    out += "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
           "            <NormalizationFactor>3.948580e+03</NormalizationFactor>\n"
           "            <NormalizationFrequency>1</NormalizationFrequency>\n";
    for (int i = 0; i < 7; ++i) {
        out += i < 2 ? "            <Zero number=\"" : "            <Pole number=\"";
        out += std::to_string(i) + "\">\n";
        num(out, "Real", i < 2 ? 0 : -10 * (1 + rng.next()), "              ");
        num(out, "Imaginary", i < 2 ? 0 : 10 * rng.next(), "              ");
        out += i < 2 ? "            </Zero>\n" : "            </Pole>\n";
    }
    out += "            </PolesZeros>\n";
    gain(out, 1500, 1);
    out += "          </Stage>\n";

    // Stage 2: digitizer gain.
    out += "          <Stage number=\"2\">\n            <Coefficients>\n";
    units(out, "V", "COUNTS");
    out += "              <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n            </Coefficients>\n";
    decimation(out, 5120, 1, 0);
    gain(out, 4.18e6, 0);
    out += "          </Stage>\n";

    // Stage 3: a Coefficients FIR, 64 taps.
    out += "          <Stage number=\"3\">\n            <Coefficients>\n";
    units(out, "COUNTS", "COUNTS");
    out += "              <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n";
    for (int i = 0; i < 64; ++i) num(out, "Numerator", rng.next() * 0.1, "              ");
    out += "            </Coefficients>\n";
    decimation(out, 5120, 8, 0.0061);
    gain(out, 1, 0);
    out += "          </Stage>\n";

    // Stages 4 and 5: symmetric FIRs.
    for (int st = 4; st <= 5; ++st) {
        out += "          <Stage number=\"" + std::to_string(st) + "\">\n            <FIR name=\"FIR_" +
               std::to_string(st) + "\">\n";
        units(out, "COUNTS", "COUNTS");
        out += st == 4 ? "              <Symmetry>ODD</Symmetry>\n" : "              <Symmetry>EVEN</Symmetry>\n";
        for (int i = 0; i < 120; ++i) num(out, "NumeratorCoefficient", rng.next() * 0.01, "              ");
        out += "            </FIR>\n";
        decimation(out, st == 4 ? 640 : 160, st == 4 ? 4 : 4, 0);
        gain(out, 1, 0);
        out += "          </Stage>\n";
    }
    out += "        </Response>\n      </Channel>\n";
}

std::string inventory() {
    std::string out;
    out.reserve(56u << 20);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
           "xmlns:iris=\"http://www.fdsn.org/xml/station/1/iris\" schemaVersion=\"1.1\">\n"
           "  <Source>bench</Source>\n  <Created>2024-01-01T00:00:00</Created>\n";
    Lcg rng;
    for (int n = 0; n < kNetworks; ++n) {
        out += "  <Network code=\"N" + std::to_string(n) + "\" startDate=\"1990-01-01T00:00:00\">\n";
        for (int s = 0; s < kStations; ++s) {
            out += "    <Station code=\"S" + std::to_string(s) +
                   "\" startDate=\"2000-01-01T00:00:00\" iris:alternateNetworkCodes=\"_X\">\n"
                   "      <Latitude>34.9</Latitude>\n      <Longitude>-106.4</Longitude>\n"
                   "      <Elevation>1820</Elevation>\n      <Site><Name>Somewhere</Name></Site>\n";
            for (int l = 0; l < kLocations; ++l)
                for (const char *c : kChannels)
                    for (int e = 0; e < 2; ++e) channel(out, rng, l ? "10" : "00", c, e);
            out += "    </Station>\n";
        }
        out += "  </Network>\n";
    }
    out += "</FDSNStationXML>\n";
    return out;
}

struct Fixture {
    std::string bytes;
    std::string path;
    std::string name;  // PATH#selector of one channel in the middle
    Fixture() {
        bytes = inventory();
        path = (std::filesystem::temp_directory_path() /
                ("response_bench_inventory_" + std::to_string(::getpid()) + ".xml"))
                   .string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        name = path + "#N" + std::to_string(kNetworks / 2) + ".S" + std::to_string(kStations / 2) + ".10.BHN@2007-06-01";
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

void load_one(const std::string &name) {
    elog_clear();
    Response *r = nullptr;
    if (get_response(name.c_str(), &r) != RESPONSE_OK || r->ngroups != 5) {
        char *s = elog_string(0);
        std::fprintf(stderr, "%s\n", s ? s : "");
        std::abort();
    }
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
    sel.net = "N" + std::to_string(kNetworks / 2);
    sel.sta = "S" + std::to_string(kStations / 2);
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
// alternated in one run (catalog/load is the figure).
void BM_StationXmlCatalogVsLoad(benchmark::State &state) {
    const Fixture &f = fixture();
    double catalog = 0, load = 0;
    int epochs = 0;
    for (auto _ : state) {
        load += timed_second_run([&] { load_one(f.name); });
        catalog += timed_second_run([&] {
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

} // namespace
