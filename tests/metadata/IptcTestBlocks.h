#pragma once
// IIM datasets, 8BIM resources and APP13 sections built byte by byte for the IPTC tests.
#include "dIPTC.h"

#include <QByteArray>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

namespace iptctest {

inline QByteArray be16(int v) {
    QByteArray r;
    return r.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

inline QByteArray be32(qint64 v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }

inline QByteArray dataset(int record, int number, const QByteArray &value) {
    return QByteArray(1, '\x1C') + char(record) + char(number) + be16(int(value.size())) + value;
}

// An 8BIM resource: signature, id, Pascal name padded to even, size, data padded to even.
inline QByteArray resource(int id, const QByteArray &data, const QByteArray &name = {}) {
    QByteArray r = "8BIM" + be16(id) + char(name.size()) + name;
    if (r.size() & 1)
        r.append('\0');
    r += be32(data.size()) + data;
    if (data.size() & 1)
        r.append('\0');
    return r;
}

inline const QByteArray Photoshop("Photoshop 3.0\0", 14);

// An APP13 section as TimgData keeps it: the length field, then the payload.
inline QByteArray section(const QByteArray &payload) { return be16(int(payload.size()) + 2) + payload; }

inline QByteArray psBlock(const QByteArray &iptcData, const QByteArray &others = {}) {
    return section(Photoshop + resource(0x0404, iptcData) + others);
}

// A whole APP13 segment (marker, length, payload) for a JPEG head.
inline QByteArray app13(const QByteArray &payload) { return QByteArray("\xFF\xED", 2) + section(payload); }

// Datasets as "record:number=value", for readable comparisons.
inline std::vector<std::string> describe(const std::vector<TIPTCDataset> &sets) {
    std::vector<std::string> out;
    for (const TIPTCDataset &d : sets)
        out.push_back(std::to_string(d.Record) + ':' + std::to_string(d.Dataset) + '=' + d.Data.toStdString());
    return out;
}

} // namespace iptctest

inline void PrintTo(const TIPTCDataset &d, std::ostream *os) {
    *os << d.Record << ':' << d.Dataset << '=' << d.Data.toStdString();
}
