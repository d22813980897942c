#pragma once
// The main window's test fixture: a fresh program folder with its catalogue, the English
// language file, an in-memory log and dialogs answered at once.
#include "IniFile.h"
#include "Language.h"
#include "Main.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uDM.h"
#include "uImages.h"
#include "uLog.h"

#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The dialogs, answered at once, with the kind of each message box kept.
class RecordingDialogs : public FakeDialogs {
public:
    QList<TMsgDlgType> Types;
    TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        Types << type;
        return FakeDialogs::MessageDlg(text, type, buttons);
    }
};

class MainWindowTest : public ::testing::Test {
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
    }
    void TearDown() override {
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
    struct Layout { int state, left, top, width, height, leftPanel, rightPanel; };
    Layout storedLayout() const {
        const QString s = QStringLiteral("MainWindow");
        return {iniInt(s, QStringLiteral("State")), iniInt(s, QStringLiteral("Left")), iniInt(s, QStringLiteral("Top")),
                iniInt(s, QStringLiteral("Width")), iniInt(s, QStringLiteral("Height")),
                iniInt(s, QStringLiteral("LeftPanel")), iniInt(s, QStringLiteral("RightPanel"))};
    }

    TestCatalogue m_cat;
    TempProgramDir &m_dir = m_cat.dir();
    TStockDBPro *m_previousStockDB = nullptr;
    RecordingDialogs m_dialogs;
    QTemporaryDir m_xdg;
    QByteArray m_previousXdg;
    TLog m_log;
    TLog *m_previousLog = nullptr;
};
