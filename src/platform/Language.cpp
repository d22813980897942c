/*
 * Holds the program's one language file and applies it to widgets. Text looks up message texts,
 * and TranslateForm reads the section named after a form's class to set the form's title and the
 * captions and tooltips of its named children. EnableAutoTranslate makes the localizer an
 * application-wide event filter, so each window is translated on its first Show. TranslateNow
 * marks a form so that this Show leaves alone the texts set in between. Without a loaded file
 * every text stays as it is.
 */
#include "Language.h"

#include "IniFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

TLocalizer &TLocalizer::instance() {
    static TLocalizer localizer;
    return localizer;
}

// The name is kept even when the file is missing, and resetting m_ini makes Text return its
// defaults.
bool TLocalizer::LoadLanguage(const QString &dir, const QString &file) {
    m_fileName = QDir(dir).filePath(file);
    if (!QFileInfo::exists(m_fileName)) {
        m_ini.reset();
        return false;
    }
    m_ini = std::make_unique<TIniFile>(m_fileName);
    return true;
}

void TLocalizer::EnableAutoTranslate() {
    // Repeated calls return early; without an application object there is nothing to install on.
    if (m_filterInstalled || !qApp)
        return;
    qApp->installEventFilter(this);
    m_filterInstalled = true;
}

QString TLocalizer::Text(const QString &section, const QString &key, const QString &def) const {
    return m_ini ? m_ini->ReadString(section, key, def) : def;
}

namespace {
// The window test comes first, so a top-level widget gets a title rather than its own text.
// Objects that are neither widgets nor matched types return early.
void setCaption(QObject *o, const QString &text) {
    if (auto w = qobject_cast<QWidget *>(o); w && w->isWindow())
        w->setWindowTitle(text);
    else if (auto a = qobject_cast<QAction *>(o))
        a->setText(text);
    else if (auto b = qobject_cast<QAbstractButton *>(o))
        b->setText(text);
    else if (auto l = qobject_cast<QLabel *>(o))
        l->setText(text);
    else if (auto g = qobject_cast<QGroupBox *>(o))
        g->setTitle(text);
    else if (auto m = qobject_cast<QMenu *>(o))
        m->setTitle(text);
    else if (auto e = qobject_cast<QLineEdit *>(o))
        e->setPlaceholderText(text);
    else if (!o->isWidgetType())
        return;
    // A page of a tab widget shows its caption on the tab (a plain page has no other place).
    if (auto page = qobject_cast<QWidget *>(o)) {
        // A tab page's parent is the tab widget's internal stack, whose parent is the QTabWidget
        // itself.
        if (auto stack = page->parentWidget())
            if (auto tabs = qobject_cast<QTabWidget *>(stack->parentWidget())) {
                const int i = tabs->indexOf(page);
                if (i >= 0)
                    tabs->setTabText(i, text);
            }
    }
}

void setHint(QObject *o, const QString &text) {
    if (auto a = qobject_cast<QAction *>(o))
        a->setToolTip(text);
    else if (auto w = qobject_cast<QWidget *>(o))
        w->setToolTip(text);
}
} // namespace

void TLocalizer::TranslateForm(QWidget *form) const {
    if (!m_ini || !form)
        return;
    // The section is the class name from the meta-object, e.g. a form of class TfrmMain reads
    // [TfrmMain] with keys such as "btnOk.Caption".
    const QString section = QString::fromLatin1(form->metaObject()->className());
    if (!m_ini->SectionExists(section))
        return;
    const QString title = m_ini->ReadString(section, QStringLiteral("Caption"), QString());
    if (!title.isEmpty())
        form->setWindowTitle(title);
    // findChildren searches the whole tree, so nested children are included; children sharing an
    // object name all get the same texts.
    const auto children = form->findChildren<QObject *>();
    for (QObject *child : children) {
        const QString name = child->objectName();
        if (name.isEmpty())
            continue;
        const QString caption = m_ini->ReadString(section, name + QStringLiteral(".Caption"), QString());
        // An empty or absent value leaves the widget's current text unchanged.
        if (!caption.isEmpty())
            setCaption(child, caption);
        const QString hint = m_ini->ReadString(section, name + QStringLiteral(".Hint"), QString());
        if (!hint.isEmpty())
            setHint(child, hint);
    }
}

namespace {
const char *const TranslatedProperty = "kalvoTranslated";
} // namespace

void TLocalizer::TranslateNow(QWidget *form) const {
    if (!form)
        return;
    // The mark is set before translating, so the filter's first Show of this form does not
    // translate it again.
    form->setProperty(TranslatedProperty, true);
    TranslateForm(form);
}

bool TLocalizer::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show) {
        auto w = qobject_cast<QWidget *>(watched);
        // Only top-level windows not yet marked are translated; the event is always passed on,
        // never consumed.
        if (w && w->isWindow() && !w->property(TranslatedProperty).toBool())
            TranslateNow(w);
    }
    return QObject::eventFilter(watched, event);
}
