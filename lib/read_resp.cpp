// read_resp.cpp - placeholder reader, replaced by the real one.
#include "model.hpp"

namespace resp {
ReadResult read_resp(const Source &src, const Selector &) { fail(src.name + ": reader not built yet"); }
} // namespace resp
