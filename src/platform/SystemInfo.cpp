/*
 * Collects machine facts. ReadOsFacts combines uname with Qt's product name. ReadProcessorFacts
 * combines Qt's architecture, the sysconf counts, the scheduler affinity mask and the first
 * processor's block of /proc/cpuinfo, which ParseCpuInfo reads. A failed step leaves its fields at
 * their defaults.
 */
#include "SystemInfo.h"

#include <QFile>
#include <QSysInfo>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

TOsFacts ReadOsFacts() {
    TOsFacts facts;
    utsname names{};
    if (::uname(&names) != 0)
        return facts;
    facts.Known = true;
    facts.ProductName = QSysInfo::prettyProductName();
    facts.Release = QString::fromLocal8Bit(names.release);
    facts.Version = QString::fromLocal8Bit(names.version);
    facts.SystemName = QString::fromLocal8Bit(names.sysname);
    return facts;
}

void ParseCpuInfo(const QByteArray &text, TProcessorFacts &facts) {
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            // A blank line ends a processor's block. Stopping only once Vendor or Model is set
            // skips leading blank lines and keeps later processors' values out.
            if (!facts.Vendor.isEmpty() || !facts.Model.isEmpty())
                break; // the first processor's block ended
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // Key and value are both trimmed, so "model name\t: X" yields key "model name" and value
        // "X".
        const QByteArray key = line.left(colon).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (key == "vendor_id")
            facts.Vendor = value;
        else if (key == "model name")
            facts.Model = value;
        else if (key == "stepping")
            facts.Stepping = value;
        else if (key == "cpu family")
            facts.Family = value.toInt();
    }
}

TProcessorFacts ReadProcessorFacts() {
    TProcessorFacts facts;
    facts.Architecture = QSysInfo::currentCpuArchitecture();
    facts.PageSize = ::sysconf(_SC_PAGESIZE);
    facts.Processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &set))
                facts.ActiveMask |= quint64(1) << cpu;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    // A file of the proc system reports no size: read it to its end.
    if (cpuinfo.open(QIODevice::ReadOnly))
        ParseCpuInfo(cpuinfo.readAll(), facts);
    return facts;
}
