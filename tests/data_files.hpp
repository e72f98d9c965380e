// The data files the tests read, and one walker over them.
//
// Two roots: tests/data (RESPONSE_TEST_DATA), the project's own files and
// copies, and the shared collection of real files (RESPONSE_SHARED_DATA,
// one definition in tests/shared_data.txt), read in place.  The shared root
// holds resp/, stationxml/ and sacpz/ of its own (all copied to tests/data),
// more/ and more2/, waveforms/ (recordings, and the response file of one of
// them) and reference/ (the field's evaluator's outputs).  Each collection
// is a folder the walker reads; one that is absent fails the test that
// walks it, naming it, since a table over it would otherwise pass on less.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"

namespace reftest {

inline const std::string kData = RESPONSE_TEST_DATA;
inline const std::string kShared = RESPONSE_SHARED_DATA;

// A folder of data files, by the name the tables use for it.
struct Collection {
    std::string name;  // "tests/data", "shared", "more", "more2", "waveforms"
    std::string root;
};

// Every collection, tests/data first.  The shared root's own files are
// those outside the folders listed after it.
inline const std::vector<Collection> &collections() {
    static const std::vector<Collection> all = {
        {"tests/data", kData},
        {"shared", kShared},
        {"more", kShared + "/more"},
        {"more2", kShared + "/more2"},
        {"waveforms", kShared + "/waveforms"},
    };
    return all;
}

// The path of a file the tables name relative to its collection:
// "more/...", "more2/..." and "waveforms/..." lie in the shared root,
// anything else in tests/data.
inline std::string data_path(std::string_view rel) {
    const std::string_view top = rel.substr(0, rel.find('/'));
    for (const Collection &c : collections())
        if (c.name == top) return kShared + "/" + std::string(rel);
    return kData + "/" + std::string(rel);
}

// A file's bytes as they are on disk.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's text, gzip content inflated (zlib reads other files as they are).
inline std::string text_of(const std::string &path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[1 << 16];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

enum class Role {
    Response,   // a response file
    Reference,  // an output of the field's evaluator (reference/)
    Fuzz,       // an input on which a fuzz target once failed (fuzz-regressions/)
    Recording,  // a miniSEED recording (waveforms/)
};

// A response file's format, told by its content, independently of the
// library's own recognition.
enum class Format { Xml, Json, Resp, SacPz, None };

inline Format format_of(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos) return Format::None;
    if (text[i] == '<') return Format::Xml;
    if (text[i] == '{') return Format::Json;
    if (text.find("B050F03") != std::string_view::npos) return Format::Resp;
    return Format::SacPz;
}

struct DataFile {
    std::string path;        // as the tests open it
    std::string collection;  // Collection::name
    std::string rel;         // relative to the collection's root: "resp/RESP.IU.ANMO.00.BHZ"
    Role role = Role::Response;
    Format format = Format::None;  // of a response file
    bool copy = false;       // a response file whose content an earlier collection holds too
};

// Every file of every collection present, sorted by path within each
// collection (prose left out), without reading them.
inline const std::vector<DataFile> &listed_files() {
    static const std::vector<DataFile> files = [] {
        namespace fs = std::filesystem;
        std::vector<DataFile> out;
        for (const Collection &c : collections()) {
            if (!fs::is_directory(c.root)) continue;
            std::vector<DataFile> here;
            for (auto it = fs::recursive_directory_iterator(c.root); it != fs::recursive_directory_iterator(); ++it) {
                const std::string rel = fs::relative(it->path(), c.root).generic_string();
                const std::string top = rel.substr(0, rel.find('/'));
                // The shared root's folders that are collections of their own.
                if (it->is_directory() && it.depth() == 0 && c.name == "shared" &&
                    std::any_of(collections().begin(), collections().end(),
                                [&](const Collection &o) { return o.name == top; })) {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_regular_file() || it->path().extension() == ".md") continue;
                DataFile f{it->path().string(), c.name, rel};
                if (top == "reference")
                    f.role = Role::Reference;
                else if (top == "fuzz-regressions")
                    f.role = Role::Fuzz;
                else if (it->path().extension() == ".mseed")
                    f.role = Role::Recording;
                here.push_back(std::move(f));
            }
            std::sort(here.begin(), here.end(), [](const DataFile &a, const DataFile &b) { return a.path < b.path; });
            for (DataFile &f : here) out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

// The same, each response file read for its format and for whether an
// earlier file holds the same text.
inline const std::vector<DataFile> &read_files() {
    static const std::vector<DataFile> files = [] {
        std::vector<DataFile> out = listed_files();
        std::set<std::string> seen;
        for (DataFile &f : out) {
            if (f.role != Role::Response) continue;
            const std::string text = text_of(f.path);
            f.format = format_of(text);
            f.copy = !seen.insert(text).second;
        }
        return out;
    }();
    return files;
}

// Fails the running test for each collection that is absent.
inline void require_collections() {
    for (const Collection &c : collections())
        if (!std::filesystem::is_directory(c.root))
            ADD_FAILURE() << "the collection " << c.name << " (" << c.root << ") is absent: the tables over every "
                          << "data file need it";
}

// A named choice of data files.  A choice of response files reads them
// (their format, their copies) and takes them from every collection, of
// which an absent one fails the test; reference outputs and fuzz inputs
// are the project's own (tests/data) and are only listed.
struct Filter {
    bool (*keep)(const DataFile &);
    bool responses = true;
};

namespace only {
// Every response file, each content once (a copy in a later collection is
// left out).
inline bool one_of_each(const DataFile &f) { return f.role == Role::Response && !f.copy; }
inline constexpr Filter responses{one_of_each};
// Every response file, copies included: for the tables that name each file.
inline constexpr Filter response_files{[](const DataFile &f) { return f.role == Role::Response; }};
inline constexpr Filter stationxml{[](const DataFile &f) { return one_of_each(f) && f.format == Format::Xml; }};
inline constexpr Filter stationxml_or_json{
    [](const DataFile &f) { return one_of_each(f) && (f.format == Format::Xml || f.format == Format::Json); }};
inline constexpr Filter resp_or_sacpz{
    [](const DataFile &f) { return one_of_each(f) && (f.format == Format::Resp || f.format == Format::SacPz); }};
inline constexpr Filter reference_outputs{
    [](const DataFile &f) { return f.role == Role::Reference && f.collection == "tests/data"; }, false};
inline constexpr Filter fuzz_inputs{[](const DataFile &f) { return f.role == Role::Fuzz; }, false};
} // namespace only

// The files a filter keeps, in walking order.
inline std::vector<DataFile> data_files(const Filter &filter) {
    if (filter.responses) require_collections();
    std::vector<DataFile> out;
    for (const DataFile &f : filter.responses ? read_files() : listed_files())
        if (filter.keep(f)) out.push_back(f);
    return out;
}

// The reader of a response file's format.
inline resp::ReadResult read_as(Format format, const resp::Source &src, const resp::ReadRequest &sel) {
    switch (format) {
    case Format::Xml: return resp::read_stationxml(src, sel);
    case Format::Json: return resp::read_json(src, sel);
    case Format::Resp: return resp::read_resp(src, sel);
    case Format::SacPz:
    case Format::None: break;
    }
    return resp::read_sacpz(src, sel);
}

// One channel epoch of a data file, read by the reader of its format and
// finished as a load finishes it.
struct Epoch {
    const DataFile &file;
    const std::string &path;       // file.path
    resp::Channel &channel;
    std::string name;              // PATH[#SELECTOR]: what loads it alone
};

// Every channel epoch of every response file the filter keeps (each
// content once): fn(path, channel), or fn(epoch).  A file is read whole
// once; one that fails so is read an epoch at a time, and so is a SAC
// pole-zero file, whose reader keeps the stages of its first match only.
// Returns the number of files; *unreadable counts the files and epochs a
// reader refuses, and the epochs a file gives no response.
template <class Fn> std::size_t for_each_epoch(Fn fn, int *unreadable = nullptr, const Filter &keep = only::responses) {
    int bad = 0;
    const std::vector<DataFile> files = data_files(keep);
    for (const DataFile &file : files) {
        const std::string text = text_of(file.path);
        const resp::Source src{file.path, text};
        std::vector<resp::Candidate> cands;
        try {
            cands = read_as(file.format, src, resp::ReadRequest()).candidates;  // a listing: converts none
        } catch (const resp::Error &) {
            ++bad;
            continue;
        }
        std::vector<resp::Channel> whole;
        if (file.format != Format::SacPz) {
            try {
                whole = read_as(file.format, src, resp::Selector()).matched;
            } catch (const resp::Error &) {
            }
        }
        auto call = [&](resp::Channel &ch, const std::string &name) {
            resp::finish_channel(ch);
            if constexpr (std::is_invocable_v<Fn &, const std::string &, resp::Channel &>)
                fn(file.path, ch);
            else
                fn(Epoch{file, file.path, ch, name});
        };
        // A document without codes (JSON) is one epoch, without candidates.
        if (cands.empty()) {
            for (resp::Channel &ch : whole) call(ch, file.path);
            continue;
        }
        const bool aligned = whole.size() == cands.size();
        const std::vector<resp::EpochName> sels = resp::epoch_selectors(cands);
        for (std::size_t i = 0; i < cands.size(); ++i) {
            const resp::Candidate &cand = cands[i];
            const std::string &sel = sels[i].selector;
            const std::string name = sel.empty() ? file.path : file.path + "#" + sel;
            if (cand.no_response) {
                ++bad;
                continue;
            }
            if (aligned && whole[i].start == cand.start && whole[i].end == cand.end &&
                resp::channel_code(whole[i]) == resp::channel_code(resp::channel_of(cand))) {
                call(whole[i], name);
                continue;
            }
            resp::Selector one;
            one.has_code = true;
            one.net = cand.net, one.sta = cand.sta, one.loc = cand.loc, one.cha = cand.cha;
            one.has_epoch = true;
            one.epoch_start = cand.start;
            one.epoch_end = cand.end;
            std::vector<resp::Channel> chs;
            try {
                chs = read_as(file.format, src, one).matched;
            } catch (const resp::Error &) {
                ++bad;
                continue;
            }
            if (!chs.empty()) call(chs.front(), name);  // exact bounds: a twin of it comes later
        }
    }
    if (unreadable) *unreadable = bad;
    return files.size();
}

} // namespace reftest
