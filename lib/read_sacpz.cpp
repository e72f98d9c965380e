// read_sacpz.cpp - placeholder reader, replaced by the real one.
#include "model.hpp"

namespace resp {
ReadResult read_sacpz(const Source &src, const Selector &) { fail(src.name + ": reader not built yet"); }
} // namespace resp
