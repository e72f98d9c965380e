// documents.cpp - the calls of writer.h: the epochs that names give, each
// read in full and written in turn, into a file or into memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/calls.hpp"
#include "inventory/catalog.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "write/writer.hpp"
#include "writer.h"

namespace resp {
namespace {

// The catalog of a file, released with it.
using CatalogPtr = std::unique_ptr<ResponseCatalog, void (*)(ResponseCatalog *)>;

CatalogPtr catalog_of(const std::string &path) { return CatalogPtr(file_catalog(path), response_catalog_free); }

// The selectors, "PATH#SELECTOR", of the epochs that name gives, in file order.
std::vector<std::string> epochs_of(const std::string &name) {
    const auto hash = name.rfind('#');
    const std::string path = hash == std::string::npos ? name : name.substr(0, hash);
    std::optional<Selector> sel;
    if (hash != std::string::npos) sel = parse_selector(name, name.substr(hash + 1));
    std::vector<std::string> out;
    CatalogPtr cat = catalog_of(path);
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        if (sel && !sel->matches(e.network, e.station, e.location, e.channel, e.start, e.end)) continue;
        if (e.error) fail(Code::Malformed, e.error);
        if (!e.has_response) continue;
        out.emplace_back(e.selector);
    }
    if (out.empty()) fail(Code::Selection, name + ": no channel epoch with a response to write");
    return out;
}

void write_document(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                    std::ostream &out) {
    if (n < 0 || (n > 0 && !names)) fail(Code::Argument, "no names to write");
    if (format < static_cast<int>(WriteFormat::StationXML) || format > static_cast<int>(WriteFormat::JSON))
        fail(Code::Argument, "unknown format " + std::to_string(format));
    std::vector<std::string> epochs;
    for (int i = 0; i < n; ++i) {
        if (!names[i]) fail(Code::Argument, "a null name");
        for (auto &e : epochs_of(names[i])) epochs.push_back(std::move(e));
    }
    const ResponseWriteOptions none{};
    const ResponseWriteOptions &o = options ? *options : none;
    auto w = make_writer(static_cast<WriteFormat>(format), out, WriteOptions{});
    int written = 0;
    for (const auto &name : epochs) {
        w->add(select_channel(name).channel);
        if (o.progress) o.progress(o.context, ++written, static_cast<int>(epochs.size()));
    }
    w->finish();
    if (!out) fail(Code::Open, "the document could not be written");
}

} // namespace
} // namespace resp

extern "C" int response_format(const char *name) {
    resp::WriteFormat f;
    return name && resp::format_named(name, f) ? static_cast<int>(f) : -1;
}

extern "C" int response_write(const char *const *names, int n, int format, const char *output,
                              const ResponseWriteOptions *options) {
    using namespace resp;
    const PublicCall call;
    const std::string to = output && std::strcmp(output, "-") != 0 ? output : "";
    return guarded("response_write", n > 0 && names && names[0] ? names[0] : "", [&] {
        if (to.empty()) {
            write_document(names, n, format, options, std::cout);
            std::cout.flush();
            if (!std::cout) fail(Code::Open, "standard output: the document could not be written");
            return;
        }
        // Whole or not at all: the document goes to a file beside output first.
        const std::string part = to + ".part";
        try {
            std::ofstream f(part, std::ios::binary | std::ios::trunc);
            if (!f) fail(Code::Open, part + ": cannot be written");
            write_document(names, n, format, options, f);
            f.close();
            if (!f) fail(Code::Open, part + ": cannot be written");
            if (std::rename(part.c_str(), to.c_str()) != 0) fail(Code::Open, to + ": cannot be written");
        } catch (...) {
            std::remove(part.c_str());
            throw;
        }
    });
}

extern "C" int response_write_text(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                                   char **text) {
    using namespace resp;
    const PublicCall call;
    if (!text) {
        log_failure(Code::Argument, "response_write_text: no place for the result");
        return RESPONSE_ERR;
    }
    *text = nullptr;
    return guarded("response_write_text", n > 0 && names && names[0] ? names[0] : "", [&] {
        std::ostringstream out;
        write_document(names, n, format, options, out);
        const std::string s = std::move(out).str();
        char *t = static_cast<char *>(std::malloc(s.size() + 1));
        if (!t) throw std::bad_alloc();
        std::memcpy(t, s.data(), s.size() + 1);
        *text = t;
    });
}

extern "C" void response_text_free(char *text) { std::free(text); }
