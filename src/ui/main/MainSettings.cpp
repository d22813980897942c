// The window's settings (sections MainWindow, Options and the language choice), the language
// menu and the copyright list.
#include "Main.h"

#include "Dialogs.h"
#include "Exceptions.h"
#include "IniFile.h"
#include "Language.h"
#include "ProgramDir.h"
#include "TextFile.h"
#include "uImages.h"
#include "uLog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>

namespace {
const QString MainWindow = QStringLiteral("MainWindow");
const QString Options = QStringLiteral("Options");
const QString Language = QStringLiteral("Language");

QString settingsFile() { return ProgramPath(QStringLiteral("KalvoStock.ini")); }

constexpr int DefaultLeft = 50, DefaultTop = 50, DefaultWidth = 1150, DefaultHeight = 778;
constexpr int DefaultLeftPanel = 257, DefaultRightPanel = 314;
// The narrowest side panel a stored width may ask for (the splitter's least size).
constexpr int MinimumPanelWidth = 30;
// How much of the window must lie on a screen for the stored position to count.
constexpr int MinimumVisible = 40;

// A stored panel width outside [the minimum, half the window] takes its default (no wider than
// half the window either): a negative width collapsed the panel, a huge one hid the others.
int panelWidth(int stored, int fallback, int windowWidth) {
    const int half = windowWidth / 2;
    if (stored >= MinimumPanelWidth && stored <= half)
        return stored;
    return std::min(fallback, std::max(half, 0));
}

// True when a piece of the rectangle lies on one of the available screens.
bool onSomeScreen(const QRect &bounds) {
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(bounds);
        if (visible.width() >= std::min(MinimumVisible, bounds.width()) &&
            visible.height() >= std::min(MinimumVisible, bounds.height()))
            return true;
    }
    return false;
}

// The bounds made to fit the available area of the screen they open on (the one holding most of
// them, else the primary): no larger than that area, and moved into it. A window larger than the
// screen cost the window system gigabytes and the user a window he could not reach.
QRect fitToScreen(const QRect &bounds) {
    const QScreen *best = QGuiApplication::primaryScreen();
    qint64 bestArea = -1;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(bounds);
        const qint64 area = visible.isEmpty() ? 0 : qint64(visible.width()) * visible.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (!best)
        return bounds;
    const QRect available = best->availableGeometry();
    QRect fitted(bounds.topLeft(), bounds.size().boundedTo(available.size()));
    fitted.moveLeft(std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1));
    fitted.moveTop(std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1));
    return fitted;
}
} // namespace

void TfrmMain::LoadLayout() {
    TIniFile ini(settingsFile());
    const int state = ini.ReadInteger(MainWindow, QStringLiteral("State"), 1);
    int windowWidth = 0;
    if (state == 2) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        windowWidth = screen() ? screen()->availableGeometry().width() : DefaultWidth;
    } else {
        setWindowState(Qt::WindowNoState);
        // The bounds are the window's client geometry: what is saved is what is restored.
        // Sizes and positions beyond what a widget can have are hand-edited; bounded before
        // they make a rectangle.
        const auto read = [&ini](const char *key, int fallback) {
            return std::clamp(ini.ReadInteger(MainWindow, QLatin1String(key), fallback), -QWIDGETSIZE_MAX,
                              QWIDGETSIZE_MAX);
        };
        m_normalBounds = QRect(read("Left", DefaultLeft), read("Top", DefaultTop), read("Width", DefaultWidth),
                               read("Height", DefaultHeight));
        if (m_normalBounds.width() < 1 || m_normalBounds.height() < 1) // a hand-edited size
            m_normalBounds.setSize(QSize(DefaultWidth, DefaultHeight));
        // A window the user could not reach (a screen since removed, a hand-edited position)
        // comes back where a first run puts it.
        if (!onSomeScreen(m_normalBounds))
            m_normalBounds.moveTopLeft(QPoint(DefaultLeft, DefaultTop));
        m_normalBounds = fitToScreen(m_normalBounds);
        setGeometry(m_normalBounds);
        windowWidth = m_normalBounds.width();
    }
    m_leftPanelWidth =
        panelWidth(ini.ReadInteger(MainWindow, QStringLiteral("LeftPanel"), DefaultLeftPanel), DefaultLeftPanel, windowWidth);
    m_rightPanelWidth = panelWidth(ini.ReadInteger(MainWindow, QStringLiteral("RightPanel"), DefaultRightPanel),
                                   DefaultRightPanel, windowWidth);
    // The session the last run showed is opened again once the window shows.
    m_restoreSessionId = ini.ReadInteger(MainWindow, QStringLiteral("Session"), -1);
    m_panelWidthsApplied = false;
    m_layoutLoaded = true;
    if (isVisible())
        ApplyPanelWidths();
}

void TfrmMain::FitFrameToScreen() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QRect fitted = fitToScreen(frame);
    if (fitted == frame)
        return;
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    setGeometry(fitted.marginsRemoved(margins));
    m_normalBounds = geometry();
}

// Gives the side panels their widths; the centre takes the rest. Needs the splitters' real size,
// so it runs once the window shows.
void TfrmMain::ApplyPanelWidths() {
    if (QLayout *l = layout())
        l->activate();
    if (QLayout *l = centralWidget()->layout())
        l->activate();
    const int left = std::max(0, m_leftPanelWidth);
    const int right = std::max(0, m_rightPanelWidth);
    const int total1 = glSplitter1->width() - glSplitter1->handleWidth();
    glSplitter1->setSizes({left, std::max(0, total1 - left)});
    const int total2 = std::max(0, total1 - left) - glSplitter2->handleWidth();
    glSplitter2->setSizes({std::max(0, total2 - right), right});
    m_panelWidthsApplied = true;
}

void TfrmMain::SaveLayout() {
    TIniFile ini(settingsFile());
    const Qt::WindowStates state = windowState();
    // Minimised counts as normal, also when the window was maximised before.
    const bool maximised = (state & Qt::WindowMaximized) && !(state & Qt::WindowMinimized);
    ini.WriteInteger(MainWindow, QStringLiteral("State"), maximised ? 2 : 1);
    ini.WriteInteger(MainWindow, QStringLiteral("LeftPanel"), m_panelWidthsApplied ? pcLeft->width() : m_leftPanelWidth);
    ini.WriteInteger(MainWindow, QStringLiteral("RightPanel"),
                     m_panelWidthsApplied ? pcRight->width() : m_rightPanelWidth);
    // A maximised or minimised window keeps the bounds it has when normal, so the next run
    // restores the window the user last sized.
    QRect bounds = geometry();
    if (state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
        bounds = normalGeometry();
        if (!bounds.isValid() || bounds.isEmpty())
            bounds = m_normalBounds.isValid() ? m_normalBounds : geometry();
    }
    ini.WriteInteger(MainWindow, QStringLiteral("Left"), bounds.x());
    ini.WriteInteger(MainWindow, QStringLiteral("Top"), bounds.y());
    ini.WriteInteger(MainWindow, QStringLiteral("Width"), bounds.width());
    ini.WriteInteger(MainWindow, QStringLiteral("Height"), bounds.height());
    TSession session;
    ini.WriteInteger(MainWindow, QStringLiteral("Session"), SelectedSession(session) ? session.id : -1);
    ini.WriteString(Language, QStringLiteral("Directory"), LanguageDir);
    ini.WriteString(Language, QStringLiteral("File"), LanguageFile);
    ini.UpdateFile();
}

void TfrmMain::LoadOptions() {
    TIniFile ini(settingsFile());
    AlternativeMeta = ini.ReadBool(Options, QStringLiteral("AlternativeMeta"), false);
}

int TfrmMain::ReadFTPThreads() {
    TIniFile ini(settingsFile());
    // A queue with no place for a worker would never upload.
    const int threads = ini.ReadInteger(Options, QStringLiteral("FTPThreads"), 3);
    return threads >= 1 ? threads : 3;
}

void TfrmMain::BuildLanguageMenu() {
    mnuLanguage->clear();
    qDeleteAll(m_languageActions);
    m_languageActions.clear();
    const QDir root(ProgramPath(QStringLiteral("Language")));
    const QFileInfoList folders =
        root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &folder : folders) {
        auto action = new QAction(folder.fileName(), this);
        const QString path = ProgramPath(QStringLiteral("Language/") + folder.fileName());
        action->setToolTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this,
                [this, action] { RunCommand(action, [this, action] { LanguageActionExecute(action); }); });
        mnuLanguage->addAction(action);
        m_languageActions << action;
    }
}

void TfrmMain::LanguageActionExecute(QAction *sender) {
    if (!sender)
        return;
    // The choice counts from the next start: open windows keep their captions, and the
    // settings file gets it at close.
    LanguageDir = sender->data().toString();
    LanguageFile = QStringLiteral("KalvoStock.lng");
    TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
    TLocalizer::instance().EnableAutoTranslate();
    MessageDlg(GetLangText(QStringLiteral("Restart"), QStringLiteral("Restart application to apply changes!")),
               TMsgDlgType::Warning, TMsgDlgBtn::OK);
}

void TfrmMain::LoadCopyrights() {
    m_copyrightNotices.clear();
    m_copyrightsLoaded = false;
    cbCopyright->clear();
    const QString copyrights = PathInFolder(DataDir, QStringLiteral("Copyrights.dat"));
    // A list that could not be read is never written back: that would empty the user's file.
    m_copyrightsLoaded = true;
    if (QFileInfo::exists(copyrights)) {
        try {
            m_copyrightNotices = ReadTextLines(copyrights);
        } catch (const EKalvoError &e) {
            m_copyrightsLoaded = false;
            AppLog->Add(e.message());
        }
    }
    QStringList items = m_copyrightNotices;
    // The contacts are offered in place of the notices for this run; they are never written
    // into the notices' file.
    const QString contacts = PathInFolder(DataDir, QStringLiteral("Contacts.dat"));
    if (QFileInfo::exists(contacts)) {
        try {
            items = ReadTextLines(contacts);
        } catch (const EKalvoError &e) {
            AppLog->Add(e.message());
        }
    }
    cbCopyright->addItems(items);
    cbCopyright->setCurrentIndex(-1);
    cbCopyright->clearEditText();
}

void TfrmMain::SaveCopyrights() {
    const QString copyrights = PathInFolder(DataDir, QStringLiteral("Copyrights.dat"));
    if (!m_copyrightsLoaded) {
        AppLog->Add(QStringLiteral("Copyrights.dat was not read at start; left unchanged: ") + copyrights);
        return;
    }
    WriteTextLines(copyrights, m_copyrightNotices);
}
