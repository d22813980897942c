/*
 * Keeps the program's log as lines in memory and, when autosave is on and a file name is set, in a
 * file in the program folder. Add escapes control characters so each entry stays one line, puts a
 * system-locale timestamp in front, then appends the line to the open file; after a failed write,
 * Save rewrites the whole file from the kept lines and marks the file as in step again. AppLog
 * points at a default-built log until TAppLogScope installs the program's own, routes handled
 * exceptions into it and puts the previous log back when it ends. LogSafeText escapes and shortens
 * text before it goes into other messages.
 */
#include "uLog.h"

#include "CommandGuard.h"
#include "Exceptions.h"
#include "ProgramDir.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <cstdio>

namespace {
// The log AppLog points to before a TAppLogScope installs one and after it ends, so AppLog is
// never null.
TLog nowhereLog;
}

TLog *AppLog = &nowhereLog;
QString ScriptsDir;

TLog::TLog() = default;

TLog::TLog(const QString &fileName, bool loadExisting) {
    // Only the name part of fileName is kept, so "x/LogFile.log" becomes LogFile.log directly in
    // the program folder.
    FileName = QDir(ProgramDir()).filePath(QFileInfo(fileName).fileName());
    if (loadExisting) {
        QFile f(FileName);
        if (f.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(f.readAll());
            Lines = text.split(QLatin1Char('\n'));
            for (QString &l : Lines)
                if (l.endsWith(QLatin1Char('\r')))
                    l.chop(1);
            // Splitting "a\nb\n" gives "a", "b" and ""; the empty piece left by the final line
            // break is dropped.
            if (!Lines.isEmpty() && Lines.last().isEmpty())
                Lines.removeLast();
        }
    }
    Timestamps = true;
}

namespace {
// A surrogate stays unescaped only when its partner stands next to it, since a lone one has no
// valid UTF-8 form.
bool pairedSurrogate(const QString &text, qsizetype i) {
    const QChar c = text.at(i);
    return (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ||
           (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate());
}

bool isLineOrControl(QChar c) {
    return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
           c.category() == QChar::Separator_Paragraph;
}

// Control characters (line breaks and tabs too, unless kept), non-characters and lone surrogates
// as \xNN or \uNNNN; a line break or tab that is escaped reads \n, \r or \t.
QString escapeControls(const QString &text, qsizetype limit, bool keepLineBreaks) {
    QString out;
    out.reserve(std::min(text.size(), limit) + 16);
    for (qsizetype i = 0; i < text.size() && i < limit; ++i) {
        const QChar c = text.at(i);
        if ((keepLineBreaks && (c == u'\n' || c == u'\t')) ||
            (!isLineOrControl(c) && !c.isNonCharacter() && (!c.isSurrogate() || pairedSurrogate(text, i))))
            out += c;
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c.unicode() <= 0xff)
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    }
    return out;
}

// Lets Add keep the text as it is, without a copy through escapeControls, when nothing needs
// escaping.
bool needsEscape(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isLineOrControl(c) || c.isNonCharacter() ||
            (c.isSurrogate() && !pairedSurrogate(text, i)))
            return true;
    }
    return false;
}
} // namespace

void TLog::Add(const QString &text) {
    if (!Active)
        return;
    // One entry is one line: a line break or control character in a value (a pasted keyword, a
    // file's text) can neither split an entry nor forge another.
    QString line = needsEscape(text) ? escapeControls(text, text.size(), false) : text;
    if (Timestamps) {
        const QLocale locale = QLocale::system();
        const QDateTime now = QDateTime::currentDateTime();
        line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               locale.toString(now.time(), QLocale::LongFormat) + QLatin1Char(' ') + line;
    }
    Lines.append(line);
    if (!AutoSave || FileName.isEmpty())
        return;
    // Appending keeps a line's cost flat however long the run; the whole file is rewritten
    // only when an earlier write failed.
    if (m_inSync && appendLine(line))
        return;
    Save();
}

bool TLog::appendLine(const QString &line) {
    if (!m_file.isOpen())
        return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    // A short write or failed flush closes the file, so the next Add goes through Save, which
    // rewrites every line.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_file.close();
        m_inSync = false;
        return false;
    }
    return true;
}

void TLog::Save() {
    if (FileName.isEmpty())
        return;
    m_file.close();
    m_inSync = false;
    m_file.setFileName(FileName);
    // Only the first failure of this log is printed to stderr, because reportFailure sets
    // m_failureReported and never clears it.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reportFailure(m_file.errorString());
        return; // the lines stay in memory; the next line tries again
    }
    QByteArray bytes;
    for (const QString &l : Lines) {
        bytes += l.toUtf8();
        bytes += '\n';
    }
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        reportFailure(m_file.errorString());
        m_file.close();
        return;
    }
    m_inSync = true;
}

void TLog::reportFailure(const QString &why) {
    if (m_failureReported)
        return;
    m_failureReported = true;
    std::fprintf(stderr, "KalvoStock: cannot write the log %s: %s\n", QFile::encodeName(FileName).constData(),
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString LogSafeText(const QString &text) {
    constexpr qsizetype MaxChars = 2000;
    // A 2500-character text gives its first 2000 characters, escaped, followed by " ... (500 more
    // characters)".
    QString out = escapeControls(text, MaxChars, true);
    if (text.size() > MaxChars)
        out += QStringLiteral(" ... (%1 more characters)").arg(text.size() - MaxChars);
    return out;
}

QString TLog::GetText() const {
    QString text;
    for (const QString &l : Lines) {
        text += l;
        text += QLatin1Char('\n');
    }
    return text;
}

void TLog::HandleException(const QObject *sender, const std::exception &e) {
    // Nothing thrown while logging may leave the exception handler.
    try {
        // The sender stands apart from the message, which may end in a period or a path.
        Add(exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) + QStringLiteral("); sender: ") +
            senderClassName(sender));
        // When autosave is off or the append failed, the exception still reaches the file through
        // a full Save, as long as a file name is set.
        if (!m_inSync)
            Save();
    } catch (...) {
    }
}

TAppLogScope::TAppLogScope() : m_previous(AppLog), m_log(QStringLiteral("LogFile.log"), false) {
    AppLog = &m_log;
    // Active and autosave are set before the first Add, so the line "Application started" is
    // written to the file.
    m_log.SetActive(true);
    m_log.SetAutoSave(true);
    m_log.Add(QStringLiteral("Application started"));
    SetExceptionHandler([](const QObject *sender, const std::exception &e) {
        AppLog->HandleException(sender, e);
    });
}

TAppLogScope::~TAppLogScope() {
    m_log.Add(QStringLiteral("Application terminated"));
    // The handler is cleared before AppLog changes, so no exception is routed to m_log once it is
    // gone.
    SetExceptionHandler({});
    AppLog = m_previous;
}

void CreateScriptsDir() {
    // ScriptsDir is set even when mkpath cannot create the folder.
    ScriptsDir = ProgramPath(QStringLiteral("Data/Scripts"));
    QDir().mkpath(ScriptsDir);
}
