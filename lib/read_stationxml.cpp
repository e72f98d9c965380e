// read_stationxml.cpp - placeholder reader, replaced by the real one.
#include "model.hpp"

namespace resp {
ReadResult read_stationxml(const Source &src, const Selector &) { fail(src.name + ": reader not built yet"); }
} // namespace resp
