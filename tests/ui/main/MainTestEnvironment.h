#pragma once
// What every test of the main window sets up while it lives: the user's data folder (XDG data home)
// in a temporary folder, the language file of the test's program folder, and the catalogue object
// on the test's catalogue. The data folders the window sets are cleared again.
#include "Language.h"
#include "Main.h"
#include "TestSupport.h"
#include "uDM.h"
#include "uImages.h"

#include <QTemporaryDir>
#include <stdexcept>

class MainTestEnvironment {
public:
    explicit MainTestEnvironment(TestCatalogue &cat)
        : m_previousXdg(qgetenv("XDG_DATA_HOME")), m_previousStockDB(StockDBPro) {
        if (!m_xdg.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        qputenv("XDG_DATA_HOME", m_xdg.path().toLocal8Bit());
        LanguageDir = cat.dir().file(QStringLiteral("Language/English"));
        LanguageFile = QStringLiteral("KalvoStock.lng");
        TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
        StockDBPro = &cat.stockDB();
    }
    ~MainTestEnvironment() {
        DataDir.clear();
        AppDataDir.clear();
        StockDBPro = m_previousStockDB;
        qputenv("XDG_DATA_HOME", m_previousXdg);
    }
    MainTestEnvironment(const MainTestEnvironment &) = delete;
    MainTestEnvironment &operator=(const MainTestEnvironment &) = delete;

    QString XdgPath() const { return m_xdg.path(); }

private:
    QTemporaryDir m_xdg;
    QByteArray m_previousXdg;
    TStockDBPro *m_previousStockDB;
};
