// libFuzzer target: the index passes on arbitrary bytes.  StationXML: the
// streaming index and the index the reader takes from the whole document,
// which must agree on every epoch whenever both accept the document; RESP:
// the reader's index.  Then every epoch is read from its own bytes, as a
// later load reads it.  A failure with resp::Error is fine; a crash, a
// sanitizer report, another exception or a disagreement is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/index.hpp"
#include "load/load.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace {

resp::ReadRequest index_only() {
    resp::ReadRequest s;
    s.index = true;
    return s;
}

bool same(const resp::IndexedEpoch &a, const resp::IndexedEpoch &b) {
    const resp::Candidate &x = a.cand, &y = b.cand;
    return x.net == y.net && x.sta == y.sta && x.loc == y.loc && x.cha == y.cha &&
           (x.start == y.start || (x.start != x.start && y.start != y.start)) && x.end == y.end &&
           x.no_response == y.no_response && a.listed == b.listed && a.dates_ok == b.dates_ok &&
           a.begin.offset == b.begin.offset && a.begin.line == b.begin.line && a.begin.column == b.begin.column;
}

void read_each(const resp::FileText &file, const resp::FileIndex &idx) {
    const resp::Selector any;
    for (const resp::IndexedEpoch &e : idx.epochs) {
        try {
            resp::ReadResult r = resp::read_epoch(file, idx, e, any);
            for (resp::Channel &c : r.matched) resp::finish_channel(c);
        } catch (const resp::Error &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    resp::FileText file;
    file.path = "fuzz";
    file.text = std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1);
    file.format = data[0] % 2 ? resp::Format::Resp : resp::Format::Xml;
    const resp::ReadRequest sel = index_only();

    resp::FileIndex whole;
    bool whole_ok = false;
    try {
        resp::ReadResult rr = file.format == resp::Format::Xml
                                  ? resp::read_stationxml(resp::Source{file.path, file.text}, sel)
                                  : resp::read_resp(resp::Source{file.path, file.text}, sel);
        whole.format = file.format;
        whole.epochs = std::move(rr.epochs);
        whole.tags = std::move(rr.tags);
        whole.lines = rr.lines;
        whole_ok = true;
    } catch (const resp::Error &) {
    }
    if (whole_ok) read_each(file, whole);
    if (file.format != resp::Format::Xml) return 0;

    resp::FileIndex streamed;
    try {
        streamed = resp::index_stationxml_stream(file.path, file.text);
        streamed.format = resp::Format::Xml;
    } catch (const resp::Error &) {
        return 0;
    }
    read_each(file, streamed);
    if (!whole_ok) return 0;
    if (streamed.epochs.size() != whole.epochs.size() || streamed.lines != whole.lines) std::abort();
    for (std::size_t i = 0; i < whole.epochs.size(); ++i)
        if (!same(whole.epochs[i], streamed.epochs[i])) std::abort();
    return 0;
}
