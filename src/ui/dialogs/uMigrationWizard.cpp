// The migration wizard's window: its two pages, opening the older catalogue, and the run.
#include "uMigrationWizard.h"

#include "BusyCursor.h"
#include "CommandGuard.h"
#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Language.h"
#include "OldCatalogue.h"
#include "uImgDialog.h"
#include "uLog.h"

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
#include <QTabWidget>
#include <QVBoxLayout>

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
    PageFetchOptions.MaxBytes = qint64(4) << 20;
    PictureFetchOptions = PageFetchOptions;
    PictureFetchOptions.MaxBytes = qint64(64) << 20;
    setObjectName(QStringLiteral("frmMigrationWizard"));
    setWindowTitle(QStringLiteral("Migration Wizard"));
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

void TfrmMigrationWizard::FormCreate() {
    PageControl->setCurrentWidget(Step1);
    btnPrev->hide();
    lbSelect->hide();
    clbStock->hide();
    // Nothing to migrate until an older catalogue is open.
    btnNext->setEnabled(false);
}

void TfrmMigrationWizard::FormClose() {
    // The older catalogue's copy goes; the run's maps go with the form.
    m_old.reset();
}

void TfrmMigrationWizard::done(int result) {
    // The steps use the older catalogue: they stop first, then the wizard closes.
    if (m_running) {
        m_cancel = true;
        m_closeResult = result;
        if (m_waitLoop)
            m_waitLoop->quit();
        return;
    }
    FormClose();
    QDialog::done(result);
}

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
    if (chosen.isEmpty())
        return;
    OpenDatabase(chosen.first());
}

void TfrmMigrationWizard::OpenDatabase(const QString &fileName) {
    if (m_running)
        return;
    AppLog->Add(QStringLiteral("Open database..."));
    const TBusyCursor busy;
    const QString shown = edtDatabase->text();
    edtDatabase->setText(fileName);
    std::vector<TOldTableRequest> requests;
    for (const QString &table : OldTables)
        requests.push_back({table, false}); // a missing table fails the step that reads it
    try {
        // Read completely before anything changes: a file that fails keeps the one open before.
        auto old = std::make_unique<TOldCatalogue>(fileName, requests);
        AppLog->Add(QStringLiteral("Success"));
        AppLog->Add(QStringLiteral("Connected"));
        int count = 0;
        QStringList agencies;
        {
            QSqlQuery images = old->Query(ImagesToMigrate);
            while (images.next())
                ++count;
            QSqlQuery stocks = old->Query(QStringLiteral("select * from STOCK order by STOCK_ID"));
            const int name = stocks.record().indexOf(QStringLiteral("STOCKNAME"));
            if (name < 0)
                throw EDatabaseError(QStringLiteral("Table STOCK has no column STOCKNAME"));
            while (stocks.next())
                agencies << stocks.value(name).toString();
        }
        m_old = std::move(old);
        lbStatus->setText(EstimateText(count));
        clbStock->clear();
        for (const QString &agency : std::as_const(agencies)) {
            auto item = new QListWidgetItem(agency, clbStock);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
        clbStock->show();
        lbSelect->show();
        btnNext->setEnabled(true);
    } catch (const std::exception &e) {
        edtDatabase->setText(shown);
        AppLog->Add(QStringLiteral("Can't open database"));
        AppLog->Add(exceptionMessage(e));
    }
}

void TfrmMigrationWizard::btnNextClick() {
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
    if (!m_old || m_running)
        return;
    PageControl->setCurrentWidget(Step2);
    btnPrev->show();
    btnNext->setText(QStringLiteral("Cancel"));
    runSteps();
}

void TfrmMigrationWizard::runSteps() {
    m_running = true;
    m_cancel = false;
    m_finished = false;
    // Back would lead to Next, which would start the steps again inside these.
    btnPrev->setEnabled(false);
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
    try {
        for (const auto &s : steps) {
            if (m_cancel)
                break;
            if (s.option && !s.option->isChecked())
                continue;
            lbComment->setText(QString::fromLatin1(s.name));
            (this->*s.step)();
        }
        if (m_cancel)
            AppLog->Add(QStringLiteral("Migration cancelled"));
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        // Inside the command that opened the wizard nothing else reports it: one log line.
        ReportException(btnNext, e);
    }
    // What the steps did before they ended is kept, also after an error.
    try {
        FlushWrites();
    } catch (const std::exception &e) {
        ReportException(btnNext, e);
    }
    m_running = false;
    m_finished = true;
    btnNext->setText(QStringLiteral("Finish"));
    btnPrev->setEnabled(true);
    done(m_closeResult >= 0 ? m_closeResult : int(QDialog::Accepted));
}

void TfrmMigrationWizard::btnPrevClick() {
    if (m_running)
        return;
    PageControl->setCurrentWidget(Step1);
    btnPrev->hide();
    m_finished = false;
    btnNext->setText(QStringLiteral("Next"));
}

void TfrmMigrationWizard::memo(const QString &line) { Memo->appendPlainText(line); }
