// index_xml.cpp - the index of a StationXML text too large to parse whole.
#include "index.hpp"

namespace resp {

FileIndex index_stationxml_stream(const std::string &name, std::string_view) {
    fail(name + ": StationXML text larger than " + std::to_string(kMaxDocumentBytes >> 20) +
         " MiB cannot be read yet");
}

} // namespace resp
