// libFuzzer target: the inventory calls on arbitrary bytes.  The input
// becomes a file (fuzz_input.hpp, the same inputs as fuzz_load); the name
// with its selector is described and checked, its epochs and the file's
// compared together, then the file is listed and every epoch of the listing
// described and checked by its own selector.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string e;
    try {
        const fuzz::Input in = fuzz::split_input(data, size);
        const fuzz::TempFile file(in.file);
        e = file.ok() ? fuzz::inventory_input(file.path(), fuzz::name_of(file.path(), in))
                      : std::string("cannot write the input to a file");
    } catch (const std::exception &x) {
        e = std::string("exception: ") + x.what();
    } catch (...) {
        e = "an exception of no standard type";
    }
    if (!e.empty()) {
        std::fprintf(stderr, "fuzz_inventory: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
