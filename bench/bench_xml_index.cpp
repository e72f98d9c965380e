// The streaming StationXML index (index_stationxml_stream, expat) against
// the index the reader takes from the whole document (read_stationxml with
// Selector::index, pugixml), on the same ~100 MB document: the channels of
// tests/data's IU_ANMO_BH.xml repeated within its station.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "index/index.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "timing.hpp"

namespace {

// 100 MiB is 104,857,600 bytes, so the MB counter, which divides by 1e6, shows about 105. It is a
// floor: the text ends past it by less than one body plus the tail.
constexpr std::size_t kTargetBytes = std::size_t(100) << 20;

// The text before the first channel and after the last is kept once and only the span between is
// repeated, so the elements stay balanced.
std::string repeated() {
    std::ifstream f(std::string(RESPONSE_TEST_DATA) + "/stationxml/IU_ANMO_BH.xml", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    const std::string one = s.str();
    // A file that cannot be opened leaves the text empty, so neither tag is found and the run
    // aborts.
    const std::size_t first = one.find("<Channel "), last = one.rfind("</Channel>");
    if (first == std::string::npos || last == std::string::npos) std::abort();
    // 10 is the length of the closing tag, whose start rfind returns.
    const std::string body = one.substr(first, last + 10 - first) + "\n";
    std::string out = one.substr(0, first);
    // Room for the overshoot and the tail, so that appending never reallocates.
    out.reserve(kTargetBytes + body.size() + one.size());
    while (out.size() < kTargetBytes) out += body;
    out += one.substr(last + 10);
    return out;
}

// Built on first use and shared; each benchmark fetches it before its loop, which keeps the
// building untimed.
const std::string &document() {
    static const std::string d = repeated();
    return d;
}

void stream(const std::string &text) {
    resp::FileIndex fi = resp::index_stationxml_stream("bench.xml", text);
    // An empty index would time a failure as a fast run.
    if (fi.epochs.empty()) std::abort();
    benchmark::DoNotOptimize(fi.epochs.data());
}

void whole(const std::string &text) {
    resp::ReadRequest sel;
    sel.index = true;
    resp::ReadResult rr = resp::read_stationxml(resp::Source{"bench.xml", text}, sel);
    if (rr.epochs.empty()) std::abort();
    benchmark::DoNotOptimize(rr.epochs.data());
}

void BM_XmlIndexStream(benchmark::State &state) {
    const std::string &d = document();
    for (auto _ : state) stream(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_XmlIndexStream)->Unit(benchmark::kMillisecond);

void BM_XmlIndexWholeDocument(benchmark::State &state) {
    const std::string &d = document();
    for (auto _ : state) whole(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_XmlIndexWholeDocument)->Unit(benchmark::kMillisecond);

// Both in alternation, each timed on its second consecutive run
// (timed_second_run): stream/whole is the figure.
void BM_XmlIndexStreamVsWholeDocument(benchmark::State &state) {
    const std::string &d = document();
    double s = 0, w = 0;
    for (auto _ : state) {
        s += timed_second_run([&] { stream(d); });
        w += timed_second_run([&] { whole(d); });
    }
    const double mb = static_cast<double>(d.size()) / 1e6, n = static_cast<double>(state.iterations());
    state.counters["MB"] = mb;
    // Total megabytes over total seconds: 105 MB in 4 iterations taking 2 s gives 210 MB/s.
    state.counters["stream_MB/s"] = mb * n / s;
    state.counters["whole_MB/s"] = mb * n / w;
    // The iteration count cancels out; below 1 the stream is faster.
    state.counters["stream/whole"] = s / w;
}
BENCHMARK(BM_XmlIndexStreamVsWholeDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
