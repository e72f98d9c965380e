// index.cpp - the per-file index of channel epochs, kept for the process,
// and loads through it that read only the bytes of the epochs they need.
#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/fork.hpp"
#include "index/index.hpp"
#include "io/file.hpp"
#include "readers/reader.hpp"

namespace resp {
namespace {

// ---------------------------------------------------------------- kept indexes

// The indexes of the files used last.  An index costs some hundred bytes
// per epoch; a process that visits more files than this indexes the oldest
// again when it comes back to them.
constexpr std::size_t kKeptIndexes = 16;

class Kept {
public:
    void keep(std::shared_ptr<const FileIndex> index) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        list_.remove_if([&](const auto &i) { return i->key == index->key; });
        list_.push_front(std::move(index));
        if (list_.size() > kKeptIndexes) list_.pop_back();
    }

    std::shared_ptr<const FileIndex> find(const FileKey &key) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        for (auto it = list_.begin(); it != list_.end(); ++it)
            if ((*it)->key == key) {
                list_.splice(list_.begin(), list_, it);
                return list_.front();
            }
        return nullptr;
    }

    void drop(const FileKey &key) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        list_.remove_if([&](const auto &i) { return i->key == key; });
    }

    void clear() {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        list_.clear();
    }

    // An index's catalog, under the lock that guards it.
    void set_catalog(const FileIndex &index, std::shared_ptr<const KeptCatalog> c) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        index.catalog = std::move(c);
    }
    std::shared_ptr<const KeptCatalog> catalog_of(const FileIndex &index) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        return index.catalog;
    }

private:
    ForkSafeMutex mutex_;
    std::list<std::shared_ptr<const FileIndex>> list_;
};

Kept &kept() {
    static Kept k;  // its mutex guards it
    return k;
}

bool indexed_format(Format f) { return f == Format::Xml || f == Format::Resp; }

// ---------------------------------------------------------------- stale indexes

// A file rewritten in place with its size and times kept (a file system of
// one-second times, or times set back) has the same key as the file that
// was indexed.  So each load checks the bytes it takes from the index: the
// epoch's, against a checksum taken when indexing, and the start tags it
// inherits, against the index's copies; on a difference the file is indexed
// again.
struct StaleIndex {};

std::string_view epoch_bytes(std::string_view text, const IndexedEpoch &e) {
    if (e.end < e.begin.offset || e.end > text.size()) return {};
    return text.substr(static_cast<std::size_t>(e.begin.offset), static_cast<std::size_t>(e.end - e.begin.offset));
}

// The readers take each epoch's checksum in their indexing pass; the
// streaming index takes them after it.
void take_sums(FileIndex &idx, std::string_view text) {
    for (IndexedEpoch &e : idx.epochs) e.sum = checksum(epoch_bytes(text, e));
}

// The file's bytes [offset, offset + n): in its text, or read from the
// file into hold when it is read by pieces.
std::string_view bytes_at(const FileText &file, std::uint64_t offset, std::uint64_t n, std::string &hold) {
    if (file.by_pieces && file.text.empty()) {
        if (offset > file.key.size || n > file.key.size - offset) fail(Code::Open, file.path + ": the file changed while it was read");
        hold = read_piece(file, offset, static_cast<std::size_t>(n));
        return hold;
    }
    if (offset > file.text.size() || n > file.text.size() - offset) fail(Code::Open, file.path + ": the file changed while it was read");
    return file.text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
}

// The size of the file's text as the index has it.
std::uint64_t text_size(const FileText &file) {
    return file.by_pieces && file.text.empty() ? file.key.size : file.text.size();
}

// Throws StaleIndex when the file does not hold start tag t where the index saw it.
void check_tag(const FileText &file, const XmlTag &t) {
    std::string hold;
    if (t.at.offset + t.open.size() > text_size(file) || bytes_at(file, t.at.offset, t.open.size(), hold) != t.open)
        throw StaleIndex{};
}

// Throws StaleIndex when bytes, epoch e's as the file holds them now, or
// the start tags e inherits, are not those the index saw.
void check_bytes(const FileText &file, const FileIndex &idx, const IndexedEpoch &e, std::string_view bytes) {
    if (checksum(bytes) != e.sum) throw StaleIndex{};
    if (idx.format != Format::Xml) return;
    for (const XmlTag *t : {&idx.tags.at(0), &idx.tags.at(e.network), &idx.tags.at(e.station)}) check_tag(file, *t);
}

// Epoch e's bytes, read into hold when the file is read by pieces;
// StaleIndex when the file is shorter than the index has it.
std::string_view epoch_text(const FileText &file, const IndexedEpoch &e, std::string &hold) {
    if (e.end < e.begin.offset || e.end > text_size(file)) throw StaleIndex{};
    return bytes_at(file, e.begin.offset, e.end - e.begin.offset, hold);
}

// Fails for an epoch larger than one read may take, before it is read.
void limit_epoch(const FileText &file, const IndexedEpoch &e) {
    const std::uint64_t size = e.end - e.begin.offset;
    if (e.end < e.begin.offset) fail(Code::Open, file.path + ": the file changed while it was read");
    if (size > kMaxEpochBytes)
        fail(Code::Limit, file.path + ":" + std::to_string(e.begin.line) + ": " + channel_code(e.cand) +
             ": channel description of " +
             std::to_string(size) + " bytes; at most " + std::to_string(kMaxEpochBytes) + " bytes (" +
             std::to_string(kMaxEpochBytes >> 20) + " MiB) are read for one channel");
}

// Throws StaleIndex when the bytes of epoch e are not those the index saw.
void check_epoch(const FileText &file, const FileIndex &idx, const IndexedEpoch &e) {
    std::string hold;
    check_bytes(file, idx, e, epoch_text(file, e, hold));
}

// ---------------------------------------------------------------- listed runs

// A listing counts the values of a stage's lists without reading them, so
// the text a listing parses holds a run of sibling coefficient elements
// (NumeratorCoefficient, Numerator) as its first element alone, with the
// run's length beside it (ListRun), and the pieces after each run placed in
// the file as they were.  Only elements of the plainest form are taken: a
// start tag of quoted attribute values without '<' or '>', text without
// '<' or '>', and the end tag; whatever else is parsed as written.
// A text larger than kMaxFoldedBytes is parsed as written: a smaller one,
// folded or not, is a document far within its budget (kXmlBudgetBase), so
// that no budget tells the two apart.  An epoch with a CDATA section is
// parsed as written too: its text may hold what looks like elements.
constexpr std::size_t kMaxFoldedBytes = std::size_t(256) << 10;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr auto kMark = [](auto c) { return (c == '<') | (c == '>'); };
constexpr auto kNotBlank = [](auto c) { return (c != ' ') & (c != '\t') & (c != '\n') & (c != '\r'); };

// The end of the plain element called name at t[i], or 0 where t[i] starts
// no such element.
std::size_t plain_element(std::string_view t, std::size_t i, std::string_view name) {
    const std::size_t n = t.size();
    std::size_t k = i + 1 + name.size();
    if (k >= n || t[i] != '<' || t.substr(i + 1, name.size()) != name) return 0;
    if (t[k] != '>') {
        if (!blank(t[k]) && t[k] != '/') return 0;
        for (;;) {
            const std::size_t before = k;
            while (k < n && blank(t[k])) ++k;
            if (k >= n) return 0;
            if (t[k] == '>') break;
            if (t[k] == '/') return k + 1 < n && t[k + 1] == '>' ? k + 2 : 0;
            if (k == before) return 0;  // attributes are apart from the name and from each other
            const std::size_t a = k;
            while (k < n && !blank(t[k]) && t[k] != '=' && t[k] != '>' && t[k] != '/' && t[k] != '<' &&
                   t[k] != '"' && t[k] != '\'')
                ++k;
            if (k == a) return 0;
            while (k < n && blank(t[k])) ++k;
            if (k >= n || t[k] != '=') return 0;
            ++k;
            while (k < n && blank(t[k])) ++k;
            if (k >= n || (t[k] != '"' && t[k] != '\'')) return 0;
            const char q = t[k++];
            while (k < n && t[k] != q) {
                if (t[k] == '<' || t[k] == '>') return 0;
                ++k;
            }
            if (k >= n) return 0;
            ++k;
        }
    }
    k = find_first(t, k + 1, kMark);  // the text, to the end tag
    if (k + 3 + name.size() > n || t[k] != '<' || t[k + 1] != '/' || t.substr(k + 2, name.size()) != name) return 0;
    k += 2 + name.size();
    if (t[k] == '>') return k + 1;
    while (k < n && blank(t[k])) ++k;
    return k < n && t[k] == '>' ? k + 1 : 0;
}

bool has_cdata(std::string_view t) { return t.find("<![CDATA[") != std::string_view::npos; }

// Appends bytes to doc with each run of two or more plain elements held by
// its first (runs, by doc offset), each piece after a run placed in the file
// (origins; from is the place of bytes[0]).
void append_folded(std::string &doc, std::string_view bytes, Place from, std::vector<Origin> &origins,
                   std::vector<ListRun> &runs) {
    std::size_t pos = 0;           // bytes[pos...] are not yet appended
    std::size_t seen = 0;          // bytes[...seen] have been placed: line and line_start
    std::uint64_t line = from.line;
    std::int64_t line_start = 1 - static_cast<std::int64_t>(from.column);  // bytes offset of the line's first byte
    const char *const b = bytes.data();
    for (std::size_t i = 0;;) {
        const void *hit = ::memmem(b + i, bytes.size() - i, "<Numerator", 10);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const char *>(hit) - b);
        std::string_view name = "NumeratorCoefficient";
        std::size_t first = plain_element(bytes, i, name);
        if (!first) first = plain_element(bytes, i, name = "Numerator");
        if (!first) {
            ++i;
            continue;
        }
        std::size_t count = 1, last = first;
        while (const std::size_t e = plain_element(bytes, find_first(bytes, last, kNotBlank), name)) {
            ++count;
            last = e;
        }
        if (count > 1) {
            // The place of bytes[last], where the text goes on after the run.
            const std::string_view between = bytes.substr(seen, last - seen);
            if (const std::size_t nl = count_newlines(between)) {
                line += nl;
                line_start = static_cast<std::int64_t>(seen + between.rfind('\n') + 1);
            }
            seen = last;
            doc.append(bytes.substr(pos, first - pos));
            runs.push_back(ListRun{doc.size() - (first - i), count});
            origins.push_back(Origin{doc.size(), Place{from.offset + last, line,
                                                       static_cast<std::uint64_t>(static_cast<std::int64_t>(last) -
                                                                                  line_start + 1)}});
            pos = last;
        }
        i = last;
    }
    doc.append(bytes.substr(pos));
}

// Epoch e read from bytes, its own (epoch_text); for StationXML with the
// start tags around them, placed in the file for messages.
ReadResult read_bytes(const FileText &file, const FileIndex &idx, const IndexedEpoch &e, std::string_view bytes,
                      const ReadRequest &req) {
    if (idx.format == Format::Resp) {
        const Origin at[] = {Origin{0, e.begin}};
        return read_resp(Source{file.path, bytes, at, idx.lines}, req);
    }

    // StationXML: the root, network and station start tags, the channel,
    // and the end tags its bytes do not hold.
    const XmlTag *around[] = {&idx.tags.at(0), &idx.tags.at(e.network), &idx.tags.at(e.station)};
    std::string doc;
    std::size_t need = bytes.size();
    for (const XmlTag *t : around) need += t->open.size() + 2 * t->name.size() + 3;
    doc.reserve(need);
    std::vector<Origin> at;
    std::vector<ListRun> runs;
    for (const XmlTag *t : around) {
        at.push_back(Origin{doc.size(), t->at});
        doc += t->open;
    }
    at.push_back(Origin{doc.size(), e.begin});
    if (req.listing && !req.match && need <= kMaxFoldedBytes && !has_cdata(bytes))
        append_folded(doc, bytes, e.begin, at, runs);
    else
        doc += bytes;
    for (int i = 2 - e.closed; i >= 0; --i) {
        doc += "</";
        doc += around[i]->name;
        doc += '>';
    }
    return read_stationxml(Source{file.path, doc, at, idx.lines, true, runs}, req);
}

} // namespace

// ---------------------------------------------------------------- one epoch

ReadResult read_epoch(const FileText &file, const FileIndex &idx, const IndexedEpoch &e, const ReadRequest &req) {
    limit_epoch(file, e);
    std::string hold;
    try {
        return read_bytes(file, idx, e, epoch_text(file, e, hold), req);
    } catch (const StaleIndex &) {
        fail(Code::Open, file.path + ": the file changed while it was read");
    }
}

namespace {

// ---------------------------------------------------------------- the index

bool code_less(const Candidate &a, const Candidate &b) {
    if (a.net != b.net) return a.net < b.net;
    if (a.sta != b.sta) return a.sta < b.sta;
    if (a.loc != b.loc) return a.loc < b.loc;
    return a.cha < b.cha;
}

void order_by_code(FileIndex &idx) {
    idx.by_code.resize(idx.epochs.size());
    for (std::size_t i = 0; i < idx.epochs.size(); ++i) idx.by_code[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(idx.by_code.begin(), idx.by_code.end(), [&](std::uint32_t a, std::uint32_t b) {
        return code_less(idx.epochs[a].cand, idx.epochs[b].cand);
    });
}

// The epochs of sel's code, in file order (order_by_code keeps it within a code).
std::span<const std::uint32_t> epochs_of_code(const FileIndex &idx, const Selector &sel) {
    Candidate key;
    key.net = sel.net, key.sta = sel.sta, key.loc = sel.loc, key.cha = sel.cha;
    const auto &e = idx.epochs;
    auto lo = std::partition_point(idx.by_code.begin(), idx.by_code.end(),
                                   [&](std::uint32_t i) { return code_less(e[i].cand, key); });
    auto hi = std::partition_point(lo, idx.by_code.end(), [&](std::uint32_t i) { return !code_less(key, e[i].cand); });
    return {lo, hi};
}

std::shared_ptr<const FileIndex> make_index(const FileText &file, ReadResult &rr) {
    auto idx = std::make_shared<FileIndex>();
    idx->key = file.key;
    idx->format = file.format;
    idx->epochs = std::move(rr.epochs);
    idx->tags = std::move(rr.tags);
    idx->lines = rr.lines;
    idx->map = file.map;
    idx->pieces = file.by_pieces;
    order_by_code(*idx);
    rr.epochs.clear();
    rr.tags.clear();
    return idx;
}

// What read_text(file, sel) gives, from the index: every epoch in file
// order, those that match converted from their own bytes.  An epoch whose
// dates do not parse fails where the whole file's reader fails on it: when
// a selector names its code.  A selector with a code looks at the epochs
// of that code alone, which are all it can match.
ReadResult through(const FileText &file, const FileIndex &idx, const ReadRequest &req) {
    ReadResult rr;
    if (req.match) {
        const Selector &sel = *req.match;
        const IndexedEpoch *empty = nullptr;
        auto visit = [&](const IndexedEpoch &e) {
            if (!e.dates_ok) {
                check_epoch(file, idx, e);
                read_epoch(file, idx, e, sel);  // fails as the whole read does
                return;
            }
            // Epochs visited by code have it already: their times alone decide.
            const Candidate &c = e.cand;
            if (!sel.matches_times(c.start, c.end)) return;
            if (!sel.exact_code() && !sel.matches_code(c.net, c.sta, c.loc, c.cha)) return;
            check_epoch(file, idx, e);
            if (e.cand.no_response) {
                rr.matched.push_back(channel_of(e.cand));
                if (!empty) empty = &e;
                return;
            }
            ReadResult one = read_epoch(file, idx, e, sel);
            for (Channel &c : one.matched) rr.matched.push_back(std::move(c));
        };
        if (sel.exact_code())
            for (std::uint32_t i : epochs_of_code(idx, sel)) visit(idx.epochs[i]);
        else
            for (const IndexedEpoch &e : idx.epochs) visit(e);
        if (rr.matched.size() == 1 && empty) rr.matched = read_epoch(file, idx, *empty, sel).matched;  // fails: no response
    }

    if (req.all || rr.matched.size() != 1) {
        rr.candidates.reserve(idx.epochs.size());
        // A listing reads each epoch from its own bytes, as the whole read
        // reads it, and hands it up at its place among the candidates.
        // The bytes are checked against the index once the reader has
        // read them, while they are at hand: before the epoch is handed
        // up, or when the reader ends without handing it up.
        ReadRequest listing;
        std::size_t position = 0;
        const IndexedEpoch *unchecked = nullptr;
        std::string_view bytes;
        const auto check = [&] {
            if (unchecked) check_bytes(file, idx, *std::exchange(unchecked, nullptr), bytes);
        };
        if (req.listing)
            listing.listing = [&](Listed &l) {
                check();
                l.position = position;
                req.listing(l);
            };
        for (const IndexedEpoch &e : idx.epochs) {
            if (!e.listed) continue;
            position = rr.candidates.size();
            rr.candidates.push_back(e.cand);
            const Candidate &c = e.cand;
            if (req.listing && !req.converts(c.net, c.sta, c.loc, c.cha, c.start, c.end)) {
                limit_epoch(file, e);
                std::string hold;
                bytes = epoch_text(file, e, hold);
                unchecked = &e;
                try {
                    read_bytes(file, idx, e, bytes, listing);
                } catch (...) {
                    check();  // a failure of other bytes than the index's is a stale index
                    throw;
                }
                check();
            }
        }
    }
    return rr;
}

} // namespace

IndexedFile open_indexed(const std::string &path) {
    IndexedFile f{open_file(path), nullptr};
    if (f.file.keyed) f.index = kept().find(f.file.key);
    if (f.index && f.index->map) adopt_text(f.file, f.index->map, f.index->format);
    else if (f.index && f.index->pieces) adopt_pieces(f.file, f.index->format);
    else {
        read_content(f.file);  // the index of content inflated into memory holds no text
        if (f.index && f.index->format != f.file.format) f.index = nullptr;
    }
    return f;
}

namespace {

// f, whose kept index is of other bytes than the file's, forgotten with
// its index and opened again.
void read_again(IndexedFile &f) {
    if (f.index) kept().drop(f.index->key);
    const std::string path = f.file.path;
    f = IndexedFile{open_file(path), nullptr};
    read_content(f.file);
}

// read_indexed, with the index it finds kept or makes; StaleIndex when a
// kept index is of other bytes than the file's.
ReadResult read_through(IndexedFile &f, const ReadRequest &req) {
    const FileText &file = f.file;
    if (!indexed_format(file.format) || !file.keyed) return read_text(file, req);
    // A listing of every epoch of a RESP text held in memory reads it whole
    // in one pass, as a first use does, and indexes it anew from the bytes
    // it reads: one reader for the whole text costs less than one for each
    // epoch.  A StationXML document costs more as one than epoch by epoch.
    const bool relist = f.index && req.all && req.listing && file.format == Format::Resp && !file.text.empty();
    if (!f.index || relist) {
        bool whole = !(file.format == Format::Xml && file.text.size() > kMaxDocumentBytes);
        if (whole) {
            // The first load reads the whole file, as it must to list its
            // epochs, and keeps where they lie; a document that would take
            // too much memory is read as a larger file is.
            ReadRequest indexing = req;
            indexing.index = true;
            try {
                ReadResult rr = read_text(file, indexing);
                f.index = make_index(file, rr);
                kept().keep(f.index);
                return rr;
            } catch (const DocumentTooLarge &) {
                whole = false;
            }
        }
        auto streamed = std::make_shared<FileIndex>(index_stationxml_stream(file.path, file.text));
        streamed->key = file.key;
        streamed->format = file.format;
        streamed->map = file.map;
        streamed->pieces = file.by_pieces;
        take_sums(*streamed, file.text);
        order_by_code(*streamed);
        f.index = streamed;
        kept().keep(f.index);
        return through(file, *f.index, req);
    }
    return through(file, *f.index, req);
}

} // namespace

ReadResult read_indexed(IndexedFile &f, const ReadRequest &req) {
    const bool was_kept = f.index != nullptr;
    const std::string path = f.file.path;
    try {
        return read_through(f, req);
    } catch (const StaleIndex &) {
        if (!was_kept) fail(Code::Open, path + ": the file changed while it was read");
    }
    // The kept index is of other bytes: read and index the file again.
    read_again(f);
    try {
        return read_through(f, req);
    } catch (const StaleIndex &) {
        fail(Code::Open, path + ": the file changed while it was read");
    }
}

void keep_catalog(const IndexedFile &f, std::shared_ptr<const KeptCatalog> c) {
    if (f.index) kept().set_catalog(*f.index, std::move(c));
}

std::shared_ptr<const KeptCatalog> kept_catalog(IndexedFile &f) {
    if (!f.index) return nullptr;
    std::shared_ptr<const KeptCatalog> c = kept().catalog_of(*f.index);
    if (!c) return nullptr;
    try {
        // Each start tag once (the epochs share them), then each epoch's bytes.
        for (const XmlTag &t : f.index->tags) check_tag(f.file, t);
        for (const IndexedEpoch &e : f.index->epochs) {
            std::string hold;
            if (checksum(epoch_text(f.file, e, hold)) != e.sum) throw StaleIndex{};
        }
        return c;
    } catch (const StaleIndex &) {
    }
    read_again(f);
    return nullptr;
}

void forget_indexes() {
    kept().clear();
    ::malloc_trim(0);  // what the indexes held goes back to the system
}

std::shared_ptr<const FileIndex> kept_index(const FileKey &key) { return kept().find(key); }

} // namespace resp
