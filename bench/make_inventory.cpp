// response_make_inventory FORMAT BYTES OUTPUT [ROUNDS]
//
// Writes a synthetic response file of about BYTES (a number, or with K, M
// or G for KiB, MiB, GiB) to OUTPUT, streaming it: the file is never held
// in memory.  FORMAT is xml (the benchmarks' StationXML inventory, networks
// of 204 channel epochs each, as many as reach BYTES) or resp (the epochs
// of RESP.IU.ANMO..BHZ again and again with their own dates; each ROUNDS
// rounds of them, default 10, are of a new station, and ROUNDS 0 keeps
// every epoch in IU.ANMO as the benchmarks' RESP file does).  Prints the
// bytes and epochs written, and the name of the channel the benchmarks
// load first when the file is theirs.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "generate.hpp"

namespace {

bool parse_bytes(const char *s, std::uint64_t &out) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || end == s) return false;
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    else if (*end == 'M' || *end == 'm') shift = 20;
    else if (*end == 'G' || *end == 'g') shift = 30;
    if (shift) ++end;
    if (*end) return false;
    out = static_cast<std::uint64_t>(v) << shift;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: response_make_inventory xml|resp BYTES[K|M|G] OUTPUT [ROUNDS_PER_STATION]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5) return usage();
    const std::string format = argv[1];
    std::uint64_t target = 0;
    std::uint64_t rounds = 10;
    if ((format != "xml" && format != "resp") || !parse_bytes(argv[2], target) ||
        (argc == 5 && !parse_bytes(argv[4], rounds)))
        return usage();
    FILE *out = std::fopen(argv[3], "wb");
    if (!out) {
        std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    bool ok = true;
    auto sink = [&](std::string_view s) { ok = ok && std::fwrite(s.data(), 1, s.size(), out) == s.size(); };
    std::uint64_t bytes = 0, epochs = 0;
    std::string middle;
    try {
        if (format == "resp") {
            const gen::RespWritten w = gen::resp(sink, gen::anmo_epochs(RESPONSE_TEST_DATA), target, rounds);
            bytes = w.bytes;
            epochs = w.epochs;
            if (rounds == 0) middle = "IU.ANMO..BHZ@" + gen::seed_date(w.middle) + ",01:00:00";
        } else {
            const gen::XmlWritten w = gen::stationxml(sink, 0, target);
            bytes = w.bytes;
            epochs = w.epochs;
            if (w.epochs == static_cast<std::uint64_t>(gen::kBenchNetworks) * gen::kEpochsPerNetwork) middle = gen::inventory_middle();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fclose(out);
        return 1;
    }
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    std::printf("%s: %llu bytes, %llu epochs\n", argv[3], static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(epochs));
    if (!middle.empty()) std::printf("the benchmarks' channel: %s#%s\n", argv[3], middle.c_str());
    return 0;
}
