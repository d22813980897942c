// libFuzzer target over the IPTC reader and writer: APP13 sections are parsed (the input is cut
// into sections where "Photoshop 3.0" stands, so blocks continued over several segments come up),
// every dataset is read by name, the block is built again, split into segments as a write would
// and parsed again: the datasets must come back as they were. The same after a few edits. A
// mismatch aborts, so libFuzzer keeps the input.
#include "Exceptions.h"
#include "dIPTC.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QByteArray Photoshop("Photoshop 3.0\0", 14);

QByteArray section(const QByteArray &payload)
{
    const QByteArray p = payload.left(iptc::MaxPayloadSize);
    const int length = int(p.size()) + 2;
    return QByteArray(1, char(length >> 8)) + QByteArray(1, char(length & 0xFF)) + p;
}

std::vector<QByteArray> sectionsOf(const QByteArray &input)
{
    std::vector<QByteArray> sections;
    qsizetype start = 0;
    for (qsizetype at = input.indexOf(Photoshop, 1); at > 0; at = input.indexOf(Photoshop, at + 1)) {
        sections.push_back(section(input.mid(start, at - start)));
        start = at;
    }
    sections.push_back(section(input.mid(start)));
    return sections;
}

[[noreturn]] void mismatch(const char *what, const std::vector<TIPTCDataset> &expected,
                           const std::vector<TIPTCDataset> &got)
{
    std::fprintf(stderr, "IPTC round trip: %s (%zu datasets expected, %zu read back)\n", what,
                 expected.size(), got.size());
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        const auto show = [](const std::vector<TIPTCDataset> &v, size_t k) {
            return k < v.size() ? QByteArray::number(v[k].Record) + ':' + QByteArray::number(v[k].Dataset) + " ("
                                      + QByteArray::number(v[k].Data.size()) + " bytes)"
                                : QByteArray("-");
        };
        std::fprintf(stderr, "  %zu: %s | %s\n", i, show(expected, i).constData(), show(got, i).constData());
    }
    std::abort();
}

// The datasets of one IPTC resource with a new 2:00 where it lacks one, as a write that changes
// the resource gives them (one it does not change goes back as it was).
std::vector<TIPTCDataset> withVersion(std::vector<TIPTCDataset> sets)
{
    bool version = false;
    for (const TIPTCDataset &s : sets)
        version = version || (s.Record == 2 && s.Dataset == 0);
    if (!version) {
        size_t at = 0;
        while (at < sets.size() && sets[at].Record < 2)
            ++at;
        sets.insert(sets.begin() + qsizetype(at), TIPTCDataset{2, 0, QByteArray("\0\x04", 2), {}});
    }
    return sets;
}

// Builds d's block, splits it as a write does, parses it again and compares, IPTC resource by
// IPTC resource: each comes back apart, with its datasets.
void roundTrip(const TIPTCdata &d, const char *what)
{
    QByteArray block;
    try {
        block = d.BuildIPTCBlock();
    } catch (const EIPTCError &) {
        return; // a value too long for its length field, or a damaged block: refused, not written
    }
    std::vector<QByteArray> sections;
    for (const QByteArray &payload : SplitPhotoshopBlock(block)) {
        if (payload.size() > iptc::MaxPayloadSize)
            mismatch("a segment longer than a JPEG segment holds", {}, {});
        sections.push_back(section(payload));
    }
    TIPTCdata back(nullptr);
    back.ParseIPTCSegments(sections);
    if (back.IsDamaged() || back.ResourceCount() != d.ResourceCount())
        mismatch("the IPTC resources differ", d.Datasets(), back.Datasets());
    for (int r = 0; r < d.ResourceCount(); ++r) {
        const std::vector<TIPTCDataset> was = d.ResourceDatasets(r), got = back.ResourceDatasets(r);
        if (got != was && got != withVersion(was))
            mismatch(what, withVersion(was), got);
    }
    if (back.GetTagCount() != d.GetTagCount())
        mismatch("the entries differ", d.Datasets(), back.Datasets());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    TIPTCdata d(nullptr);
    d.ParseIPTCSegments(sectionsOf(input));

    // Everything a caller reads.
    for (const TIPTCTableRow &row : IPTCTable)
        (void)d.GetTagValue(row.Name);
    for (int i = 0; i < d.GetTagCount(); ++i) {
        const TTagEntry e = d.GetTag(i);
        (void)SplitIPTCList(d.DecodeValue(e.Data));
    }
    roundTrip(d, "as read");

    // The edits of the keyword commands, then the same check.
    try {
        const QString keywords = d.GetTagValue("Keywords");
        d.SetTagByName("Keywords", keywords + QStringLiteral(",fuzz,Fuzz2"));
        d.SetTagByName("ObjectName", QStringLiteral("title"));
        d.RemoveListValues("Keywords", SplitIPTCList(keywords).value(0));
        d.AddListValues("SuppCategory", QStringLiteral("s1"));
        const int k = d.FindTag("Keywords");
        if (k >= 0) {
            TTagEntry e = d.GetTag(k);
            e.Data = e.Data.left(e.Data.lastIndexOf(','));
            d.SetTag(k, e);
        }
        roundTrip(d, "after the edits");
        d.SetListValues("Keywords", QStringLiteral("b,a,") + keywords);
        d.RemoveTag("SuppCategory");
        roundTrip(d, "after a whole list was set");
    } catch (const EIPTCError &) {
        // a value the block's encoding cannot hold: refused before anything changed
    }
    return 0;
}
