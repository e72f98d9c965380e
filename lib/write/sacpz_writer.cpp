// sacpz_writer.cpp - channel epochs written as sacpz documents.
#include "write/writer.hpp"

namespace resp {

std::unique_ptr<DocumentWriter> sacpz_writer(std::ostream &, const WriteOptions &) {
    fail(Code::Unwritable, "the sacpz writer is not built");
}

} // namespace resp
