// json_writer.cpp - channel epochs written as json documents.
#include "write/writer.hpp"

namespace resp {

std::unique_ptr<DocumentWriter> json_writer(std::ostream &, const WriteOptions &) {
    fail(Code::Unwritable, "the json writer is not built");
}

} // namespace resp
