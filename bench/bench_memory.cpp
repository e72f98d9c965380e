// Memory a loaded response holds, against the bytes of its records, arrays
// and texts alone, for three real files: a SEED RESP epoch, a StationXML
// channel with a long FIR chain, and a small SAC pole-zero file.
//
// Held: the arena's blocks in full (unused tails too), the Built object and
// its registry entry, as get_response keeps them.  Records alone: sizeof of
// each record reachable from the Response (Arr included: it holds the
// stage's gains and units) times their counts, the arrays their counts
// govern, and each text's length + 1.  The timed part is the build of the
// records from the selected channel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "load/load.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"

namespace {

std::size_t text_bytes(const char *s) { return s ? std::strlen(s) + 1 : 0; }

template <class P> std::size_t pz_bytes(const void *pvt) {
    const P *z = static_cast<const P *>(pvt);
    return sizeof(P) + 2 * sizeof(Complex_t) * (std::size_t(std::max(z->npoles, 0)) + std::max(z->nzeros, 0));
}

struct RecordBytes {
    std::size_t all = 0;  // everything below
    std::size_t arr = 0;  // of which the Arr records, their units and polynomial coefficients
};

RecordBytes record_bytes(const Response &r) {
    RecordBytes b;
    b.all = sizeof(Response) + text_bytes(r.filename) + text_bytes(r.dfile) + text_bytes(r.insname);
    b.all += sizeof(Response_group) * std::size_t(std::max(r.ngroups, 0));
    for (int i = 0; i < r.ngroups; ++i) {
        const Response_group &g = r.groups[i];
        if (const Arr *a = g.parameters)
            b.arr += sizeof(Arr) + text_bytes(a->input_units) + text_bytes(a->output_units) +
                     sizeof(double) * std::size_t(std::max(a->ncoefficients, 0));
        if (!g.pvt) continue;
        switch (g.id) {
        case RESPONSE_PAZ: b.all += pz_bytes<Paz>(g.pvt); break;
        case RESPONSE_IIR: b.all += pz_bytes<Iir>(g.pvt); break;
        case RESPONSE_FIR: {
            const Fir *f = static_cast<const Fir *>(g.pvt);
            b.all += sizeof(Fir) + 2 * sizeof(double) * (std::size_t(std::max(f->nnum, 0)) + std::max(f->nden, 0));
            break;
        }
        case RESPONSE_FAP:
            b.all += sizeof(Fap) + 5 * sizeof(double) * std::size_t(std::max(static_cast<const Fap *>(g.pvt)->ntriplets, 0));
            break;
        case RESPONSE_FAP2:
            b.all += sizeof(Fap2) + 7 * sizeof(double) * std::size_t(std::max(static_cast<const Fap2 *>(g.pvt)->ntriplets, 0));
            break;
        }
    }
    b.all += b.arr;
    return b;
}

// What one loaded response keeps: its arena's blocks, the Built object, and
// the registry's pointer to it.
std::size_t held_bytes(const resp::Built &b) {
    return b.arena.reserved() + sizeof(resp::Built) + sizeof(std::unique_ptr<resp::Built>);
}

struct File {
    const char *label, *name;
};
const File kFiles[] = {
    {"resp_anmo_2001", "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01"},
    {"stationxml_dk_bsd", "/stationxml/DK.BSD..BHZ.xml"},
    {"sacpz_hrv", "/sacpz/hrv.bhe.sacpz"},
};

std::once_flag g_printed[std::size(kFiles)];

void BM_MemoryHeld(benchmark::State &state) {
    const File &f = kFiles[state.range(0)];
    const std::string name = std::string(RESPONSE_TEST_DATA) + f.name;
    const resp::Selected sel = resp::select_channel(name);
    std::unique_ptr<resp::Built> b;
    for (auto _ : state) {
        b = resp::build_owned(sel.channel, name, sel.path);
        benchmark::DoNotOptimize(b.get());
    }
    const std::size_t held = held_bytes(*b);
    const RecordBytes rec = record_bytes(*b->response);
    const double ratio = double(held) / double(rec.all);
    state.SetLabel(f.label);
    state.counters["held"] = double(held);
    state.counters["records"] = double(rec.all);
    state.counters["ratio"] = ratio;
    std::call_once(g_printed[state.range(0)], [&] {
        std::printf("memory %-18s %2d stages: held %7zu B (arena %zu reserved, %zu used, %zu block%s), "
                    "records alone %7zu B (Arr %zu): ratio %.3f (%.3f without Arr)\n",
                    f.label, b->response->ngroups, held, b->arena.reserved(), b->arena.used(),
                    b->arena.blocks(), b->arena.blocks() == 1 ? "" : "s", rec.all, rec.arr, ratio,
                    double(held) / double(rec.all - rec.arr));
        std::fflush(stdout);
    });
}
BENCHMARK(BM_MemoryHeld)->DenseRange(0, std::size(kFiles) - 1);

} // namespace
