// writer.cpp - format names, the writer of a format, numbers as text.
#include "write/writer.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

namespace resp {

namespace {
struct FormatName {
    WriteFormat format;
    const char *name;
};
// Both lookups below scan this table, so a new format needs a row here as well as a case in
// make_writer.
constexpr FormatName kFormats[] = {
    {WriteFormat::StationXML, "stationxml"}, {WriteFormat::RESP, "resp"}, {WriteFormat::SacPZ, "sacpz"}, {WriteFormat::JSON, "json"}};
} // namespace

const char *format_name(WriteFormat f) {
    for (const auto &n : kFormats)
        if (n.format == f) return n.name;
    return "unknown";
}

// The match is exact and case-sensitive; on false, f keeps the value the caller gave it.
bool format_named(std::string_view name, WriteFormat &f) {
    for (const auto &n : kFormats)
        if (name == n.name) {
            f = n.format;
            return true;
        }
    return false;
}

Time now_utc() { return static_cast<Time>(std::time(nullptr)); }

std::string created_time(const WriteOptions &o) { return o.created.empty() ? format_time(now_utc()) + "Z" : o.created; }

// The RESP and SAC pole-zero writers keep a reference to out, so the stream must outlive them.
std::unique_ptr<DocumentWriter> make_writer(WriteFormat f, std::ostream &out, const WriteOptions &o) {
    switch (f) {
    case WriteFormat::StationXML: return stationxml_writer(out, o);
    case WriteFormat::RESP: return resp_writer(out, o);
    case WriteFormat::SacPZ: return sacpz_writer(out, o);
    case WriteFormat::JSON: return json_writer(out, o);
    }
    // Reached when f holds a value outside the cases above, such as one cast from an integer.
    fail(Code::Argument, "unknown format " + std::to_string(static_cast<int>(f)));
}

std::string epoch_name(const Channel &c) {
    const std::string code = channel_code(c);
    // Four empty codes joined by dots give "...", which would name nothing in a message.
    return (code == "..." ? std::string("the channel") : code) + (c.start == kNoStart ? "" : " from " + format_time(c.start));
}

std::string shortest(double x) {
    char buf[32];
    // Without a precision, to_chars gives the fewest digits that read back to the same double: 0.1
    // stays "0.1", 0.00001 becomes "1e-05". The longest double takes 24 characters, so 32 suffice.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    if (r.ec != std::errc()) fail(Code::Internal, "a number does not fit its text");
    return std::string(buf, r.ptr);
}

} // namespace resp
