#pragma once
// The machine's facts a support request reports: the operating system (uname and the
// distribution's name) and the processor (/proc/cpuinfo, sysconf and the affinity mask).
#include <QByteArray>
#include <QString>

struct TOsFacts {
    bool Known = false;   // false when uname failed: nothing else is set
    QString ProductName;  // the distribution, e.g. "Debian GNU/Linux 12 (bookworm)"
    QString Release;      // uname: kernel release
    QString Version;      // uname: kernel version (build)
    QString SystemName;   // uname: "Linux"
};

struct TProcessorFacts {
    QString Architecture; // e.g. "x86_64"
    long PageSize = 0;    // bytes
    QString Vendor;       // vendor_id
    quint64 ActiveMask = 0; // the first 64 processors this process may run on, one bit each
    long Processors = 0;  // online processors
    QString Model;        // model name
    QString Stepping;     // stepping
    int Family = 0;       // cpu family; 0 when the machine does not tell
};

TOsFacts ReadOsFacts();
TProcessorFacts ReadProcessorFacts();
// Fills Vendor, Model, Stepping and Family from the first processor of /proc/cpuinfo's text.
void ParseCpuInfo(const QByteArray &text, TProcessorFacts &facts);
