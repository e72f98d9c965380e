// formats.cpp - the reader of a file's recognised format.

#include "io/file.hpp"
#include "readers/reader.hpp"

namespace resp {

ReadResult read_text(const FileText &file, const ReadRequest &req) {
    Source src{file.path, file.text};
    switch (file.format) {
    case Format::Json: return read_json(src, req);
    case Format::Xml: return read_stationxml(src, req);
    case Format::Resp: return read_resp(src, req);
    case Format::SacPz: return read_sacpz(src, req);
    case Format::Empty:
    case Format::Binary:
    case Format::Unknown: break;
    }
    // The switch has no default, so a format that no reader handles breaks out to here. refuse()
    // must not return, because no ReadResult follows it.
    refuse(file.path, file.format);
}

} // namespace resp
