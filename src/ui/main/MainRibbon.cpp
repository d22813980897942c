// The window's actions, the ribbon that shows them and the popup menus.
#include "Main.h"

#include "CommandGuard.h"
#include "Exceptions.h"
#include "ImageGridView.h"
#include "StatusPanel.h"
#include "uLog.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

// One row of ActionDefs. CreateActions turns each row into a QAction, stores it through field and
// connects it to execute; CreateRibbon then places it by group and large.
struct TfrmMain::TActionDef {
    const char *name;
    const char *caption;
    const char *shortcut; // portable text, empty for none
    const char *group;    // the ribbon group, empty for actions shown only in menus
    // True gives a button that spans the group's three grid rows, with a 32-pixel icon and its
    // caption on two lines under it. False gives a 16-pixel button with text beside it, stacked
    // three to a column.
    bool large;
    QStyle::StandardPixmap icon;
    // A pointer to the window's QAction member that CreateActions fills in. CreateRibbon and
    // CreatePopupMenus read the actions through these members, so CreateActions has to run before
    // both of them.
    QAction *TfrmMain::*field;
    // Runs inside RunCommand when the action is triggered, with the action as the command's
    // sender.
    void (TfrmMain::*execute)();
};

// Every action of the window in ribbon order: name, caption, shortcut, group, large button.
const TfrmMain::TActionDef TfrmMain::ActionDefs[] = {
    {"actNewSession", "New Session", "", "rgSession", true, QStyle::SP_FileDialogNewFolder,
     &TfrmMain::actNewSession, &TfrmMain::actNewSessionExecute},
    {"actDeleteSession", "Delete Session", "", "rgSession", true, QStyle::SP_TrashIcon,
     &TfrmMain::actDeleteSession, &TfrmMain::actDeleteSessionExecute},
    {"actReport", "Report", "", "rgSession", false, QStyle::SP_FileDialogDetailedView, &TfrmMain::actReport,
     &TfrmMain::actReportExecute},
    {"actView", "List", "", "rgSession", false, QStyle::SP_FileDialogListView, &TfrmMain::actView,
     &TfrmMain::actViewExecute},
    {"actThumbnails", "Thumbnails", "", "rgSession", false, QStyle::SP_FileDialogContentsView,
     &TfrmMain::actThumbnails, &TfrmMain::actThumbnailsExecute},

    {"actAddFolder", "Add Folder", "", "rgFiles", true, QStyle::SP_DirIcon, &TfrmMain::actAddFolder,
     &TfrmMain::actAddFolderExecute},
    {"addFilesToSession", "Add Files", "", "rgFiles", false, QStyle::SP_FileIcon, &TfrmMain::addFilesToSession,
     &TfrmMain::addFilesToSessionExecute},
    {"actDeleteFromSession", "Delete From Session", "", "rgFiles", false, QStyle::SP_DialogDiscardButton,
     &TfrmMain::actDeleteFromSession, &TfrmMain::actDeleteFromSessionExecute},
    {"actRebuildThumbnails", "Rebuild Thumbnails", "", "rgFiles", false, QStyle::SP_BrowserReload,
     &TfrmMain::actRebuildThumbnails, &TfrmMain::actRebuildThumbnailsExecute},

    {"actAddSessionKeywords", "Add Keywords", "", "rgSessionKeywords", false, QStyle::SP_FileDialogNewFolder,
     &TfrmMain::actAddSessionKeywords, &TfrmMain::actAddSessionKeywordsExecute},
    {"actAddkeywordsToSession", "Add Keywords to Images", "", "rgSessionKeywords", false,
     QStyle::SP_ArrowRight, &TfrmMain::actAddkeywordsToSession, &TfrmMain::actAddkeywordsToSessionExecute},
    {"actDeleteKeywordsFromSession", "Delete Keywords", "", "rgSessionKeywords", false,
     QStyle::SP_DialogDiscardButton, &TfrmMain::actDeleteKeywordsFromSession,
     &TfrmMain::actDeleteKeywordsFromSessionExecute},

    {"acSelectJPEG", "Select JPEG files", "", "rgSelection", false, QStyle::SP_DialogApplyButton,
     &TfrmMain::acSelectJPEG, &TfrmMain::acSelectJPEGExecute},
    {"actSelectTIFF", "Select TIFF files", "", "rgSelection", false, QStyle::SP_DialogApplyButton,
     &TfrmMain::actSelectTIFF, &TfrmMain::actSelectTIFFExecute},
    {"actSelectRAW", "Select RAW files", "", "rgSelection", false, QStyle::SP_DialogApplyButton,
     &TfrmMain::actSelectRAW, &TfrmMain::actSelectRAWExecute},

    {"actCopyMetadata", "Copy Metadata", "Ctrl+Shift+C", "rgMetadata", true, QStyle::SP_DialogSaveButton,
     &TfrmMain::actCopyMetadata, &TfrmMain::actCopyMetadataExecute},
    {"actPasteMetadata", "Paste Metadata", "Ctrl+Shift+V", "rgMetadata", true, QStyle::SP_DialogOpenButton,
     &TfrmMain::actPasteMetadata, &TfrmMain::actPasteMetadataExecute},
    {"actClearEXIF", "Clear EXIF data", "", "rgMetadata", false, QStyle::SP_DialogResetButton,
     &TfrmMain::actClearEXIF, &TfrmMain::actClearEXIFExecute},
    {"actClearIPTC", "Clear IPTC Data", "", "rgMetadata", false, QStyle::SP_DialogResetButton,
     &TfrmMain::actClearIPTC, &TfrmMain::actClearIPTCExecute},
    {"actClearXMP", "Clear XMP Data", "", "rgMetadata", false, QStyle::SP_DialogResetButton,
     &TfrmMain::actClearXMP, &TfrmMain::actClearXMPExecute},
    {"actXMP_IPTC", "XMP and IPTC Synchronize", "", "rgMetadata", true, QStyle::SP_BrowserReload,
     &TfrmMain::actXMP_IPTC, &TfrmMain::actXMP_IPTCExecute},

    {"actSynKeywords", "Synchronize Keywords", "", "rgKeywords", true, QStyle::SP_BrowserReload,
     &TfrmMain::actSynKeywords, &TfrmMain::actSynKeywordsExecute},
    {"actAddKeywords", "Add Keywords", "", "rgKeywords", false, QStyle::SP_FileDialogNewFolder,
     &TfrmMain::actAddKeywords, &TfrmMain::actAddKeywordsExecute},
    {"actEditKeyword", "Edit Keyword", "", "rgKeywords", false, QStyle::SP_FileDialogDetailedView,
     &TfrmMain::actEditKeyword, &TfrmMain::actEditKeywordExecute},
    {"actDeleteKeywords", "Delete Keywords", "", "rgKeywords", false, QStyle::SP_DialogDiscardButton,
     &TfrmMain::actDeleteKeywords, &TfrmMain::actDeleteKeywordsExecute},
    {"actSort", "Sort Alphabetically", "", "rgKeywords", false, QStyle::SP_ArrowDown, &TfrmMain::actSort,
     &TfrmMain::actSortExecute},
    {"actMoveUp", "Move Up", "", "rgKeywords", false, QStyle::SP_ArrowUp, &TfrmMain::actMoveUp,
     &TfrmMain::actMoveUpExecute},
    {"actMoveDown", "Move Down", "", "rgKeywords", false, QStyle::SP_ArrowDown, &TfrmMain::actMoveDown,
     &TfrmMain::actMoveDownExecute},
    {"actCheckKeywords", "Check Keywords", "", "rgKeywords", false, QStyle::SP_DialogApplyButton,
     &TfrmMain::actCheckKeywords, &TfrmMain::actCheckKeywordsExecute},
    {"actSelectAll", "Select All", "", "rgKeywords", false, QStyle::SP_DialogYesButton, &TfrmMain::actSelectAll,
     &TfrmMain::actSelectAllExecute},
    {"actDeselectAll", "Deselect All", "", "rgKeywords", false, QStyle::SP_DialogNoButton,
     &TfrmMain::actDeselectAll, &TfrmMain::actDeselectAllExecute},
    {"actInvertSelection", "Invert Selection", "", "rgKeywords", false, QStyle::SP_BrowserReload,
     &TfrmMain::actInvertSelection, &TfrmMain::actInvertSelectionExecute},
    {"actCopyKeywords", "Copy Selected", "", "rgKeywords", false, QStyle::SP_DialogSaveButton,
     &TfrmMain::actCopyKeywords, &TfrmMain::actCopyKeywordsExecute},
    {"actPasteKeywords", "Paste Keywords", "", "rgKeywords", false, QStyle::SP_DialogOpenButton,
     &TfrmMain::actPasteKeywords, &TfrmMain::actPasteKeywordsExecute},

    {"actAddAgency", "Add New Agency", "", "rgAgency", true, QStyle::SP_FileDialogNewFolder,
     &TfrmMain::actAddAgency, &TfrmMain::actAddAgencyExecute},
    {"actEditAgency", "Edit Agency Data", "", "rgAgency", false, QStyle::SP_FileDialogDetailedView,
     &TfrmMain::actEditAgency, &TfrmMain::actEditAgencyExecute},
    {"actSignUp", "Sign Up", "", "rgAgency", false, QStyle::SP_DriveNetIcon, &TfrmMain::actSignUp,
     &TfrmMain::actSignUpExecute},
    {"actStatusManagement", "Status Management", "", "rgAgency", false, QStyle::SP_FileDialogListView,
     &TfrmMain::actStatusManagement, &TfrmMain::actStatusManagementExecute},

    {"actScriptHelp", "Help", "", "rgAutomation", true, QStyle::SP_DialogHelpButton, &TfrmMain::actScriptHelp,
     &TfrmMain::actScriptHelpExecute},

    {"actVideoGuide", "Video Guide", "", "rgHelp", true, QStyle::SP_MediaPlay, &TfrmMain::actVideoGuide,
     &TfrmMain::actVideoGuideExecute},
    {"actShowHelp", "Help", "", "rgHelp", true, QStyle::SP_DialogHelpButton, &TfrmMain::actShowHelp,
     &TfrmMain::actShowHelpExecute},
    {"actSupportRequest", "Support Request", "", "rgHelp", true, QStyle::SP_MessageBoxQuestion,
     &TfrmMain::actSupportRequest, &TfrmMain::actSupportRequestExecute},
    {"actAbout", "About", "", "rgHelp", true, QStyle::SP_MessageBoxInformation, &TfrmMain::actAbout,
     &TfrmMain::actAboutExecute},

    {"actFAQ", "FAQ", "", "rgCommunity", true, QStyle::SP_FileDialogInfoView, &TfrmMain::actFAQ,
     &TfrmMain::actFAQExecute},
    {"actForum", "Forum", "", "rgCommunity", true, QStyle::SP_DriveNetIcon, &TfrmMain::actForum,
     &TfrmMain::actForumExecute},

    {"actConsole", "Show Console", "", "rgTools", false, QStyle::SP_ComputerIcon, &TfrmMain::actConsole,
     &TfrmMain::actConsoleExecute},
    {"actMigrationWizard", "Migration Wizard", "", "rgTools", false, QStyle::SP_DriveHDIcon,
     &TfrmMain::actMigrationWizard, &TfrmMain::actMigrationWizardExecute},
    {"actExtendedLogging", "Extended Logging", "", "rgTools", false, QStyle::SP_FileDialogDetailedView,
     &TfrmMain::actExtendedLogging, &TfrmMain::actExtendedLoggingExecute},
    {"actImportIPTCData", "Import status data from IPTC", "", "rgTools", false, QStyle::SP_ArrowLeft,
     &TfrmMain::actImportIPTCData, &TfrmMain::actImportIPTCDataExecute},
    {"actExportIPTCData", "Export status data to IPTC", "", "rgTools", false, QStyle::SP_ArrowRight,
     &TfrmMain::actExportIPTCData, &TfrmMain::actExportIPTCDataExecute},

    {"actRename", "Rename Session", "", "", false, QStyle::SP_FileDialogDetailedView, &TfrmMain::actRename,
     &TfrmMain::actRenameExecute},
    {"actAddToNewSession", "Add To New Session", "", "", false, QStyle::SP_FileDialogNewFolder,
     &TfrmMain::actAddToNewSession, &TfrmMain::actAddToNewSessionExecute},
    {"actDirectUploading", "Direct Upload", "", "", false, QStyle::SP_ArrowUp, &TfrmMain::actDirectUploading,
     &TfrmMain::actDirectUploadingExecute},
    {"actRebuildUploads", "Rebuild Uploading List", "", "", false, QStyle::SP_BrowserReload,
     &TfrmMain::actRebuildUploads, &TfrmMain::actRebuildUploadsExecute},
    {"actHideAgency", "Hide Agency", "", "", false, QStyle::SP_DialogCloseButton, &TfrmMain::actHideAgency,
     &TfrmMain::actHideAgencyExecute},
    {"actStartUploading", "Start Uploading", "", "", false, QStyle::SP_MediaPlay, &TfrmMain::actStartUploading,
     &TfrmMain::actStartUploadingExecute},
    {"actStopUploading", "Stop Uploading", "", "", false, QStyle::SP_MediaStop, &TfrmMain::actStopUploading,
     &TfrmMain::actStopUploadingExecute},
    {"actStartWizard", "Start Wizard", "", "", false, QStyle::SP_MediaPlay, &TfrmMain::actStartWizard,
     &TfrmMain::actStartWizardExecute},
};

// Every action, menu item and copy button runs through here, so all commands share one guard. A
// std::exception puts its message in the status bar and is rethrown for the guard to log. An
// EAbort is rethrown without touching the status bar.
void TfrmMain::RunCommand(QObject *sender, const std::function<void()> &command) {
    GuardCommand(sender, [this, &command] {
        // What ends a command is said in the status bar too; the guard writes the log line.
        try {
            command();
        } catch (const EAbort &) {
            // Catch clauses are tried in order. This one has to stay above the std::exception
            // handler, so that an abort never sets the status text.
            throw;
        } catch (const std::exception &e) {
            // The fourth status panel is the one that shows how a command ended.
            StatusPanels[3]->setText(exceptionMessage(e));
            // A bare throw rethrows the same object, so GuardCommand still sees the exception's
            // real type.
            throw;
        }
    });
}

// Builds one QAction per table row, owned by the window. The rows are processed in table order,
// which is also the order used to lay out the ribbon groups.
void TfrmMain::CreateActions() {
    for (const TActionDef &def : ActionDefs) {
        auto action = new QAction(QString::fromUtf8(def.caption), this);
        action->setObjectName(QString::fromLatin1(def.name));
        action->setIcon(style()->standardIcon(def.icon));
        // An empty shortcut string begins with its terminating zero, so no shortcut is set.
        if (*def.shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
        // Adding the action to the window keeps its shortcut live while the window is active. This
        // holds even for actions shown only in popup menus, which are not on screen most of the
        // time.
        addAction(action);
        // This fills the member named by the row, for example actCopyMetadata for the Copy
        // Metadata row.
        this->*def.field = action;
        const auto execute = def.execute;
        connect(action, &QAction::triggered, this, [this, action, execute] {
            // The action itself is the sender, so the guard can identify which command failed.
            RunCommand(action, [this, execute] { (this->*execute)(); });
        });
    }
}

namespace {
// A large button shows its caption on two lines, split at the blank nearest the middle.
QString twoLines(const QString &text) {
    // Returns the text split at the blank closest to the middle. Example: "XMP and IPTC
    // Synchronize" has 24 characters, so the middle is 12. Its blanks sit at 3, 7 and 12, so the
    // split is at 12, giving "XMP and IPTC" over "Synchronize". On a tie the strict < keeps the
    // earlier blank. A caption with no blank, such as "About", comes back unchanged.
    qsizetype best = -1;
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i >= 0; i = text.indexOf(QLatin1Char(' '), i + 1))
        if (best < 0 || qAbs(text.size() / 2 - i) < qAbs(text.size() / 2 - best))
            best = i;
    return best < 0 ? text : text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

// The button takes the action as its default action, so its enabled state, icon and tooltip follow
// the action. Its object name is "btn_" plus the action's name.
QToolButton *makeButton(QWidget *parent, QAction *action, bool large) {
    auto button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("btn_") + action->objectName());
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    if (large) {
        // The button shows the action's icon text; it follows the caption when that is translated.
        auto wrap = [action] { action->setIconText(twoLines(action->text())); };
        wrap();
        // Re-wrapping on every change keeps a retranslated caption split in two.
        // QAction::setIconText does nothing when the text is unchanged, so the changed signal this
        // raises does not loop. The button is the connection's context, so the connection ends
        // when the button is destroyed.
        QObject::connect(action, &QAction::changed, button, wrap);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        button->setMinimumWidth(64);
        // A vertically expanding policy lets the large button fill the three grid rows it spans.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(16, 16));
        // Small buttons stretch to the width of their column, so the buttons in one column line
        // up.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    return button;
}

// A ribbon group: large buttons side by side, small ones in columns of three, caption below.
QGroupBox *makeGroup(QWidget *tab, const QString &name, const QString &caption) {
    auto group = new QGroupBox(caption, tab);
    group->setObjectName(name);
    auto layout = new QGridLayout(group);
    // The margins and spacing are kept tight so that three small buttons fit in the ribbon's fixed
    // height.
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setHorizontalSpacing(2);
    layout->setVerticalSpacing(0);
    tab->layout()->addWidget(group);
    return group;
}

// Each tab lays its groups out in a horizontal row.
QWidget *makeTab(QTabWidget *ribbon, const QString &name, const QString &caption) {
    auto tab = new QWidget(ribbon);
    tab->setObjectName(name);
    auto layout = new QHBoxLayout(tab);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    ribbon->addTab(tab, caption);
    return tab;
}
} // namespace

// Reads each action through the members filled by CreateActions, so it must run after that method.
// Then it attaches the tab widget as the window's menu widget.
void TfrmMain::CreateRibbon() {
    Ribbon1 = new QTabWidget(this);
    Ribbon1->setObjectName(QStringLiteral("Ribbon1"));
    Ribbon1->setDocumentMode(true);
    // The fixed height keeps every tab the same height, whatever the groups on it hold.
    Ribbon1->setFixedHeight(147);
    // Group captions sit under their buttons, as on a ribbon.
    Ribbon1->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-bottom: 16px; padding-top: 2px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: bottom center; color: palette(dark); }"));

    // Each row holds the member that receives the tab, the tab's object name and its caption.
    struct TTabDef { QWidget *TfrmMain::*field; const char *name; const char *caption; };
    const TTabDef tabs[] = {{&TfrmMain::rtSession, "rtSession", "Session"},
                            {&TfrmMain::rtMetadata, "rtMetadata", "Metadata"},
                            {&TfrmMain::rtAgency, "rtAgency", "Agency"},
                            {&TfrmMain::rtAutomation, "rtAutomation", "Automation"},
                            {&TfrmMain::rtSupport, "rtSupport", "Support"}};
    for (const TTabDef &t : tabs)
        this->*t.field = makeTab(Ribbon1, QString::fromLatin1(t.name), QString::fromLatin1(t.caption));

    // Each group names the member of the tab it goes on. The group's name must match the group
    // text in ActionDefs for the group to receive any buttons.
    struct TGroupDef { const char *name; const char *caption; QWidget *TfrmMain::*tab; };
    const TGroupDef groups[] = {
        {"rgSession", "Session Management", &TfrmMain::rtSession},
        {"rgFiles", "Files Management", &TfrmMain::rtSession},
        {"rgSessionKeywords", "Session Keywords", &TfrmMain::rtSession},
        {"rgSelection", "Selection", &TfrmMain::rtSession},
        {"rgMetadata", "Metadata", &TfrmMain::rtMetadata},
        {"rgKeywords", "Keywords", &TfrmMain::rtMetadata},
        {"rgAgency", "Agency", &TfrmMain::rtAgency},
        {"rgAutomation", "Automation", &TfrmMain::rtAutomation},
        {"rgHelp", "Help", &TfrmMain::rtSupport},
        {"rgSettings", "Settings", &TfrmMain::rtSupport},
        {"rgCommunity", "Community", &TfrmMain::rtSupport},
        {"rgTools", "Tools", &TfrmMain::rtSupport},
    };
    // Fills each group in ActionDefs order. For rgSession: New Session goes in column 0 and Delete
    // Session in column 1, each spanning rows 0 to 2. Report, List and Thumbnails then fill rows
    // 0, 1 and 2 of column 2. Rows with an empty group match no group name and get no button.
    for (const TGroupDef &g : groups) {
        const QString name = QString::fromLatin1(g.name);
        QGroupBox *group = makeGroup(this->*g.tab, name, QString::fromLatin1(g.caption));
        auto grid = static_cast<QGridLayout *>(group->layout());
        int column = 0, row = 0;
        for (const TActionDef &def : ActionDefs) {
            if (name != QLatin1String(def.group))
                continue;
            QAction *action = this->*def.field;
            if (def.large) {
                // A large button that follows a partly filled column of small ones starts after
                // that column, so the two never overlap.
                if (row > 0) {
                    ++column;
                    row = 0;
                }
                // The large button takes all three rows of its own column, and the next button
                // moves to the next column.
                grid->addWidget(makeButton(group, action, true), 0, column++, 3, 1);
            } else {
                grid->addWidget(makeButton(group, action, false), row, column);
                // Once a column holds three small buttons, the next one starts a new column.
                if (++row == 3) {
                    row = 0;
                    ++column;
                }
            }
        }
        // No row in ActionDefs names rgSettings, so this group holds only the language button.
        if (name == QLatin1String("rgSettings")) {
            // The drop-down gallery "Language", filled by BuildLanguageMenu.
            btnLanguage = new QToolButton(group);
            btnLanguage->setObjectName(QStringLiteral("btnLanguage"));
            btnLanguage->setText(QStringLiteral("Language"));
            btnLanguage->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
            btnLanguage->setIconSize(QSize(32, 32));
            btnLanguage->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            btnLanguage->setAutoRaise(true);
            btnLanguage->setPopupMode(QToolButton::InstantPopup);
            btnLanguage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            mnuLanguage = new QMenu(btnLanguage);
            mnuLanguage->setObjectName(QStringLiteral("mnuLanguage"));
            btnLanguage->setMenu(mnuLanguage);
            // Column 0 is free here, because the loop above placed nothing in this group.
            grid->addWidget(btnLanguage, 0, 0, 3, 1);
        }
    }
    // A trailing stretch on each tab packs its groups to the left rather than spreading them
    // across the tab.
    for (const TTabDef &t : tabs)
        static_cast<QHBoxLayout *>((this->*t.field)->layout())->addStretch(1);
    Ribbon1->setCurrentWidget(rtSession);
    // setMenuWidget puts the ribbon at the top of the window, in the place of a menu bar.
    setMenuWidget(Ribbon1);
}

// Uses the actions built by CreateActions, so it must run after that method. A shared action shows
// the same enabled state in the menus as on the ribbon.
void TfrmMain::CreatePopupMenus() {
    // Creates menu-only items that have no row in ActionDefs. Like the table's actions, they run
    // their handler through RunCommand, with the item as the sender.
    auto addItem = [this](QMenu *menu, const char *name, const char *caption, void (TfrmMain::*handler)()) {
        QAction *item = menu->addAction(QString::fromLatin1(caption));
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this, [this, item, handler] {
            RunCommand(item, [this, handler] { (this->*handler)(); });
        });
    };
    // Turns on custom context menus for the view and pops the menu up where it was asked for. The
    // position is mapped from view coordinates to screen coordinates. The menu is the connection's
    // context, so the connection ends with the menu.
    auto popupOn = [](QWidget *view, QMenu *menu) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(view, &QWidget::customContextMenuRequested, menu,
                         [view, menu](const QPoint &pos) { menu->popup(view->mapToGlobal(pos)); });
    };

    EasyMenu = new QMenu(this);
    EasyMenu->setObjectName(QStringLiteral("EasyMenu"));
    addItem(EasyMenu, "Open1", "Open", &TfrmMain::Open1Click);
    EasyMenu->addSeparator();
    // These are the same QAction objects the ribbon buttons show, not copies.
    EasyMenu->addActions({actAddFolder, addFilesToSession, actDeleteFromSession, actAddToNewSession});
    EasyMenu->addSeparator();
    EasyMenu->addActions({actAddkeywordsToSession, actCheckKeywords, actCopyMetadata, actPasteMetadata});
    QMenu *clear = EasyMenu->addMenu(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("mnuClear"));
    clear->addActions({actClearEXIF, actClearIPTC, actClearXMP});
    QMenu *select = EasyMenu->addMenu(QStringLiteral("Select"));
    select->setObjectName(QStringLiteral("mnuSelect"));
    select->addActions({acSelectJPEG, actSelectTIFF, actSelectRAW});
    // The Direct Upload submenu is created empty here and kept in mnuUpload.
    mnuUpload = EasyMenu->addMenu(QStringLiteral("Direct Upload"));
    mnuUpload->setObjectName(QStringLiteral("mnuUpload"));
    EasyMenu->addSeparator();
    EasyMenu->addActions({actXMP_IPTC, actSynKeywords});
    // EasyMenu goes on the image views with their wiring (WireImageView); the film strip has none.

    mnuSessionKeywords = new QMenu(this);
    mnuSessionKeywords->setObjectName(QStringLiteral("mnuSessionKeywords"));
    addItem(mnuSessionKeywords, "SelectAll1", "Select All", &TfrmMain::SelectAll1Click);
    addItem(mnuSessionKeywords, "SeselectAll1", "Deselect All", &TfrmMain::SeselectAll1Click);
    addItem(mnuSessionKeywords, "InvertSelection1", "Invert Selection", &TfrmMain::InvertSelection1Click);
    mnuSessionKeywords->addSeparator();
    mnuSessionKeywords->addActions({actAddSessionKeywords, actAddkeywordsToSession, actDeleteKeywordsFromSession});
    // Only the session keyword list gets its popup wired here.
    popupOn(clbSessionKeywords, mnuSessionKeywords);

    FTPMenu = new QMenu(this);
    FTPMenu->setObjectName(QStringLiteral("FTPMenu"));
    addItem(FTPMenu, "mnuUploadNow", "Upload Now", &TfrmMain::mnuUploadNowClick);
    FTPMenu->addActions({actStartUploading, actStopUploading, actRebuildUploads, actStartWizard});
    UploadMenuOn(FTPView);
    UploadMenuOn(EasyWiz4);
}

// Each command's name is written to the application log as one line.
void TfrmMain::LogCommand(const QString &name) { AppLog->Add(name); }
