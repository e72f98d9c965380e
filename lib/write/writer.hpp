// writer.hpp - channel epochs written as documents of the formats the
// readers read.  A document is written one finished channel at a time
// (select_channel gives them with their value lists), so that converting a
// whole file holds one epoch at a time.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/model.hpp"

namespace resp {

enum class WriteFormat { StationXML = 1, RESP = 2, SacPZ = 3, JSON = 4 };
// "stationxml", "resp", "sacpz", "json": the names of the C API, respeval and Perl.
const char *format_name(WriteFormat f);
bool format_named(std::string_view name, WriteFormat &f);

// What every writer is asked besides the channels.
struct WriteOptions {
    std::string created;  // the time written into headers that carry one ("" : now, in UTC)
};

// One document: add() each channel epoch in the order to write, then
// finish().  add() fails with Code::Unwritable, naming the stage, on what
// the format cannot hold, and writes nothing of that epoch.
class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    virtual void add(const Channel &c) = 0;
    virtual void finish() = 0;
};

// One writer per format, each in its own file of this folder.
std::unique_ptr<DocumentWriter> stationxml_writer(std::ostream &out, const WriteOptions &o);
std::unique_ptr<DocumentWriter> resp_writer(std::ostream &out, const WriteOptions &o);
std::unique_ptr<DocumentWriter> sacpz_writer(std::ostream &out, const WriteOptions &o);
std::unique_ptr<DocumentWriter> json_writer(std::ostream &out, const WriteOptions &o);
std::unique_ptr<DocumentWriter> make_writer(WriteFormat f, std::ostream &out, const WriteOptions &o);

// An epoch as the writers' refusals name it: "NET.STA.LOC.CHA from START",
// "the channel" where the file gives no code, without "from" where it
// gives no start.
std::string epoch_name(const Channel &c);

// The current time in UTC, in whole seconds, for headers that carry the
// time a document is written.
Time now_utc();
// The time of the headers that carry one: o.created as given, else now as
// "YYYY-MM-DDTHH:MM:SSZ".
std::string created_time(const WriteOptions &o);

// The shortest text that reads back (strtod) to the same double: "0.1",
// "1e-300", "-0"; every writer writes its numbers with it.
std::string shortest(double x);

} // namespace resp
