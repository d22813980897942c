#pragma once
// The INI object: sections and keys compare without regard to case, values are kept verbatim
// (commas, quotes and blanks inside a value survive), every read names its default.
// Opened and freed around each access, as the program always did; changes are written when
// UpdateFile is called or the object goes out of scope. A file that exists but could not be read
// reads as empty and is never written: what it holds stays the user's.
#include <QString>
#include <QStringList>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(const QString &fileName);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    QString FileName() const { return m_fileName; }
    bool Exists() const { return m_existed; }
    // Why a file that exists could not be read (the system's reason), or an empty text.
    QString ReadProblem() const { return m_readProblem; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    double ReadFloat(const QString &section, const QString &key, double def) const;

    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void WriteFloat(const QString &section, const QString &key, double value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSection(const QString &section) const;       // the keys, in file order
    QStringList ReadSections() const;
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

    // Writes pending changes atomically; throws EInOutError naming the file on failure. Does
    // nothing for a file that could not be read.
    void UpdateFile();

private:
    struct Entry { QString key, value; };
    struct Section { QString name; std::vector<Entry> entries; };
    const Section *findSection(const QString &name) const;
    Section &sectionFor(const QString &name);
    const Entry *findEntry(const QString &section, const QString &key) const;

    QString m_fileName;
    std::vector<Section> m_sections;
    QString m_readProblem;
    bool m_existed = false;
    bool m_dirty = false;
};
