// libFuzzer target: the whole load path on arbitrary bytes.  The input
// becomes a file (fuzz_input.hpp), loaded by name with its selector, so that
// gzip, format recognition, selectors, the readers, the channel rules and
// the record build all run; the response is then evaluated and released.
//
// It loads through response_open, which builds the records get_response
// builds but hands them back to response_release: get_response keeps every
// response until the process ends, which a run of millions of inputs cannot
// afford.  Where the load fails, get_response itself must fail too.
//
// A fault is a crash, a sanitizer report, a hang, or a breach of the
// contract fuzz::evaluate checks; a load that fails with a message is none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz_input.hpp"

namespace {

[[noreturn]] void breach(const std::string &what) {
    std::fprintf(stderr, "fuzz_load: %s\n", what.c_str());
    std::abort();
}

void run(const std::uint8_t *data, std::size_t size) {
    const fuzz::Input in = fuzz::split_input(data, size);
    const fuzz::TempFile file(in.file);
    if (!file.ok()) breach("cannot write the input to a file");
    const std::string name = fuzz::name_of(file.path(), in);

    Response *r = nullptr;
    if (std::string e = fuzz::load_input(response_open, "response_open", name, in, &r); !e.empty()) breach(e);
    if (r) {
        if (response_release(r) != RESPONSE_OK) breach("response_release refuses what response_open handed out");
    } else {
        Response *g = nullptr;
        elog_clear();
        if (get_response(name.c_str(), &g) == RESPONSE_OK) breach("get_response loads what response_open fails on");
        if (std::string e = fuzz::log_breach("get_response", name); !e.empty()) breach(e);
    }
    elog_clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        run(data, size);
    } catch (const std::exception &e) {
        breach(std::string("exception: ") + e.what());
    } catch (...) {
        breach("an exception of no standard type");
    }
    return 0;
}
