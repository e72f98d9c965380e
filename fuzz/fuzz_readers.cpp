// libFuzzer target: every reader, and the channel rules after it, on
// arbitrary bytes.  Either may reject the input with resp::Error; anything
// else (a crash, a sanitizer report, an escaped exception of another type,
// a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const resp::Source src{"fuzz", std::string_view(reinterpret_cast<const char *>(data), size)};
    const resp::Selector any;
    using Reader = resp::ReadResult (*)(const resp::Source &, const resp::Selector &);
    // The first byte picks the reader so that one corpus serves all four.
    static constexpr Reader readers[] = {resp::read_json, resp::read_resp, resp::read_stationxml,
                                         resp::read_sacpz};
    if (size == 0) return 0;
    const resp::Source rest{src.name, src.text.substr(1)};
    try {
        resp::ReadResult r = readers[data[0] % 4](rest, any);
        for (resp::Channel &c : r.matched) resp::finish_channel(c);
    } catch (const resp::Error &) {
    }
    return 0;
}
