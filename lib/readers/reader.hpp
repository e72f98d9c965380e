// reader.hpp - what a reader is asked for and what it returns; the four
// readers, and the one that a file's recognised format names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <optional>
#include <vector>

#include "base/model.hpp"
#include "io/file.hpp"

namespace resp {

// A StationXML text whose document would take more memory than its bytes
// allow (kXmlBudgetFactor); the loader then reads it without a document.
class DocumentTooLarge : public Error {
public:
    using Error::Error;
};

// Memory a StationXML document may take, as a multiple of its text's bytes
// plus kXmlBudgetBase: real files above 50 kB take 2 to 3.2 times their
// size (smaller ones are within the base), a file of tiny elements up to 17
// times.
constexpr std::size_t kXmlBudgetFactor = 4;
constexpr std::size_t kXmlBudgetBase = std::size_t(16) << 20;

// Channel epochs in one file: far beyond any real file, they bound what a
// hostile one makes a reader or an index hold.
constexpr std::size_t kMaxFileEpochs = 1000000;
// And at most one per this many bytes of the text (past the first 1024): an
// epoch's candidate and index take some hundred bytes however short it is,
// so the memory they take stays a fraction of the file's size.  Real epochs
// take 1,300 bytes and more.
constexpr std::size_t kMinEpochBytes = 256;

// The epochs a text of this size may hold, and the failure past them.
inline std::size_t epoch_cap(std::size_t bytes) {
    const std::size_t by_size = 1024 + bytes / kMinEpochBytes;
    return by_size < kMaxFileEpochs ? by_size : kMaxFileEpochs;
}
inline std::string too_many_epochs(std::size_t bytes) {
    return "more than " + std::to_string(epoch_cap(bytes)) + " channel epochs in " + std::to_string(bytes) +
           " bytes (at most one per " + std::to_string(kMinEpochBytes) + " bytes past the first 1024, and " +
           std::to_string(kMaxFileEpochs) + " in one file)";
}

// The failure of a list of one stage (what: "poles", "rows", ...) at its
// first value past kMaxStageValues: each reader refuses it there, before
// the value is held.
inline std::string too_many_values(std::string_view what) {
    return "more than " + std::to_string(kMaxStageValues) + " " + std::string(what) + " in one stage";
}

// Elements nested deeper than this are refused by both StationXML parsers,
// at the first one in document order: StationXML needs fewer than 20
// levels, and a parser's memory grows with the depth.
constexpr std::size_t kMaxXmlDepth = 64;
constexpr const char *kTooDeep = "elements nested more than 64 levels deep (StationXML needs fewer than 20)";
static_assert(kMaxXmlDepth == 64, "kTooDeep names the bound");

// Why a StationXML document with a DTD is refused, whichever parser finds it.
constexpr const char *kDoctypeRefused =
    "document type declarations (DOCTYPE) are not accepted: StationXML needs no DTD and its entities are never "
    "expanded";

// ---------------------------------------------------------------- selection

// What a name's "#..." suffix asks for.  Without has_code any channel
// matches; with it each of the four codes matches its pattern, in which
// '?' stands for one character and '*' for any run of them (none
// included), every other character for itself; an empty location pattern
// (written as nothing or "--") matches the empty location only.
struct Selector {
    bool has_code = false;
    std::string net, sta, loc, cha;
    bool wildcards = false;     // some pattern holds '?' or '*'
    bool has_time = false;      // "@TIME": every epoch with start <= time < end
    Time time = 0;
    bool has_epoch = false;     // "@START/END": the epoch with exactly these bounds
    Time epoch_start = kNoStart, epoch_end = kOpenEnd;
    bool has_window = false;    // "@START~END": every epoch that holds a time from START to END,
                                // start <= window_end and window_start < end
    Time window_start = kNoStart, window_end = kOpenEnd;

    bool matches(const std::string &n, const std::string &s, const std::string &l,
                 const std::string &c, Time start, Time end) const;
    // Whether the code alone matches (the times aside).
    bool matches_code(const std::string &n, const std::string &s, const std::string &l, const std::string &c) const;
    // Whether the times alone match (the code aside).
    bool matches_times(Time start, Time end) const;
    // Whether the selector names one code exactly, which only that code matches.
    bool exact_code() const { return has_code && !wildcards; }
};

// Whether text matches pattern, '?' one character and '*' any run of them:
// in O(pattern x text) steps at worst, without backtracking past the last '*'.
bool code_matches(std::string_view pattern, std::string_view text);

// An epoch a listing read (ReadRequest::listing), handed up as soon as it
// is read, so that a listing holds one epoch's channel at a time.
struct Listed {
    std::size_t position = 0;     // its place among the read's candidates
    Channel *channel = nullptr;   // as the reader gives it (stages without their value lists where the reader
                                  // leaves them out); null when it cannot be read
    std::string error;            // why it cannot be read
    int nstages = 0;              // without a channel: the stages the reader counted before the fault
};

// What a read is asked for: which epochs to convert in full, and apart
// from them what else to produce.
struct ReadRequest {
    std::optional<Selector> match;  // the epochs to convert; none: convert no epoch (a listing)
    // Every epoch not converted is read as a Channel and handed here, a fault
    // in it as its error (the read goes on with the next epoch).
    std::function<void(Listed &)> listing;
    bool index = false;             // record where each epoch lies (ReadResult::epochs, tags, lines)
    bool all = false;               // through an index: every candidate, even when one epoch matches

    ReadRequest() = default;
    ReadRequest(const Selector &s) : match(s) {}  // convert what s matches

    // Whether the epoch is one to convert.
    bool converts(const std::string &n, const std::string &s, const std::string &l, const std::string &c,
                  Time start, Time end) const {
        return match && match->matches(n, s, l, c, start, end);
    }
    // Whether an epoch of this code may be one to convert, whatever its
    // times: its times must then parse.
    bool may_convert(const std::string &n, const std::string &s, const std::string &l, const std::string &c) const {
        return match && match->matches_code(n, s, l, c);
    }
    // Hands up epoch position of a listing: its channel, or without one
    // why it cannot be read and the stages counted.
    void list(std::size_t position, Channel *channel, std::string error = {}, int nstages = 0) const;
};

// The selector text after '#' ("NET.STA.LOC.CHA", "NET.STA.LOC.CHA@TIME",
// "@TIME", "NET.STA.LOC.CHA@START/END", "@START/END", "...@START~END",
// "@START~END"; START and END are times or "open"); name is the whole name,
// for messages.
Selector parse_selector(const std::string &name, const std::string &text);

// An epoch a reader saw, for the candidate list of a failed selection and for listings.
struct Candidate {
    std::string net, sta, loc, cha;
    Time start = kNoStart, end = kOpenEnd;
    bool no_response = false;   // the file gives the epoch no response (StationXML)
};

// A Channel with the codes and epoch of a candidate, and nothing else yet.
Channel channel_of(const Candidate &c);

// A location code as the files write it: "--" and "??" mean the empty
// location (a selector's "??" is a pattern, Selector).  Blanks around it
// are the caller's to trim.
std::string location_code(std::string_view code);

// A run of sibling list elements of one name that a listing's text holds
// as its first element alone (the listing counts them, Stage::listed): the
// text offset of that element's '<', and the elements of the run.
struct ListRun {
    std::size_t at = 0, count = 0;
};

// The bytes of a file, with the name used in messages.
struct Source {
    std::string name;       // the path as opened
    std::string_view text;  // whole content, decompressed, or pieces of it (origins)
    std::span<const Origin> origins = {};  // where the pieces lie in the file; empty: text is the whole file
    int lines = -1;         // lines of the whole file, when text is pieces of it
    bool checked = false;   // StationXML pieces of a file whose whole text both parsers took
    std::span<const ListRun> runs = {};  // StationXML listed: runs held by their first element, by offset
};

// Where one epoch's description lies in a file, as a reader asked for it
// (ReadRequest::index) found it.  Later loads of the epoch read only its bytes.
struct IndexedEpoch {
    Candidate cand;          // as listed; times that do not parse are left open
    bool listed = true;      // among the candidates (StationXML leaves out an epoch whose dates do not parse)
    bool dates_ok = true;    // its times parse; one whose do not fails when a selector names its code
    Place begin;             // where its description starts
    std::uint64_t end = 0;   // offset just past it
    // StationXML: the start tags around it (ReadResult::tags; 0 is the
    // root), and how many of the three end within [begin, end).
    std::uint32_t network = 0, station = 0;
    std::uint8_t closed = 0;
    std::uint64_t sum = 0;   // checksum of [begin, end) when indexed (index.cpp)
};

// A start tag as the file writes it, with its element's name.
struct XmlTag {
    std::string name, open;
    Place at;
};

// What a reader returns: every epoch it saw, and those the selector matches
// fully converted.  A reader converts only matching epochs, so a fault in an
// epoch nobody asked for does not fail the load.  An epoch the file gives no
// response (Candidate::no_response) matches as a Channel without stages
// when others match too, and fails the read when it is the only match.
struct ReadResult {
    std::vector<Candidate> candidates;
    std::vector<Channel> matched;
    // ReadRequest::index: every epoch, listed or not, in file order, the start
    // tags they need (StationXML) and the file's lines.
    std::vector<IndexedEpoch> epochs;
    std::vector<XmlTag> tags;
    int lines = -1;
};

ReadResult read_json(const Source &src, const ReadRequest &req);
ReadResult read_resp(const Source &src, const ReadRequest &req);
ReadResult read_stationxml(const Source &src, const ReadRequest &req);
ReadResult read_sacpz(const Source &src, const ReadRequest &req);

// The reader of the file's recognised format, with sel, on its whole text.
ReadResult read_text(const FileText &file, const ReadRequest &req);

} // namespace resp
