// The migration wizard's window: its two pages, opening the older catalogue, and the run.
#include "uMigrationWizard.h"

#include "CommandGuard.h"
#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Language.h"
#include "OldCatalogue.h"
#include "uImgDialog.h"
#include "uLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTabWidget>
#include <QVBoxLayout>

// All seven tables are asked for when a catalogue opens. OpenDatabase marks four as required
// (IMAGES, IMAGE_STOCK, IMAGE_CATEGORY, STOCK); CATEGORY, STOCKINFO and IMAGE_TRACKING2 may be
// absent.
const QStringList TfrmMigrationWizard::OldTables{
    QStringLiteral("IMAGES"),   QStringLiteral("IMAGE_STOCK"), QStringLiteral("IMAGE_CATEGORY"),
    QStringLiteral("CATEGORY"), QStringLiteral("STOCK"),       QStringLiteral("STOCKINFO"),
    QStringLiteral("IMAGE_TRACKING2")};

TfrmMigrationWizard::TfrmMigrationWizard(TStockDBPro &db, TMovedImageFinder &finder, QWidget *parent)
    : QDialog(parent), m_db(db), m_finder(finder) {
    // Downloads: http(s) only, also on redirects; a slow or silent server fails, not hangs.
    PageFetchOptions.ConnectTimeoutMs = 15000;
    PageFetchOptions.TotalTimeoutMs = 0;
    PageFetchOptions.LowSpeedBytesPerSecond = 1024;
    PageFetchOptions.LowSpeedTimeMs = 30000;
    PageFetchOptions.MaxRedirects = 5;
    // 4 << 20 is 4,194,304 bytes: the cap for a downloaded page.
    PageFetchOptions.MaxBytes = qint64(4) << 20;
    // The picture settings copy every page setting, then raise the cap to 64 MiB and name the body
    // "picture".
    PictureFetchOptions = PageFetchOptions;
    PictureFetchOptions.MaxBytes = qint64(64) << 20;
    PictureFetchOptions.BodyName = QStringLiteral("picture");
    setObjectName(QStringLiteral("frmMigrationWizard"));
    setWindowTitle(QStringLiteral("Migration Wizard"));
    // Generic, so each widget keeps its own type and can be assigned straight to its typed member.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    PageControl = named(new QTabWidget(this), "PageControl");
    // The pages are stepped through with Back and Next, not chosen by tab.
    PageControl->tabBar()->hide();
    PageControl->setDocumentMode(true);
    Step1 = named(new QWidget, "Step1");
    Step2 = named(new QWidget, "Step2");
    PageControl->addTab(Step1, QStringLiteral("Select database"));
    PageControl->addTab(Step2, QStringLiteral("Image states migration"));

    lbSelectDatabase = named(new QLabel(QStringLiteral("Select Kalvo Stock 1.x database"), Step1), "lbSelectDatabase");
    edtDatabase = named(new QLineEdit(Step1), "edtDatabase");
    edtDatabase->setReadOnly(true);
    Button1 = named(new QPushButton(QStringLiteral("..."), Step1), "Button1");
    Button1->setAutoDefault(false);
    lbOpenStatus = named(new QLabel(Step1), "lbOpenStatus");
    lbOpenStatus->setWordWrap(true);
    lbOpenStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbStatus = named(new QLabel(Step1), "lbStatus");
    lbStatus->setWordWrap(true);
    lbSelect = named(new QLabel(QStringLiteral("Select agencies for migration:"), Step1), "lbSelect");
    clbStock = named(new QListWidget(Step1), "clbStock");
    cbBySession = named(new QCheckBox(QStringLiteral("Separate Images by Session"), Step1), "cbBySession");
    cbCategory = named(new QCheckBox(QStringLiteral("Migrate images from categories"), Step1), "cbCategory");
    cbStockStat = named(new QCheckBox(QStringLiteral("Migrate stock agency statistics"), Step1), "cbStockStat");
    cbSecurity = named(new QCheckBox(QStringLiteral("Migrate logins and passwords"), Step1), "cbSecurity");
    cbImageStat = named(new QCheckBox(QStringLiteral("Migrate image statistics"), Step1), "cbImageStat");
    cbLoad = named(new QCheckBox(QStringLiteral("Load absent images from stock site"), Step1), "cbLoad");
    // cbSecurity and cbLoad start unchecked; the other four options start checked.
    for (QCheckBox *c : {cbBySession, cbCategory, cbStockStat, cbImageStat})
        c->setChecked(true);

    lbProc = named(new QLabel(QStringLiteral("Migration process"), Step2), "lbProc");
    ProgressBar = named(new QProgressBar(Step2), "ProgressBar");
    lbComment = named(new QLabel(Step2), "lbComment");
    Memo = named(new QPlainTextEdit(Step2), "Memo");
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnPrev = named(new QPushButton(QStringLiteral("Back"), this), "btnPrev");
    btnNext = named(new QPushButton(QStringLiteral("Next"), this), "btnNext");
    btnPrev->setAutoDefault(false);
    btnNext->setAutoDefault(false);

    OnClick(Button1, [this] { Button1Click(); });
    OnClick(btnNext, [this] { btnNextClick(); });
    OnClick(btnPrev, [this] { btnPrevClick(); });

    auto file = new QHBoxLayout;
    file->addWidget(edtDatabase, 1);
    file->addWidget(Button1);
    auto options = new QVBoxLayout;
    for (QCheckBox *c : {cbBySession, cbCategory, cbStockStat, cbSecurity, cbImageStat, cbLoad})
        options->addWidget(c);
    options->addStretch(1);
    auto agencies = new QGridLayout;
    agencies->addWidget(lbSelect, 0, 0);
    agencies->addWidget(clbStock, 1, 0);
    agencies->addLayout(options, 1, 1);
    agencies->setColumnStretch(0, 1);
    auto page1 = new QVBoxLayout(Step1);
    page1->addWidget(lbSelectDatabase);
    page1->addLayout(file);
    page1->addWidget(lbOpenStatus);
    page1->addWidget(lbStatus);
    page1->addLayout(agencies, 1);
    auto page2 = new QVBoxLayout(Step2);
    page2->addWidget(lbProc);
    page2->addWidget(ProgressBar);
    page2->addWidget(lbComment);
    page2->addWidget(Memo, 1);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnPrev);
    buttons->addWidget(btnNext);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);
    resize(560, 440);

    TLocalizer::instance().TranslateNow(this);
    FormCreate();
}

TfrmMigrationWizard::~TfrmMigrationWizard() = default;

// The agency list and its caption stay hidden until a catalogue has been read.
void TfrmMigrationWizard::FormCreate() {
    PageControl->setCurrentWidget(Step1);
    btnPrev->hide();
    lbSelect->hide();
    clbStock->hide();
    // Nothing to migrate until an older catalogue is open.
    btnNext->setEnabled(false);
}

// Called only from done once no read or run is active, so nothing is still using the catalogue
// when it is released.
void TfrmMigrationWizard::FormClose() {
    // The older catalogue's copy goes; the run's maps go with the form.
    m_old.reset();
}

// While a read or run is active, closing only sets both cancel flags and stores the result.
// OpenDatabase and runSteps call done again with it when they end. Both QDialog results, Rejected
// (0) and Accepted (1), pass their check that the result is at least zero.
void TfrmMigrationWizard::done(int result) {
    // The read and the steps use the older catalogue: they stop first, then the wizard closes.
    if (m_running || m_reading) {
        m_cancel = true;
        m_readCancel = true;
        m_closeResult = result;
        if (m_waitLoop)
            m_waitLoop->quit();
        return;
    }
    FormClose();
    QDialog::done(result);
}

// One image counts as two seconds: 4000 images give 133 minutes, shown as "2 hours 13 minutes".
// Hours are split off only above 60 minutes, so 1800 images read "60 minutes", and fewer than 30
// read "0 minutes".
QString TfrmMigrationWizard::EstimateText(int count) {
    int minutes = count / 30;
    int hours = 0;
    if (minutes > 60) {
        hours = minutes / 60;
        minutes %= 60;
    }
    QString text = QString::number(count) + QStringLiteral(" images ready to migration. Migration time is about ");
    if (hours > 0)
        text += QString::number(hours) + QStringLiteral(" hours ");
    return text + QString::number(minutes) + QStringLiteral(" minutes ");
}

void TfrmMigrationWizard::Button1Click() {
    const QStringList chosen =
        Dialogs().OpenFiles(QStringLiteral("Open"), QDir::home().filePath(QStringLiteral("KalvoStock.dat")),
                            QStringLiteral("Database files (*.dat)"), false);
    // A cancelled file choice keeps the catalogue open before it.
    if (chosen.isEmpty())
        return;
    OpenDatabase(chosen.first());
}

void TfrmMigrationWizard::OpenDatabase(const QString &fileName) {
    // The read lets events run through its callback, so this guards against Button1 being clicked
    // again during a read or run.
    if (m_running || m_reading)
        return;
    AppLog->Add(QStringLiteral("Open database..."));
    // Kept so a failed open can put back the name of the catalogue still in use.
    const QString shown = edtDatabase->text();
    edtDatabase->setText(fileName);
    // A Jet file is read by a helper that may take long: the window goes on meanwhile, and Next
    // becomes the read's Cancel.
    m_reading = true;
    m_readCancel = false;
    Button1->setEnabled(false);
    btnNext->setText(QStringLiteral("Cancel"));
    btnNext->setEnabled(true);
    lbOpenStatus->setText(QStringLiteral("Reading %1 ...").arg(QDir::toNativeSeparators(fileName)));
    {
        // The busy cursor needs a QApplication; under a plain QCoreApplication the cursor is left
        // alone.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::BusyCursor);
        // Runs when the block ends, whether the read succeeded or failed. Next is enabled again
        // only if some catalogue is open, which is the older one when this read fails.
        const auto restore = qScopeGuard([this] {
            if (qobject_cast<QApplication *>(QCoreApplication::instance()))
                QApplication::restoreOverrideCursor();
            m_reading = false;
            Button1->setEnabled(true);
            btnNext->setText(QStringLiteral("Next"));
            btnNext->setEnabled(m_old != nullptr);
        });
        // The tables read here must be there; a missing later one fails the step that reads it.
        static const QStringList required{QStringLiteral("IMAGES"), QStringLiteral("IMAGE_STOCK"),
                                          QStringLiteral("IMAGE_CATEGORY"), QStringLiteral("STOCK")};
        std::vector<TOldTableRequest> requests;
        for (const QString &table : OldTables)
            requests.push_back({table, required.contains(table)});
        try {
            // Read completely before anything changes: a file that fails keeps the one open before.
            auto old = std::make_unique<TOldCatalogue>(fileName, requests, [this] {
                ProcessMessages();
                return m_readCancel;
            });
            int count = 0;
            QStringList agencies;
            {
                // Rows are counted by stepping through them, for the time estimate.
                QSqlQuery images = old->Query(ImagesToMigrate);
                while (images.next())
                    ++count;
                QSqlQuery stocks = old->Query(QStringLiteral("select * from STOCK order by STOCK_ID"));
                // The column is found by name. A table without it throws here, before the
                // catalogue is kept.
                const int name = stocks.record().indexOf(QStringLiteral("STOCKNAME"));
                if (name < 0)
                    throw EDatabaseError(QStringLiteral("Table STOCK has no column STOCKNAME"));
                while (stocks.next())
                    agencies << stocks.value(name).toString();
            }
            // Only a connection that is fully open is reported so.
            AppLog->Add(QStringLiteral("Success"));
            AppLog->Add(QStringLiteral("Connected"));
            // Taken only after every read above succeeded, replacing any catalogue open before.
            m_old = std::move(old);
            lbOpenStatus->clear();
            lbStatus->setText(EstimateText(count));
            // Rebuilt from scratch with every agency checked, so a second open shows no rows from
            // the first.
            clbStock->clear();
            for (const QString &agency : std::as_const(agencies)) {
                auto item = new QListWidgetItem(agency, clbStock);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Checked);
            }
            clbStock->show();
            lbSelect->show();
        } catch (const std::exception &e) {
            // Only the shown name and the status change; m_old and the agency list stay as they
            // were.
            edtDatabase->setText(shown);
            const QString why = exceptionMessage(e);
            lbOpenStatus->setText(QStringLiteral("Can't open database: ") + why);
            AppLog->Add(QStringLiteral("Can't open database"));
            AppLog->Add(why);
        }
    }
    // Closing the window was asked for while the file was read.
    if (m_closeResult >= 0)
        done(m_closeResult);
}

// Next has four roles in turn: Cancel during a read, Cancel during a run, Finish after a run, and
// Next on the first page.
void TfrmMigrationWizard::btnNextClick() {
    if (m_reading) {
        m_readCancel = true; // "Cancel" of the read
        return;
    }
    if (PageControl->currentWidget() == Step2) {
        if (m_finished)
            accept(); // "Finish"
        else if (m_running) {
            m_cancel = true; // "Cancel": the steps stop before the next image or row
            if (m_waitLoop)
                m_waitLoop->quit(); // and a request waited for ends now
        }
        return;
    }
    // Requires an open catalogue; m_running also blocks a second start from within a run.
    if (!m_old || m_running)
        return;
    PageControl->setCurrentWidget(Step2);
    btnPrev->show();
    btnNext->setText(QStringLiteral("Cancel"));
    runSteps();
}

// Every map and counter is emptied, so a run started again after Back counts nothing from the run
// before.
void TfrmMigrationWizard::resetRun() {
    m_md5Map.clear();
    m_md5Index.clear();
    m_stocks.clear();
    m_categories.clear();
    m_located.clear();
    m_registered.clear();
    m_failedStocks.clear();
    m_pending.clear();
    m_stockOfImage.clear();
    m_statisticsAgency.clear();
    m_siteRoots.clear();
    m_fetched.clear();
    m_sharedPicture.clear();
    m_skipped.clear();
    m_lost.clear();
    m_statisticsRows = 0;
    m_statisticsUnread = 0;
}

// Counts are the sizes of the run's sets: 12 registered, 3 skipped and 1 lost give "Images
// migrated: 12, skipped: 3, lost: 1. …".
QString TfrmMigrationWizard::SummaryText() const {
    return QStringLiteral("Images migrated: %1, skipped: %2, lost: %3. Statistics rows stored: %4. "
                          "Statistics rows not read: %5.")
        .arg(m_registered.size())
        .arg(m_skipped.size())
        .arg(m_lost.size())
        .arg(m_statisticsRows)
        .arg(m_statisticsUnread);
}

void TfrmMigrationWizard::runSteps() {
    m_running = true;
    m_cancel = false;
    m_finished = false;
    // Back is disabled for the whole run and enabled again at its end.
    resetRun();
    // Back would lead to Next, which would start the steps again inside these.
    btnPrev->setEnabled(false);
    // The first step always runs; the other three run only while their option is checked.
    const struct {
        QCheckBox *option; // null: always
        const char *name;
        void (TfrmMigrationWizard::*step)();
    } steps[] = {
        {nullptr, "Import images and image states", &TfrmMigrationWizard::MigrateImages},
        {cbCategory, "Import images from categories", &TfrmMigrationWizard::MigrateCategories},
        {cbStockStat, "Import stock sites statistics", &TfrmMigrationWizard::MigrateStockStatistics},
        {cbImageStat, "Import each image statistics", &TfrmMigrationWizard::MigrateImageStatistics},
    };
    QString ending = QStringLiteral("Migration finished");
    // An EAbort ends the steps without a report. The ending then stays "Migration finished" unless
    // the cancel flag was set.
    try {
        for (const auto &s : steps) {
            // Cancel is checked between steps too, so a step that returned after seeing it is not
            // followed by another.
            if (m_cancel)
                break;
            if (s.option && !s.option->isChecked())
                continue;
            lbComment->setText(QString::fromLatin1(s.name));
            (this->*s.step)();
        }
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        // Inside the command that opened the wizard nothing else reports it: one log line, and
        // the report says why the run stopped.
        ReportException(btnNext, e);
        ending = QStringLiteral("Migration stopped by an error");
        memo(ending + QStringLiteral(": ") + exceptionMessage(e));
    }
    // What the steps did before they ended is kept, also after an error.
    try {
        // Runs after every ending: finished, cancelled, aborted or failed. Its own error is
        // reported but does not change the ending text.
        FlushWrites();
    } catch (const std::exception &e) {
        ReportException(btnNext, e);
    }
    // Cancellation decides the ending text, even after an error, whose line is already in the
    // report.
    if (m_cancel) {
        ending = QStringLiteral("Migration cancelled");
        memo(ending);
    }
    memo(SummaryText());
    lbComment->setText(ending);
    m_running = false;
    m_finished = true;
    // The run is over: Next now means Finish, and Back is enabled again.
    btnNext->setText(QStringLiteral("Finish"));
    btnPrev->setEnabled(true);
    // The report stays until the user closes the wizard, unless closing was asked for already.
    if (m_closeResult >= 0)
        done(m_closeResult);
}

// Ignored during a run. Going back clears the finished state while keeping the open catalogue, so
// Next starts a new run with the maps emptied.
void TfrmMigrationWizard::btnPrevClick() {
    if (m_running)
        return;
    PageControl->setCurrentWidget(Step1);
    btnPrev->hide();
    m_finished = false;
    btnNext->setText(QStringLiteral("Next"));
}

void TfrmMigrationWizard::memo(const QString &line) {
    // The report is the user's record of what was lost or skipped: the log keeps it too.
    Memo->appendPlainText(line);
    // Every report line also goes to the application log, in the same order.
    AppLog->Add(line);
}
