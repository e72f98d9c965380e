// index.hpp - where each channel epoch of a file lies, found in one pass at
// the file's first use and kept for the process (index.cpp), so that later
// loads of the file read only the bytes of the epochs they need.
//
// StationXML up to kMaxDocumentBytes is parsed whole at its first load, as
// a one-channel file needs anyway, and the index is taken from that
// document; a larger file is indexed by a streaming parser
// (index_stationxml_stream) and never held as a document.  SEED RESP is
// indexed by its reader's own line scan.  SAC pole-zero and JSON files are
// read whole at every load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/file.hpp"
#include "readers/reader.hpp"

namespace resp {

// StationXML text larger than this is not parsed as one document.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t(256) << 20;
// A channel epoch's description larger than this is refused before it is parsed.
constexpr std::uint64_t kMaxEpochBytes = std::uint64_t(256) << 20;

// What a catalog shows of one epoch (inventory/catalog.cpp): a function of
// its finished channel alone, or the fault that keeps the epoch from one.
struct CatalogEntry {
    std::string insname, input_units, output_units;
    double sample_rate = 0;
    bool has_sensitivity = false;
    double sensitivity = 0, sensitivity_frequency = 0;
    int nstages = 0;
    bool has_response = false;
    // ResponseEpochInfo's
    double latitude = kUnstated, longitude = kUnstated, elevation = kUnstated, depth = kUnstated,
           azimuth = kUnstated, dip = kUnstated, stated_sample_rate = 0;
    std::string sensor, datalogger, input_units_description, output_units_description;
    std::string error;  // set: the fields above but nstages are unknown
    // The kinds of the units (UnitKind) and the input unit's factor to SI,
    // taken once when the entry is made; those of no unit by default.
    int input_kind = 0, output_kind = 0;
    double input_scale = 1;
};

// A file's catalog as its reader and the rules made it: every candidate,
// with its entry and its selector.  Kept with the file's index, so that a
// catalog of the file unchanged since reads none of its epochs again.
struct KeptCatalog {
    std::vector<Candidate> candidates;
    std::vector<CatalogEntry> entries;
    std::vector<std::string> selectors;  // empty: the file's only epoch needs none
};

// The epochs of one file, in file order, with what a load of one of them
// needs from the rest of the file.
struct FileIndex {
    FileKey key;
    Format format = Format::Unknown;
    std::vector<IndexedEpoch> epochs;
    std::vector<XmlTag> tags;  // StationXML: start tags around the epochs; tags[0] is the root
    int lines = 0;             // lines of the file
    std::shared_ptr<const Mapping> map;  // the text as the first load mapped (or inflated) it, for the later ones
    bool pieces = false;                 // or none: the later loads read their bytes from the file (FileText::by_pieces)
    // Positions in epochs ordered by channel code, in file order within a
    // code, so that a load by code looks only at that channel's epochs.
    std::vector<std::uint32_t> by_code;
    // The file's catalog, once one was made through this index; set and
    // read under the kept indexes' lock (keep_catalog, kept_catalog).
    mutable std::shared_ptr<const KeptCatalog> catalog;
};

// Epoch e of file, as idx has it, read alone with req, as the whole file's
// reader would read it (the same channel, or the same failure).
ReadResult read_epoch(const FileText &file, const FileIndex &idx, const IndexedEpoch &e, const ReadRequest &req);

// The kept index of the file with this key, or null.
std::shared_ptr<const FileIndex> kept_index(const FileKey &key);

// A file opened for reading through its index: a file read before whose
// index is kept comes with that index and its text as the index holds it
// (already mapped or inflated, its format known); any other is read.  The
// kept indexes are looked up once, here.
struct IndexedFile {
    FileText file;
    std::shared_ptr<const FileIndex> index;  // null until one is made
};
IndexedFile open_indexed(const std::string &path);

// The same result as read_text, through the file's index for the formats
// that have one (made and kept at the file's first use).  Without all, the
// candidates are filled in only when the selector does not match exactly
// one epoch (ReadRequest::all).
ReadResult read_indexed(IndexedFile &f, const ReadRequest &req);

// Keeps c with f's index, when f has one.
void keep_catalog(const IndexedFile &f, std::shared_ptr<const KeptCatalog> c);

// The catalog kept with f's index when every epoch's bytes, and the start
// tags they inherit, are still those indexed, as each load checks its own;
// null otherwise.  An index found stale is forgotten and f read again.
std::shared_ptr<const KeptCatalog> kept_catalog(IndexedFile &f);

// The index of a StationXML text, by a streaming parser, without building a
// document: the same epochs, candidates, tags and lines as the reader gives
// with ReadRequest::index, and the same refusals of the document as a whole
// (no DOCTYPE, no entity declaration, malformed XML, a root that is not
// FDSNStationXML) with their messages naming name, line and column.
FileIndex index_stationxml_stream(const std::string &name, std::string_view text);

// Forget every kept index (tests, and callers that hold many files).
void forget_indexes();

} // namespace resp
