// The streaming index of StationXML (index_stationxml_stream) against the
// index the reader takes from the whole document (Selector::index): on every
// StationXML file of every collection (data_files.hpp), on documents built
// here for names, namespaces and attribute values, and on the documents both
// refuse.
//
// Everything is compared exactly except where an epoch ends, which the two
// find differently: there each epoch's slice (the start tags around it, its
// bytes, the end tags missing from them) is read by the reader, and both
// slices must give the same candidate, listed channel and converted channel, or
// the same failure.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare.hpp"
#include "data_files.hpp"
#include "index/index.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"


namespace {

using reftest::kData;
// Bound as the default namespace through kNsAttr, or to a prefix such as s: or x: in the documents
// below, so one URI decides which names belong to StationXML.
constexpr const char *kNs = "http://www.fdsn.org/xml/station/1";

// The reader's index: a request for the index that converts no epoch.
resp::ReadResult reader_index(const std::string &name, std::string_view text) {
    // With the index flag set and no selection made, the result brings the line count, the tags
    // and the epochs that expect_same_index takes as its reference.
    resp::ReadRequest req;
    req.index = true;
    return resp::read_stationxml(resp::Source{name, text}, req);
}

// An epoch read from its own bytes (and the start tags around them) as a
// load through the index reads it, twice: for its candidates and their
// listed channels (a request that converts no epoch), and for its one
// channel converted (one that matches anything).
struct Outcome {
    // Filled by the first of the two reads, together with listed; matched comes from the second.
    std::vector<resp::Candidate> candidates;
    std::vector<std::string> listed;  // each listed channel's fields, or its error
    std::vector<resp::Channel> matched;
    // The message of whichever read threw, or empty when both went through. Comparing it first
    // shows at once whether one slice fails where the other does not.
    std::string error;
};

// Reads one epoch through a hand-built index that holds just the format and the tags. The tags
// must come from the same index as e, because e.network and e.station are positions in that
// vector; mixing the stream's epoch with the reader's tags would hide an error in either.
Outcome read_slice(std::string_view text, const std::vector<resp::XmlTag> &tags, const resp::IndexedEpoch &e) {
    resp::FileText file;
    file.path = "slice";
    file.text = text;
    file.format = resp::Format::Xml;
    resp::FileIndex idx;
    idx.format = resp::Format::Xml;
    idx.tags = tags;
    Outcome o;
    resp::ReadRequest none;
    // The callback runs while read_epoch works and writes into o by reference, so o is declared
    // before the request that carries it. The second read uses a plain Selector without this
    // callback, and so adds nothing to listed.
    none.listing = [&](resp::Listed &l) {
        // A listing without a channel stands for an epoch that could not be listed. Its error and
        // stage count are kept as one entry, so two slices must fail alike and not merely both
        // fail.
        if (!l.channel) {
            o.listed.push_back("error " + l.error + " " + std::to_string(l.nstages));
            return;
        }
        // The fields are joined into one string so that whole vectors can be compared with
        // EXPECT_EQ, which prints the entries when they differ. The full comparison of a channel
        // is left to the matched ones.
        const resp::Channel &c = *l.channel;
        o.listed.push_back(c.insname + " " + std::to_string(c.sample_rate) + " " + c.input_units + " " +
                           c.output_units + " " + std::to_string(c.sensitivity) + " " +
                           std::to_string(c.stages.size()));
    };
    // Both reads share one try block. If the first throws, matched stays empty; if the second
    // throws, the candidates and listings already gathered remain, so the comparison also covers
    // how far each slice got before it failed.
    try {
        o.candidates = resp::read_epoch(file, idx, e, none).candidates;
        o.matched = resp::read_epoch(file, idx, e, resp::Selector()).matched;
    } catch (const resp::Error &err) {
        o.error = err.what();
    }
    return o;
}

// Uses EXPECT throughout, so one run reports each field that differs; what names the file and
// epoch in the output.
void expect_same_candidate(const resp::Candidate &a, const resp::Candidate &b, const std::string &what) {
    EXPECT_EQ(a.net, b.net) << what;
    EXPECT_EQ(a.sta, b.sta) << what;
    EXPECT_EQ(a.loc, b.loc) << what;
    EXPECT_EQ(a.cha, b.cha) << what;
    EXPECT_EQ(a.start, b.start) << what;
    EXPECT_EQ(a.end, b.end) << what;
    EXPECT_EQ(a.no_response, b.no_response) << what;
}

// The size checks are ASSERTs because the loops index b by the size of a. A failed ASSERT leaves
// this function alone: the caller goes on with its next check and its next epoch.
void expect_same_outcome(const Outcome &a, const Outcome &b, const std::string &what) {
    EXPECT_EQ(a.error, b.error) << what;
    ASSERT_EQ(a.candidates.size(), b.candidates.size()) << what;
    for (std::size_t i = 0; i < a.candidates.size(); ++i) {
        const resp::Candidate &x = a.candidates[i], &y = b.candidates[i];
        expect_same_candidate(x, y, what);
    }
    // Compares the strings in order, so the same listings in another order count as a difference.
    EXPECT_EQ(a.listed, b.listed) << what;
    ASSERT_EQ(a.matched.size(), b.matched.size()) << what;
    for (std::size_t i = 0; i < a.matched.size(); ++i)
        EXPECT_EQ(reftest::channel_differences(a.matched[i], b.matched[i]), "") << what;
}

std::string place(const resp::Place &p) {
    return std::to_string(p.offset) + " (" + std::to_string(p.line) + ":" + std::to_string(p.column) + ")";
}

// The streaming index of text against the reader's, the reader succeeding.
void expect_same_index(const std::string &name, std::string_view text) {
    // Declared outside the try block so that the result outlives it. A refusal by either parser is
    // recorded as a failure and ends this document's comparison, while the calling loop carries on
    // with the next one.
    resp::ReadResult rr;
    try {
        rr = reader_index(name, text);
    } catch (const resp::Error &e) {
        ADD_FAILURE() << name << ": the reader fails: " << e.what();
        return;
    }
    resp::FileIndex fi;
    try {
        fi = resp::index_stationxml_stream(name, text);
    } catch (const resp::Error &e) {
        ADD_FAILURE() << name << ": the streaming index fails: " << e.what();
        return;
    }
    EXPECT_EQ(fi.format, resp::Format::Xml) << name;
    EXPECT_EQ(fi.lines, rr.lines) << name;
    // An ASSERT, since the loop below runs to the reader's count and indexes the stream's tags
    // with it. The same holds for the epochs further down.
    ASSERT_EQ(fi.tags.size(), rr.tags.size()) << name;
    for (std::size_t i = 0; i < rr.tags.size(); ++i) {
        const std::string what = name + " tag " + std::to_string(i);
        EXPECT_EQ(fi.tags[i].name, rr.tags[i].name) << what;
        // The open text is compared as well as the name, because a slice is read with these start
        // tags around it, and the namespace prefixes its elements use may be bound there.
        EXPECT_EQ(fi.tags[i].open, rr.tags[i].open) << what;
        EXPECT_EQ(place(fi.tags[i].at), place(rr.tags[i].at)) << what;
    }
    ASSERT_EQ(fi.epochs.size(), rr.epochs.size()) << name;
    for (std::size_t i = 0; i < rr.epochs.size(); ++i) {
        // In this loop s is the stream's epoch and r the reader's; the reader's is the expected
        // value throughout.
        const resp::IndexedEpoch &s = fi.epochs[i], &r = rr.epochs[i];
        const std::string what = name + " epoch " + std::to_string(i);
        expect_same_candidate(s.cand, r.cand, what);
        EXPECT_EQ(s.listed, r.listed) << what;
        EXPECT_EQ(s.dates_ok, r.dates_ok) << what;
        // The beginning must match exactly. The end is not compared here, because the two may
        // place it differently; it is checked by bounds and then by reading both slices.
        EXPECT_EQ(place(s.begin), place(r.begin)) << what;
        EXPECT_EQ(s.network, r.network) << what;
        EXPECT_EQ(s.station, r.station) << what;
        // These three checks come before the slices are read: the end must lie within the text and
        // beyond the beginning, and both tag positions must exist, or read_slice would work from
        // an epoch that points outside its data.
        ASSERT_LE(s.end, text.size()) << what;
        ASSERT_GT(s.end, s.begin.offset) << what;
        ASSERT_LT(std::max(s.network, s.station), fi.tags.size()) << what;
        // Each epoch is read with the tags of its own index, so the comparison tests the two
        // indexes as a later load would use them.
        const Outcome a = read_slice(text, fi.tags, s), b = read_slice(text, rr.tags, r);
        expect_same_outcome(a, b, what + " slice");
        // A slice holds one epoch, so it must give exactly one candidate when the reader's index
        // marks the epoch as listed, and none when it does not. Checking a is enough, as
        // expect_same_outcome has compared its count with that of b.
        EXPECT_EQ(a.candidates.size(), r.listed ? 1u : 0u) << what;
    }
}

TEST(XmlIndex, StreamIndexesEveryFileAsTheReader) {
    // The list must not be empty, or the loop would run zero times and the test would pass without
    // having compared anything.
    const std::vector<reftest::DataFile> files = reftest::data_files(reftest::only::stationxml);
    ASSERT_FALSE(files.empty());
    for (const reftest::DataFile &f : files) expect_same_index(f.path, reftest::text_of(f.path));
}

// Documents larger than the pieces fed to expat: a real file's channels
// repeated past a few MiB, so that tags and epochs straddle piece bounds.
TEST(XmlIndex, StreamIndexesAcrossPieces) {
    const std::string one = reftest::text_of(kData + "/stationxml/IU_ANMO_BH.xml");
    // The repeated part runs from the first Channel start tag to the end of the last Channel end
    // tag. What precedes it opens the enclosing elements and what follows closes them.
    const std::size_t first = one.find("<Channel "), last = one.rfind("</Channel>");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    // The 10 is the length of "</Channel>", since rfind gives the position where that tag begins.
    const std::string body = one.substr(first, last + 10 - first);
    // Starts with the head of the file and appends copies of the body until the text reaches 5 MiB
    // (5 << 20 = 5242880 bytes). Whole copies are added, so the elements stay balanced and the
    // final size is somewhat above that.
    std::string big = one.substr(0, first);
    while (big.size() < (std::size_t(5) << 20)) big += body + "\n";
    // The original tail closes the station, network and root, which the head left open.
    big += one.substr(last + 10);
    expect_same_index("repeated.xml", big);
}

std::string doc(const std::string &root_attrs, const std::string &inside, const std::string &root = "FDSNStationXML") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + root_attrs + ">\n" + inside + "\n</" + root + ">\n";
}

// Begins with a space because it is put directly after the root's name.
const std::string kNsAttr = std::string(" xmlns=\"") + kNs + "\"";
// A response with a single gain stage, for channels whose slice should have something to convert.
const std::string kStages = "<Response><Stage number=\"1\"><StageGain><Value>2</Value><Frequency>1</Frequency>"
                            "</StageGain></Stage></Response>";

TEST(XmlIndex, StreamCountsNamesAsTheReader) {
    const std::string ns = kNs;
    // No expected index is written down: the reader's is the expectation, and both parsers must
    // accept each document. The cases mix prefixes bound to the StationXML namespace, bound to
    // another or not bound, and put channels and responses where they may not count. In the
    // attribute case, " X&#x58; " decodes to " XX " with its spaces, and a "</Channel>" inside a
    // comment or CDATA must not end the epoch, as it would for a plain text search.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"no namespace",
         doc("", "<Network code=\"XX\"><Station code=\"A\"><Channel code=\"BHZ\">" + kStages + "</Channel></Station></Network>")},
        {"prefixed root",
         doc(" xmlns:s=\"" + ns + "\"",
             "<s:Network code=\"XX\"><s:Station code=\"A\">\n"
             "<s:Channel code=\"BHZ\" locationCode=\"00\"><s:Response><s:Stage number=\"1\"/></s:Response></s:Channel>\n"
             "<Channel code=\"BHN\"><Response/></Channel>\n"
             "<t:Channel code=\"BHE\" xmlns:t=\"other\"/>\n"
             "</s:Station></s:Network>",
             "s:FDSNStationXML")},
        {"prefixes bound below the root",
         doc(kNsAttr,
             "<x:Network xmlns:x=\"" + ns + "\" code=\"XX\">\n"
             "  <x:Station code=\"NOTBOUND\"><Channel code=\"BHZ\"/></x:Station>\n"
             "  <x:Station xmlns:x=\"" + ns + "\" code=\"B\"><x:Channel code=\"BHZ\"/><Channel code=\"HHZ\"/></x:Station>\n"
             "  <Station code=\"C\"><y:Channel xmlns:y=\"" + ns + "\" code=\"LHZ\"/></Station>\n"
             "</x:Network>\n"
             "<iris:Network xmlns:iris=\"http://www.fdsn.org/xml/station/1/iris\" code=\"YY\">"
             "<Station code=\"D\"><Channel code=\"BHZ\"/></Station></iris:Network>")},
        {"what is a response",
         doc(kNsAttr,
             "<Network code=\"XX\"><Station code=\"A\">\n"
             "<Channel code=\"C1\"/>\n"
             "<Channel code=\"C2\"><Response/></Channel>\n"
             "<Channel code=\"C3\"><Response><InstrumentSensitivity/></Response></Channel>\n"
             "<Channel code=\"C4\"><Response><InstrumentPolynomial/></Response></Channel>\n"
             "<Channel code=\"C5\"><Response/><Response><Stage number=\"1\"/></Response></Channel>\n"
             "<Channel code=\"C6\"><Response><u:Stage xmlns:u=\"other\"/></Response></Channel>\n"
             "<Channel code=\"C7\"><Sensor><Response><Stage/></Response></Sensor></Channel>\n"
             "<Channel code=\"C8\"><Response><Extra><Stage/></Extra><Stage number=\"1\"/></Response></Channel>\n"
             "</Station></Network>")},
        {"where channels count",
         doc(kNsAttr,
             "<Channel code=\"ROOT\"/>\n"
             "<Network code=\"XX\"><Channel code=\"NET\"/><Station code=\"EMPTY\"/>\n"
             "<Station code=\"A\"><Sensor><Channel code=\"DEEP\"/></Sensor>"
             "<Channel code=\"OUTER\"><Channel code=\"INNER\"/></Channel></Station></Network>\n"
             "<Network code=\"NOCHANNELS\"><Station code=\"B\"/></Network>\n"
             "<Other><Network code=\"ZZ\"><Station code=\"C\"><Channel code=\"X\"/></Station></Network></Other>")},
        {"attribute values and dates",
         doc(kNsAttr,
             "<Network code=\" X&#x58; \"><Station code=\"A&amp;B\" >\n"
             "<Channel code=\"B\tH\nZ\" locationCode=\"--\" startDate=\"2001-02-03T04:05:06Z\" endDate=\"2599-12-31T23:59:59\"/>\n"
             "<Channel code=\"BHZ\" locationCode=\"  ??\" startDate=\"\n2001-02-03\n\" endDate=\"\"/>\n"
             "<Channel code='BHZ' locationCode='10' startDate='not a date'/>\n"
             "<Channel locationCode=\"&#233;\" endDate=\"2002-01-01T00:00:00.25\" startDate=\"2001-13-01\" code=\"\xc3\xa9\"/>\n"
             "<Channel\n  code = \"LHZ\"\r\n  startDate\t=\t'2003-01-01' ><!-- </Channel> -->text &lt;<![CDATA[ </Channel> ]]>"
             "</Channel>trailing text\n"
             "</Station></Network>")},
        {"byte-order mark, CRLF and Latin-1 bytes",
         "\xEF\xBB\xBF<FDSNStationXML" + kNsAttr + ">\r\n<Source>Z\xfcrich</Source>\r\n"
         "<Network code=\"XX\" description=\"caf\xe9\">\r\n<Station code=\"A\">\r\n<Channel code=\"BHZ\">" + kStages +
         "</Channel>\r\n</Station>\r\n</Network>\r\n</FDSNStationXML>"},
        {"empty root", "<FDSNStationXML/>"},
    };
    for (const auto &c : cases) expect_same_index(c.what, c.text);
}

// Refusals of the document as a whole.  Where both parsers stop at the same
// place the whole message matches, or for malformed XML its "NAME:LINE:COL:
// malformed XML: " (expat's and pugixml's descriptions differ); elsewhere
// the streaming index must still name the file and say what is wrong.
TEST(XmlIndex, StreamRefusesAsTheReader) {
    // A complete network, station and channel, so that the refusal comes from the part of the
    // document under test and not from an empty one.
    const std::string chan = "<Network code=\"XX\"><Station code=\"A\"><Channel code=\"BHZ\"/></Station></Network>";
    enum Compare { Whole, Malformed, Own };
    const struct {
        const char *what;
        std::string text;
        Compare compare;
        const char *expect;  // in the streaming index's message
    } cases[] = {
        {"DOCTYPE declaring an entity",
         "<?xml version=\"1.0\"?>\n<!-- a <!DOCTYPE x> in a comment -->\n<?pi <!DOCTYPE?>\n  <!DOCTYPE FDSNStationXML [\n"
         "<!ENTITY e \"expanded\">]>\n" + doc(kNsAttr, "<Source>&e;</Source>" + chan),
         Whole, ":4:3: document type declarations (DOCTYPE) are not accepted"},
        {"DOCTYPE of an external DTD",
         "<!DOCTYPE FDSNStationXML SYSTEM \"file:///etc/<!DOCTYPE>\">\n" + doc(kNsAttr, chan), Whole,
         ":1:1: document type declarations (DOCTYPE) are not accepted"},
        {"DOCTYPE with a parameter entity",
         "\xEF\xBB\xBF<!DOCTYPE x [<!ENTITY % p SYSTEM \"http://example.invalid/\"> %p;]><x/>", Whole,
         ":1:4: document type declarations"},
        {"root of another kind", doc(" xmlns=\"urn:other\"", chan, "Inventory"), Whole,
         ":2:1: not an FDSN StationXML document: root element is Inventory"},
        {"root with a prefix bound elsewhere",
         doc(" xmlns:s=\"urn:other\" xmlns=\"" + std::string(kNs) + "\"", chan, "s:FDSNStationXML"), Whole,
         "root element is s:FDSNStationXML"},
        {"mismatched end tag", doc(kNsAttr, "<Network code=\"XX\">\n  <Station code=\"A\"></Network>"), Malformed,
         ":4:23: malformed XML: "},
        {"empty text", "", Malformed, ":1:1: malformed XML: "},
        {"comments only", "<!-- nothing -->\n", Malformed, ":2:1: malformed XML: "},
        {"wrong root, then malformed", "<Inventory>\n<a></b>\n</Inventory>", Malformed, ":2:6: malformed XML: "},
        {"truncated", doc(kNsAttr, chan).substr(0, 120), Own, "malformed XML: "},
        {"undefined entity",
         doc(kNsAttr, "<Network code=\"&undefined;\"><Station code=\"A\"><Channel code=\"BHZ\"/></Station></Network>"),
         Whole, ":3:1: malformed XML: undefined entity"},
    };
    for (const auto &c : cases) {
        // want stays empty if the reader accepts the document. It then cannot equal the stream's
        // message, so the Whole and Malformed cases fail as they should.
        std::string got, want;
        try {
            resp::index_stationxml_stream("doc.xml", c.text);
            // An accepted document has no message to check, so the remaining checks are skipped
            // for it.
            ADD_FAILURE() << c.what << ": the streaming index accepts the document";
            continue;
        } catch (const resp::Error &e) {
            got = e.what();
        }
        EXPECT_NE(got.find(c.expect), std::string::npos) << c.what << ": " << got;
        EXPECT_TRUE(got.starts_with("doc.xml:")) << c.what << ": " << got;
        try {
            reader_index("doc.xml", c.text);
        } catch (const resp::Error &e) {
            want = e.what();
        }
        if (c.compare == Whole) {
            EXPECT_EQ(got, want) << c.what;
        } else if (c.compare == Malformed) {
            // Takes the stream's message up to and including "malformed XML: ", which is 15
            // characters long, and requires the reader's to begin the same way. File name, line
            // and column are thus compared, and the parser's own description is left out.
            const std::string head = got.substr(0, got.find("malformed XML: ") + 15);
            EXPECT_EQ(want.substr(0, head.size()), head) << c.what << "\n  stream: " << got << "\n  reader: " << want;
        }
    }
}

} // namespace

namespace {

// Documents both parsers take alike: each is read whole by the reader and
// indexed by the streaming parser, and both accept it, or both refuse it
// with the same message, naming the same line and column.
TEST(XmlIndex, BothParsersAcceptAndRefuseTheSameDocuments) {
    // Wraps in within the given number of x elements on a single line. Each start tag takes three
    // bytes, so the n-th begins at column 3 * (n - 1) + 1 of the line where the nest starts.
    auto nest = [](std::size_t levels, const std::string &in = "") {
        std::string s;
        for (std::size_t i = 0; i < levels; ++i) s += "<x>";
        s += in;
        for (std::size_t i = 0; i < levels; ++i) s += "</x>";
        return s;
    };
    // Channel is the root's fourth level; what it holds starts at the fifth.
    auto in_channel = [&](const std::string &inside) {
        return doc(kNsAttr, "<Network code=\"XX\"><Station code=\"A\"><Channel code=\"BHZ\">\n" + inside +
                                "</Channel></Station></Network>");
    };
    // Channel is level 4, so 60 nested elements reach level 64 and are accepted; the 61st is level
    // 65 and starts at column 3 * 60 + 1 = 181. Directly under a root the limit is passed by the
    // 64th, at 3 * 63 + 1 = 190. An undefined entity in an attribute is reported at the start of
    // its element, 4:1, but a reference to an invalid character at its ampersand, 4:14, and a
    // duplicate attribute at its second occurrence.
    const struct {
        const char *what;
        std::string text;
        const char *expect;  // in both messages; empty: both accept
    } cases[] = {
        {"64 levels", in_channel(nest(60)), ""},
        {"65 levels", in_channel(nest(61)), "doc.xml:4:181: elements nested more than 64 levels deep"},
        {"10,000 levels", in_channel(nest(10000)), "doc.xml:4:181: elements nested more than 64 levels deep"},
        {"too deep, then malformed", in_channel(nest(61) + "</y>"), "doc.xml:4:181: elements nested more than 64"},
        {"too deep under another root", doc("", nest(70), "Inventory"), "doc.xml:3:190: elements nested more"},
        {"undefined entity", in_channel("<Comment><Value>a &undefined; b</Value></Comment>"), "doc.xml:4:19: malformed XML: undefined entity"},
        {"undefined entity in an attribute", in_channel("<Comment id=\"&nope;\"/>"), "doc.xml:4:1: malformed XML: undefined entity"},
        {"the five entities and character references", in_channel("<Description>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x10FFFF;</Description>"), ""},
        {"character reference to U+0001", in_channel("<Description>&#1;</Description>"), "doc.xml:4:14: malformed XML: reference to invalid character number"},
        {"character reference to U+0000", in_channel("<Description>&#x0;</Description>"), "doc.xml:4:14: malformed XML: reference to invalid character number"},
        {"character reference to a surrogate", in_channel("<Description>&#xD800;</Description>"), "doc.xml:4:14: malformed XML: reference to invalid character number"},
        {"character reference past U+10FFFF", in_channel("<Description>&#x110000;</Description>"), "doc.xml:4:14: malformed XML: reference to invalid character number"},
        {"an ampersand alone", in_channel("<Description>a & b</Description>"), "doc.xml:4:17: malformed XML: not well-formed (invalid token)"},
        {"an element after the root", doc(kNsAttr, "") + "<extra/>\n", "doc.xml:5:1: malformed XML: junk after document element"},
        {"text after the root", doc(kNsAttr, "") + "junk\n", "doc.xml:5:1: malformed XML: junk after document element"},
        {"a comment and a PI after the root", doc(kNsAttr, "") + "<!-- c --><?pi x?>\n", ""},
        {"a duplicate attribute", in_channel("<Comment\n id=\"1\"\n id=\"2\"/>"), "doc.xml:6:2: malformed XML: duplicate attribute"},
        {"an ampersand in a comment and CDATA", in_channel("<!-- & --><Description><![CDATA[&x; <]]></Description>"), ""},
        {"a control character", in_channel("<Description>\x01</Description>"), "doc.xml:4:14: malformed XML: not well-formed (invalid token)"},
        {"a reference without its semicolon", in_channel("<Description>&amp b</Description>"), "doc.xml:4:18: malformed XML: not well-formed (invalid token)"},
        {"a character reference with a letter", in_channel("<Description>&#12a;</Description>"), "doc.xml:4:18: malformed XML: not well-formed (invalid token)"},
        {"a character reference to U+0001 in an attribute", in_channel("<Comment id=\"&#1;\"/>"), "doc.xml:4:14: malformed XML: reference to invalid character number"},
        {"an ampersand alone in an attribute", in_channel("<Comment id=\"a & b\"/>"), "doc.xml:4:17: malformed XML: not well-formed (invalid token)"},
        {"a '<' in an attribute", in_channel("<Comment id=\"a < b\"/>"), "doc.xml:4:16: malformed XML: not well-formed (invalid token)"},
        {"a '>' in an attribute", in_channel("<Comment id=\"a > b\"/>"), ""},
        {"a control character in an attribute", in_channel("<Comment id=\"\x02\"/>"), "doc.xml:4:14: malformed XML: not well-formed (invalid token)"},
        {"text before the root", "<?xml version=\"1.0\"?>\njunk<FDSNStationXML" + kNsAttr + "/>\n", "doc.xml:2:5: malformed XML: not well-formed (invalid token)"},
        {"a duplicate attribute on the root", doc(kNsAttr + " a=\"1\" a=\"2\"", ""), "doc.xml:2:65: malformed XML: duplicate attribute"},
        {"the same name in two namespaces", in_channel("<Comment xmlns:a=\"u\" xmlns:b=\"v\" a:id=\"1\" b:id=\"2\"/>"), ""},
    };
    for (const auto &c : cases) {
        // The word "accepted" stands in for a message when nothing is thrown, so one string
        // comparison covers both agreement to accept and agreement on the error.
        std::string stream = "accepted", reader = "accepted";
        try {
            resp::index_stationxml_stream("doc.xml", c.text);
        } catch (const resp::Error &e) {
            stream = e.what();
        }
        try {
            reader_index("doc.xml", c.text);
        } catch (const resp::Error &e) {
            reader = e.what();
        }
        // Keeps failure output readable: the 10,000 nested elements alone take 70,000 bytes.
        const std::string input = c.text.size() > 300 ? c.text.substr(0, 300) + "..." : c.text;
        // An empty expect means that both parsers must accept the document.
        if (!*c.expect) {
            EXPECT_TRUE(stream == "accepted" && reader == "accepted")
                << c.what << ": " << input << "\n  stream: " << stream << "\n  reader: " << reader;
            continue;
        }
        // find returning 0 means the message begins with expect, so a case may give just the head
        // of the message. Since the two messages must also be equal, checking the stream's is
        // enough. Two acceptances fail here, as "accepted" does not begin with a place.
        EXPECT_TRUE(stream == reader && stream.find(c.expect) == 0)
            << c.what << ": " << input << "\n  expected: " << c.expect << "\n  stream: " << stream
            << "\n  reader: " << reader;
    }
}

// The reader's scan passes runs of text, attribute values and element
// names many bytes at a time: a fault at each place of a run, in its first
// and last bytes and across the blocks it is read in, is found where the
// streaming parser finds it.
TEST(XmlIndex, BothParsersFindAFaultAtEveryPlaceOfARun) {
    auto in_channel = [](const std::string &inside) {
        return doc(kNsAttr, "<Network code=\"XX\"><Station code=\"A\"><Channel code=\"BHZ\">\n" + inside +
                                "</Channel></Station></Network>");
    };
    // In the two element name cases the k bytes lengthen the name itself and the fault closes the
    // tag: k = 3 gives <Cxxx a="1"/> followed by 37 bytes of plain text. In the attribute case
    // with a bare ampersand, the bytes after it read as an entity name that the quote cuts off.
    const struct {
        const char *what;
        std::string before, fault, after;  // the run: before, k bytes, the fault, the rest of 40 bytes
        bool accepted;
    } cases[] = {
        {"a control character in text", "<Description>", "\x01", "</Description>", false},
        {"an ampersand alone in text", "<Description>", "& ", "</Description>", false},
        {"an undefined entity in text", "<Description>", "&no;", "</Description>", false},
        {"a quote and a '>' in text", "<Description>", "\"'>", "</Description>", true},
        {"a '<' in an attribute", "<Comment id=\"", "<", "\"/>", false},
        {"a control character in an attribute", "<Comment id=\"", "\x1f", "\"/>", false},
        {"an ampersand alone in an attribute", "<Comment id='", "&", "'/>", false},
        {"the other quote in an attribute", "<Comment id='", "\"", "'/>", true},
        {"an element name that ends", "<C", " a=\"1\"/>", "", true},
        {"a duplicate attribute after a long name", "<C", " a=\"1\" a=\"2\"/>", "", false},
    };
    for (const auto &c : cases)
        for (std::size_t k = 0; k <= 40; ++k) {
            // The filler adds up to 40 bytes whatever k is, so within a case the documents have
            // the same length and differ just in where the fault lies.
            const std::string text =
                in_channel(c.before + std::string(k, 'x') + c.fault + std::string(40 - k, 'y') + c.after);
            std::string stream = "accepted", reader = "accepted";
            try {
                resp::index_stationxml_stream("doc.xml", text);
            } catch (const resp::Error &e) {
                stream = e.what();
            }
            try {
                reader_index("doc.xml", text);
            } catch (const resp::Error &e) {
                reader = e.what();
            }
            // No message is written down here: the reader must repeat the stream's text exactly,
            // its line and column included. The accepted flag keeps a case from passing when both
            // parsers agree on the wrong answer.
            EXPECT_TRUE(stream == reader && (stream == "accepted") == c.accepted)
                << c.what << " after " << k << " bytes: " << text << "\n  stream: " << stream
                << "\n  reader: " << reader;
        }
}

} // namespace
