#pragma once
// What every test of the main window stands on: a fresh program folder with its catalogue as
// StockDBPro, the English language, an in-memory log as AppLog, dialogs answered at once, and
// what escapes a handler logged as the program logs it, and every opening of an address on the
// desktop captured instead of made.
#include "CommandGuard.h"
#include "ImageGridView.h"
#include "IniFile.h"
#include "Language.h"
#include "Main.h"
#include "StatusPanel.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "UrlCapture.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QTableWidget>
#include <QTabWidget>
#include <QList>
#include <QObject>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

// The dialogs, answered at once, with the kind of each message box kept.
class RecordingDialogs : public FakeDialogs {
public:
    QList<TMsgDlgType> Types;
    TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        Types << type;
        return FakeDialogs::MessageDlg(text, type, buttons);
    }
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xdg.isValid());
        m_previousXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_xdg.path().toLocal8Bit());
        LanguageDir = m_dir.file(QStringLiteral("Language/English"));
        LanguageFile = QStringLiteral("KalvoStock.lng");
        TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
        m_log.SetActive(true);
        m_previousLog = AppLog;
        AppLog = &m_log;
        m_previousStockDB = StockDBPro;
        StockDBPro = &m_cat.stockDB();
        // What escapes a handler becomes one log line, as in the program.
        SetExceptionHandler([](const QObject *sender, const std::exception &e) { AppLog->HandleException(sender, e); });
    }
    void TearDown() override {
        SetExceptionHandler({});
        DataDir.clear();
        AppDataDir.clear();
        StockDBPro = m_previousStockDB;
        AppLog = m_previousLog;
        qputenv("XDG_DATA_HOME", m_previousXdg);
    }

    std::unique_ptr<TfrmMain> makeWindow() { return std::make_unique<TfrmMain>(); }
    std::unique_ptr<TfrmMain> openWindow() {
        auto w = makeWindow();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    QString iniPath() const { return m_dir.file(QStringLiteral("KalvoStock.ini")); }
    void writeIni(const QByteArray &text) { testfiles::writeAll(iniPath(), text); }
    int iniInt(const QString &section, const QString &key) const {
        return TIniFile(iniPath()).ReadInteger(section, key, -999);
    }
    QString iniString(const QString &section, const QString &key) const {
        return TIniFile(iniPath()).ReadString(section, key, QStringLiteral("<none>"));
    }
    // The log lines that contain text.
    QStringList logLines(const QString &text) const { return m_log.Lines.filter(text); }
    // The file names a view's items show, sorted.
    static QStringList listed(const TImageViewModel *model) {
        QStringList names;
        for (const auto &data : model->AllImageData())
            names << data->FileName;
        names.sort();
        return names;
    }

    // The user clicks the state cell of an agency's row on the Info page and moves its drop-down
    // from the first entry one down, to "Ready to upload".
    static void chooseReadyToUpload(TfrmMain &w, int row) {
        w.pcRight->setCurrentWidget(w.tsInfo);
        QCoreApplication::processEvents();
        QTest::mouseClick(w.StockGrid->viewport(), Qt::LeftButton, {},
                          w.StockGrid->visualRect(w.StockGrid->model()->index(row, 1)).center());
        QComboBox *combo = w.StateCombos.at(size_t(row));
        ASSERT_TRUE(combo->isVisible());
        combo->setFocus();
        combo->setCurrentIndex(0);
        QTest::keyClick(combo, Qt::Key_Down);
    }

    TestCatalogue m_cat;
    TempProgramDir &m_dir = m_cat.dir();
    TStockDBPro *m_previousStockDB = nullptr;
    RecordingDialogs m_dialogs;
    UrlCapture m_urls;
    QTemporaryDir m_xdg;
    QByteArray m_previousXdg;
    TLog m_log;
    TLog *m_previousLog = nullptr;
};
