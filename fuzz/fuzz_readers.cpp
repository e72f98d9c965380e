// libFuzzer target: every reader, and the channel rules after it, on
// arbitrary bytes.  Either may reject the input with resp::Error; anything
// else (a crash, a sanitizer report, an exception of another type, a hang)
// is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using Reader = resp::ReadResult (*)(const resp::Source &, const resp::ReadRequest &);
    // The first byte picks the reader so that one corpus serves all four.
    static constexpr Reader readers[] = {resp::read_json, resp::read_resp, resp::read_stationxml,
                                         resp::read_sacpz};
    if (size == 0) return 0;
    try {
        const resp::Source src{"fuzz", std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1)};
        resp::ReadResult r = readers[data[0] % 4](src, resp::Selector{});
        for (resp::Channel &c : r.matched) resp::finish_channel(c);
    } catch (const resp::Error &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_readers: exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "fuzz_readers: an exception of no standard type\n");
        std::abort();
    }
    return 0;
}
