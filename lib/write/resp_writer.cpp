// resp_writer.cpp - channel epochs written as resp documents.
#include "write/writer.hpp"

namespace resp {

std::unique_ptr<DocumentWriter> resp_writer(std::ostream &, const WriteOptions &) {
    fail(Code::Unwritable, "the resp writer is not built");
}

} // namespace resp
