/*
 * Parses an INI text once in the constructor into an ordered list of sections, each an ordered
 * list of key/value entries, and serves every read and write from that memory. Names compare
 * without regard to case, so a repeated header continues the earlier section and a repeated key
 * replaces the earlier value in place. Writes and erasures only mark the object dirty; UpdateFile
 * rebuilds the whole text from memory, so comment lines are not carried over. The destructor calls
 * UpdateFile, so an unchanged file, or one that could not be read, is never rewritten.
 */
#include "IniFile.h"

#include "TextFile.h"

#include <QFile>
#include <QFileInfo>

namespace {
bool sameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName) {
    QFile f(fileName);
    // When the open fails, m_existed is set only if something is there, and m_readProblem then
    // keeps UpdateFile from replacing it.
    if (!f.open(QIODevice::ReadOnly)) {
        // A link that names nothing counts as no file; anything else there is the user's.
        if (QFileInfo(fileName).exists()) {
            m_existed = true;
            m_readProblem = f.errorString();
        }
        return;
    }
    m_existed = true;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        m_readProblem = f.errorString();
        return;
    }
    Section *current = nullptr;
    // Entries before the first header have no section (current is null) and are dropped. The
    // pointer stays valid because m_sections only grows at a header, where current is replaced at
    // once.
    for (const QString &raw : SplitLines(DecodeText(bytes))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // A header must end with ']' once trimmed; "[Main] ; note" is not a header and, having no
        // '=', is skipped.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = &sectionFor(line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        // The '=' is looked up in the untrimmed line. For "  Name =  a b  " the key is "Name" and
        // the value "a b  ": only leading spaces go, tabs and trailing blanks stay.
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        if (eq < 0 || !current)
            continue;
        const QString key = raw.left(eq).trimmed();
        QString value = raw.mid(eq + 1);
        // Values are kept verbatim: only the line's own leading blanks after '=' are not part of it.
        while (value.startsWith(QLatin1Char(' ')))
            value.remove(0, 1);
        // A duplicate key in a section keeps the first key's spelling and position but takes the
        // last value.
        bool replaced = false;
        for (Entry &e : current->entries)
            if (sameName(e.key, key)) { e.value = value; replaced = true; break; }
        if (!replaced)
            current->entries.push_back({key, value});
    }
}

TIniFile::~TIniFile() {
    try {
        UpdateFile();
    } catch (...) {
        // A settings file that cannot be written must not take the program down on close.
    }
}

const TIniFile::Section *TIniFile::findSection(const QString &name) const {
    for (const Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

// Appends a new empty section when none matches; the returned reference is into m_sections, so it
// is invalidated by the next append.
TIniFile::Section &TIniFile::sectionFor(const QString &name) {
    for (Section &s : m_sections)
        if (sameName(s.name, name))
            return s;
    m_sections.push_back({name, {}});
    return m_sections.back();
}

const TIniFile::Entry *TIniFile::findEntry(const QString &section, const QString &key) const {
    const Section *s = findSection(section);
    if (!s)
        return nullptr;
    for (const Entry &e : s->entries)
        if (sameName(e.key, key))
            return &e;
    return nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
    const Entry *e = findEntry(section, key);
    return e ? e->value : def;
}

// "$1F" and "0x1F" both read as 31. Text that is not a whole number, or is out of int range, gives
// def.
int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    bool ok = false;
    QString v = e->value.trimmed();
    int result = 0;
    if (v.startsWith(QLatin1Char('$')))
        result = v.mid(1).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        result = v.mid(2).toInt(&ok, 16);
    else
        result = v.toInt(&ok);
    return ok ? result : def;
}

// Any non-zero integer reads as true; "2" gives true, while "yes" is not an integer and gives def.
bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString &section, const QString &key, double def) const {
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    bool ok = false;
    const double v = e->value.trimmed().toDouble(&ok);
    return ok ? v : def;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
    Section &s = sectionFor(section);
    // Set even when the value is unchanged, so any write leads to a rewrite on UpdateFile.
    m_dirty = true;
    for (Entry &e : s.entries)
        if (sameName(e.key, key)) { e.value = value; return; }
    s.entries.push_back({key, value});
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString &section, const QString &key, double value) {
    // Seventeen significant digits let ReadFloat get back the same double, e.g. 0.1 is stored as
    // "0.10000000000000001".
    WriteString(section, key, QString::number(value, 'g', 17));
}

bool TIniFile::SectionExists(const QString &section) const { return findSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
    return findEntry(section, key) != nullptr;
}

QStringList TIniFile::ReadSection(const QString &section) const {
    QStringList keys;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            keys << e.key;
    return keys;
}

QStringList TIniFile::ReadSections() const {
    QStringList names;
    for (const Section &s : m_sections)
        names << s.name;
    return names;
}

void TIniFile::EraseSection(const QString &section) {
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (sameName(it->name, section)) { m_sections.erase(it); m_dirty = true; return; }
}

void TIniFile::DeleteKey(const QString &section, const QString &key) {
    for (Section &s : m_sections) {
        if (!sameName(s.name, section))
            continue;
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
            if (sameName(it->key, key)) { s.entries.erase(it); m_dirty = true; return; }
    }
}

void TIniFile::UpdateFile() {
    if (!m_dirty || !m_readProblem.isEmpty())
        return;
    QStringList lines;
    for (const Section &s : m_sections) {
        // A blank line separates sections; entries are written as "key=value" with nothing around
        // the '='.
        if (!lines.isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + s.name + QLatin1Char(']');
        for (const Entry &e : s.entries)
            lines << e.key + QLatin1Char('=') + e.value;
    }
    WriteTextLines(m_fileName, lines);
    // Cleared only after WriteTextLines returns, so if it throws, the changes stay pending for a
    // later call or for the destructor.
    m_dirty = false;
    // After a write the file is there, so Exists reports true from now on.
    m_existed = true;
}
