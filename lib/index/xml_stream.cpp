// xml_stream.cpp - the index of a StationXML text too large to parse as one
// document, by expat's streaming parser.
//
// It gives what read_stationxml gives with Selector::index: for every
// Channel of a Station of a Network of the root, in document order, its
// candidate (codes, dates, no_response, as the reader builds them), where
// its '<' is, and the start tags of the root and of the Network and Station
// around it.  Names count as the reader's local() counts them.
//
// Where an epoch ends differs from the reader's index: here `end` is the
// offset just past the Channel's own end tag (or past its empty-element
// tag) and `closed` is 0, so a consumer appends the Station, Network and
// root end tags itself.  (The reader ends an epoch at the next node in its
// DOM, which expat does not have.)
//
// The text is fed to expat in pieces; what is kept is the index itself and
// the start tags of the open Network and Station, so memory does not grow
// with the text.  Attribute values and names are taken from the start tag's
// bytes as the file writes them, decoded as pugixml decodes them (the
// predefined entities and character references, nothing else), not from
// expat's normalised and transcoded values.
//
// The parser is told the text is ISO-8859-1, whatever the document
// declares: every byte is then a character, as for the reader's pugixml,
// which takes the bytes as they are.  A UTF-8 byte-order mark is skipped
// before the parser sees it (expat would take it for UTF-8 and refuse the
// bytes that are not).  No DTD is ever read: a DOCTYPE stops the parse at its start,
// before any declaration in it, and external entities are refused.
//
// Line and column are counted from the byte offsets by a LineCounter, as
// the reader counts them, not taken from expat.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"

namespace resp {
namespace {

constexpr std::string_view kNamespace = "http://www.fdsn.org/xml/station/1";

// Bytes given to expat at a time.
constexpr std::size_t kPiece = std::size_t(1) << 20;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void put_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An attribute value as written, with the predefined entities and character
// references replaced.  Anything else after '&' (which expat has already
// refused in a well-formed document) is kept as written.
std::string decode(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size();) {
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        const std::size_t semi = v.find(';', i + 1);
        const std::string_view ref = semi == std::string_view::npos ? std::string_view() : v.substr(i + 1, semi - i - 1);
        const char *named = ref == "lt" ? "<" : ref == "gt" ? ">" : ref == "amp" ? "&" : ref == "quot" ? "\""
                            : ref == "apos" ? "'" : nullptr;
        if (named) {
            out += named;
            i = semi + 1;
            continue;
        }
        if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            std::uint32_t cp = 0;
            bool ok = ref.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k) {
                const char c = ref[k];
                int d = c >= '0' && c <= '9' ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                if (d < 0) ok = false;
                else cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                if (cp > 0x10FFFF) ok = false;
            }
            if (ok) {
                put_utf8(out, cp);
                i = semi + 1;
                continue;
            }
        }
        out += v[i++];
    }
    return out;
}

// The element name of a start tag ("<NAME ...>").
std::string_view tag_name(std::string_view tag) {
    if (tag.size() < 2) return {};
    std::size_t i = 1;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    return tag.substr(1, i - 1);
}

// Calls f(name, raw value) for each attribute of a start tag, in order,
// until f returns true.  The tag is one that expat has found well-formed.
template <class F> void each_attribute(std::string_view tag, F &&f) {
    std::size_t i = 1 + tag_name(tag).size();
    for (;;) {
        while (i < tag.size() && space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return;
        const std::size_t n0 = i;
        while (i < tag.size() && !space(tag[i]) && tag[i] != '=') ++i;
        const std::string_view name = tag.substr(n0, i - n0);
        while (i < tag.size() && (space(tag[i]) || tag[i] == '=')) ++i;
        if (i >= tag.size()) return;
        const char q = tag[i];
        const std::size_t close = tag.find(q, i + 1);
        if ((q != '"' && q != '\'') || close == std::string_view::npos) return;
        if (f(name, tag.substr(i + 1, close - i - 1))) return;
        i = close + 1;
    }
}

// The first attribute called name, decoded; *present tells whether there is one.
std::string attribute(std::string_view tag, std::string_view name, bool *present = nullptr) {
    std::string out;
    bool found = false;
    each_attribute(tag, [&](std::string_view n, std::string_view v) {
        if (n != name) return false;
        out = decode(v);
        return found = true;
    });
    if (present) *present = found;
    return out;
}

struct ParserFree {
    void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

class StreamIndexer {
public:
    StreamIndexer(const std::string &name, std::string_view text) : name_(name), text_(text), lc_(text) {}

    FileIndex run();

private:
    // What an open element is to the index.  Only the first six levels
    // matter (root > Network > Station > Channel > Response > Stage).
    enum class Role : std::uint8_t { Other, Document, Root, Network, Station, Channel, Response };
    static constexpr std::size_t kLevels = 6;

    const std::string &name_;
    std::string_view text_;
    LineCounter lc_;
    XML_Parser parser_ = nullptr;
    FileIndex out_;

    std::uint64_t depth_ = 0;
    Role role_[kLevels + 1] = {Role::Document};
    std::vector<std::string> prefixes_;  // bound to the StationXML namespace on the root
    bool skip_ = false;                  // the root is not FDSNStationXML: parse on, record nothing
    std::string refusal_;                // the message of a refusal found while parsing
    Code refusal_code_ = Code::Malformed; // and its kind
    std::exception_ptr error_;           // an exception raised in a handler

    // The open Network or Station: its tag, its code, and where its tag is
    // in out_.tags once a channel of it has put it there.
    struct Open {
        XmlTag tag;
        std::string code;
        bool tagged = false;
        std::uint32_t index = 0;
    };
    Open net_, sta_;

    void open(Open &o, std::string_view tag, std::uint64_t at) {
        o.tag = tag_at(tag, at);
        o.code = std::string(trim(attribute(tag, "code")));
        o.tagged = false;
    }

    std::uint32_t tagged(Open &o) {
        if (!o.tagged) {
            o.index = static_cast<std::uint32_t>(out_.tags.size());
            out_.tags.push_back(o.tag);
            o.tagged = true;
        }
        return o.index;
    }

    // The open Channel.
    IndexedEpoch epoch_;
    bool response_seen_ = false, response_content_ = false;

    std::uint64_t base_ = 0;  // offset in text_ of what the parser is given (after a byte-order mark)

    std::uint64_t offset(XML_Index i) const { return base_ + (i > 0 ? static_cast<std::uint64_t>(i) : 0); }

    Place place(std::uint64_t offset) {
        Place p;
        p.offset = offset;
        std::size_t line, col;
        lc_.locate(static_cast<std::size_t>(offset), line, col);
        p.line = line;
        p.column = col;
        return p;
    }

    std::string where(const Place &p) const {
        return name_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
    }

    void refuse(std::string message, Code code = Code::Malformed) {
        refusal_ = std::move(message), refusal_code_ = code;
        XML_StopParser(parser_, XML_FALSE);
    }

    // The element's name as read_stationxml's local() takes it: unprefixed
    // as it is; prefixed only with a prefix bound to the namespace on the
    // root or on the element itself; else empty.
    std::string_view local(std::string_view tag) const {
        const std::string_view name = tag_name(tag);
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) return name;
        const std::string_view prefix = name.substr(0, colon);
        for (const std::string &p : prefixes_)
            if (p == prefix) return name.substr(colon + 1);
        const std::string decl = "xmlns:" + std::string(prefix);
        if (attribute(tag, decl) == kNamespace) return name.substr(colon + 1);
        return {};
    }

    XmlTag tag_at(std::string_view tag, std::uint64_t at) {
        return XmlTag{std::string(tag_name(tag)), std::string(tag), place(at)};
    }

    // The start tag of the current event.
    std::string_view event(std::uint64_t &at) const {
        at = offset(XML_GetCurrentByteIndex(parser_));
        const int n = XML_GetCurrentByteCount(parser_);
        if (at > text_.size()) at = text_.size();
        return text_.substr(static_cast<std::size_t>(at), n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    void root(std::string_view tag, std::uint64_t at);
    void channel(std::string_view tag, std::uint64_t at);
    void start();
    void end();

    static void on_start(void *self, const XML_Char *, const XML_Char **);
    static void on_end(void *self, const XML_Char *);
    static void on_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int);
    static void on_entity(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                          const XML_Char *, const XML_Char *, const XML_Char *);
    static int on_external_entity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                  const XML_Char *) {
        return XML_STATUS_ERROR;
    }
    // Handlers run inside expat's C code, which an exception must not cross:
    // one is kept and rethrown once XML_Parse has returned.  After a
    // refusal nothing more is recorded.
    template <class F> static void guarded(void *self, F &&f) {
        auto *s = static_cast<StreamIndexer *>(self);
        if (!s->refusal_.empty() || s->error_) return;
        try {
            f(*s);
        } catch (...) {
            s->error_ = std::current_exception();
            XML_StopParser(s->parser_, XML_FALSE);
        }
    }

    // Where the DOCTYPE's '<' is: after the prolog's byte-order mark, white
    // space, XML declaration, comments and processing instructions, all of
    // which expat has read by the time it reports the DOCTYPE at `near`.
    std::uint64_t doctype_start(std::uint64_t near) const {
        const std::string_view t = text_;
        std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        for (;;) {
            while (i < t.size() && space(t[i])) ++i;
            const bool pi = t.substr(i, 2) == "<?", comment = t.substr(i, 4) == "<!--";
            if (!pi && !comment) break;
            const std::string_view close = pi ? "?>" : "-->";
            const std::size_t e = t.find(close, i + (pi ? 2 : 4));
            if (e == std::string_view::npos || e + close.size() > near) break;
            i = e + close.size();
        }
        if (t.substr(i, 9) == "<!DOCTYPE" && i <= near) return i;
        const std::size_t lt = t.rfind("<!DOCTYPE", static_cast<std::size_t>(near));
        return lt == std::string_view::npos ? near : lt;
    }
};

// The depth is kept whatever was refused before (a root that is not
// FDSNStationXML parses on): a document too deep is refused at its first
// element past the bound, before expat's stack of open tags grows with it.
void StreamIndexer::on_start(void *self, const XML_Char *, const XML_Char **) {
    auto *s = static_cast<StreamIndexer *>(self);
    if (++s->depth_ > kMaxXmlDepth && !s->error_) {
        try {
            std::uint64_t at;
            s->event(at);
            s->refuse(s->where(s->place(at)) + kTooDeep, Code::Limit);
        } catch (...) {
            s->error_ = std::current_exception();
            XML_StopParser(s->parser_, XML_FALSE);
        }
        return;
    }
    guarded(self, [](StreamIndexer &s) { s.start(); });
}

void StreamIndexer::on_end(void *self, const XML_Char *) {
    guarded(self, [](StreamIndexer &s) { s.end(); });
    --static_cast<StreamIndexer *>(self)->depth_;
}

void StreamIndexer::on_doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    guarded(self, [](StreamIndexer &s) {
        const std::uint64_t near = s.offset(XML_GetCurrentByteIndex(s.parser_));
        s.refuse(s.where(s.place(s.doctype_start(near))) + kDoctypeRefused);
    });
}

// Declarations come only within a DOCTYPE, which on_doctype has refused
// already; this only makes sure nothing declared is ever used.
void StreamIndexer::on_entity(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                              const XML_Char *, const XML_Char *, const XML_Char *) {
    guarded(self, [](StreamIndexer &s) {
        const std::uint64_t near = s.offset(XML_GetCurrentByteIndex(s.parser_));
        s.refuse(s.where(s.place(s.doctype_start(near))) + kDoctypeRefused);
    });
}

void StreamIndexer::root(std::string_view tag, std::uint64_t at) {
    each_attribute(tag, [&](std::string_view n, std::string_view v) {
        if (decode(v) != kNamespace) return false;
        if (n == "xmlns") prefixes_.emplace_back();
        else if (n.starts_with("xmlns:")) prefixes_.emplace_back(n.substr(6));
        return false;
    });
    XmlTag t = tag_at(tag, at);
    if (local(tag) != "FDSNStationXML") {
        // Told once the whole text has parsed: a malformed document is told as such first.
        skip_ = true;
        refusal_ = where(t.at) + "not an FDSN StationXML document: root element is " + t.name;
        refusal_code_ = Code::NotResponse;
        return;
    }
    out_.tags.push_back(std::move(t));
}

void StreamIndexer::channel(std::string_view tag, std::uint64_t at) {
    const Place begin = place(at);
    if (out_.epochs.size() == epoch_cap(text_.size())) {
        refuse(where(begin) + too_many_epochs(text_.size()), Code::Limit);
        return;
    }
    IndexedEpoch e;
    e.network = tagged(net_);
    e.station = tagged(sta_);
    Candidate &c = e.cand;
    c.net = net_.code;
    c.sta = sta_.code;
    c.loc = location_code(trim(attribute(tag, "locationCode")));
    c.cha = std::string(trim(attribute(tag, "code")));
    bool dates_ok = true, present = false;
    std::string v = attribute(tag, "startDate", &present);
    if (present && !parse_iso_time(v, c.start)) dates_ok = false;
    v = attribute(tag, "endDate", &present);
    if (present) {
        if (!parse_iso_time(v, c.end)) dates_ok = false;
        else c.end = epoch_end(c.end);
    }
    e.listed = e.dates_ok = dates_ok;
    e.begin = begin;
    e.closed = 0;
    epoch_ = std::move(e);
    response_seen_ = response_content_ = false;
}

void StreamIndexer::start() {
    if (depth_ > kLevels || skip_) return;
    const Role parent = role_[depth_ - 1];
    Role role = Role::Other;
    if (parent != Role::Other) {
        std::uint64_t at;
        const std::string_view tag = event(at);
        switch (parent) {
        case Role::Document:
            root(tag, at);
            role = Role::Root;
            break;
        case Role::Root:
            if (local(tag) == "Network") {
                role = Role::Network;
                open(net_, tag, at);
            }
            break;
        case Role::Network:
            if (local(tag) == "Station") {
                role = Role::Station;
                open(sta_, tag, at);
            }
            break;
        case Role::Station:
            if (local(tag) == "Channel") {
                role = Role::Channel;
                channel(tag, at);
            }
            break;
        case Role::Channel:
            // Only the first Response counts, as for the reader's child().
            if (!response_seen_ && local(tag) == "Response") {
                role = Role::Response;
                response_seen_ = true;
            }
            break;
        case Role::Response:
            if (!response_content_) {
                const std::string_view n = local(tag);
                response_content_ = n == "Stage" || n == "InstrumentSensitivity" || n == "InstrumentPolynomial";
            }
            break;
        case Role::Other:
            break;
        }
    }
    role_[depth_] = role;
}

void StreamIndexer::end() {
    if (depth_ <= kLevels && !skip_ && role_[depth_] == Role::Channel) {
        // Just past the end tag; for an empty-element tag expat reports a
        // zero-length event just past it.
        const std::uint64_t at = offset(XML_GetCurrentByteIndex(parser_));
        const int n = XML_GetCurrentByteCount(parser_);
        epoch_.end = std::min<std::uint64_t>(at + static_cast<std::uint64_t>(n > 0 ? n : 0), text_.size());
        epoch_.cand.no_response = !response_seen_ || !response_content_;
        out_.epochs.push_back(std::move(epoch_));
        epoch_ = IndexedEpoch();
    }
}

FileIndex StreamIndexer::run() {
    out_.format = Format::Xml;
    if (text_.size() > static_cast<std::uint64_t>(std::numeric_limits<XML_Index>::max()))
        fail(Code::Limit, name_ + ": too large for the streaming parser (" + std::to_string(text_.size()) + " bytes)");
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("ISO-8859-1"));
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
    XML_SetEntityDeclHandler(parser_, on_entity);
    XML_SetExternalEntityRefHandler(parser_, on_external_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

    if (text_.starts_with("\xEF\xBB\xBF")) base_ = 3;
    for (std::size_t pos = static_cast<std::size_t>(base_);;) {
        const std::size_t n = std::min(kPiece, text_.size() - pos);
        const bool last = pos + n == text_.size();
        if (XML_Parse(parser_, text_.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            if (error_) std::rethrow_exception(error_);
            const XML_Error code = XML_GetErrorCode(parser_);
            if (code == XML_ERROR_ABORTED && !refusal_.empty()) fail(refusal_code_, refusal_);
            const Place p = place(offset(XML_GetCurrentByteIndex(parser_)));
            fail(where(p) + "malformed XML: " + XML_ErrorString(code));
        }
        pos += n;
        if (last) break;
    }
    if (!refusal_.empty()) fail(refusal_code_, refusal_);  // a root that is not FDSNStationXML
    if (out_.tags.empty()) fail(Code::NotResponse, name_ + ": not an FDSN StationXML document: no root element");

    std::size_t line, col;
    lc_.locate(text_.size(), line, col);
    const std::size_t lines = line - 1 + (col > 1);
    out_.lines = lines > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(lines);
    return std::move(out_);
}

} // namespace

FileIndex index_stationxml_stream(const std::string &name, std::string_view text) {
    return StreamIndexer(name, text).run();
}

} // namespace resp
