// writer.cpp - format names, the writer of a format, numbers as text.
#include "write/writer.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace resp {

namespace {
struct FormatName {
    Format format;
    const char *name;
};
constexpr FormatName kFormats[] = {
    {Format::StationXML, "stationxml"}, {Format::RESP, "resp"}, {Format::SacPZ, "sacpz"}, {Format::JSON, "json"}};
} // namespace

const char *format_name(Format f) {
    for (const auto &n : kFormats)
        if (n.format == f) return n.name;
    return "unknown";
}

bool format_named(std::string_view name, Format &f) {
    for (const auto &n : kFormats)
        if (name == n.name) {
            f = n.format;
            return true;
        }
    return false;
}

std::unique_ptr<DocumentWriter> make_writer(Format f, std::ostream &out, const WriteOptions &o) {
    switch (f) {
    case Format::StationXML: return stationxml_writer(out, o);
    case Format::RESP: return resp_writer(out, o);
    case Format::SacPZ: return sacpz_writer(out, o);
    case Format::JSON: return json_writer(out, o);
    }
    fail(Code::Argument, "unknown format " + std::to_string(static_cast<int>(f)));
}

std::string shortest(double x) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    if (r.ec != std::errc()) fail(Code::Internal, "a number does not fit its text");
    return std::string(buf, r.ptr);
}

} // namespace resp
