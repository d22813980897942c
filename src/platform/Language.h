#pragma once
// The language-file localizer. A language file is an INI text: section [Dialogs] holds the
// message texts; one section per form class ("[TfrmMain]") holds its captions by component
// name, as "edtCaption.Caption=..." or "actNewSession.Hint=..."; "Caption=" alone is the
// form's own title.
#include <QObject>
#include <QString>
#include <map>
#include <memory>


class QWidget;
#include "IniFile.h"

class TLocalizer : public QObject {
    Q_OBJECT
public:
    // The one localizer of the program (the platform's own global). User-interface thread only.
    static TLocalizer &instance();

    // Loads dir/file; a missing file leaves every text at its default. Returns whether it loaded.
    bool LoadLanguage(const QString &dir, const QString &file);
    QString LanguageFileName() const { return m_fileName; }
    // From now on every window is translated when it is first shown.
    void EnableAutoTranslate();
    // Replaces the captions of a form and its components from the form's section.
    void TranslateForm(QWidget *form) const;
    // Translates a form now and marks it translated, so its first show keeps the texts its code
    // sets after creation (a dialog's caption and prompt of one call).
    void TranslateNow(QWidget *form) const;
    // A value of the loaded file, or the default when the file, section or key is missing.
    QString Text(const QString &section, const QString &key, const QString &def) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TLocalizer() = default;
    QString m_fileName;
    std::unique_ptr<TIniFile> m_ini;
    bool m_filterInstalled = false;
};
