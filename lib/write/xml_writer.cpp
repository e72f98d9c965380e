// xml_writer.cpp - channel epochs written as stationxml documents.
#include "write/writer.hpp"

namespace resp {

std::unique_ptr<DocumentWriter> stationxml_writer(std::ostream &, const WriteOptions &) {
    fail(Code::Unwritable, "the stationxml writer is not built");
}

} // namespace resp
