// The console below the Images page: the external tools and SQL on the catalogue from a command
// line, and the program log.
#include "Main.h"

#include "CommandGuard.h"
#include "Exceptions.h"
#include "Process.h"
#include "ProgramDir.h"
#include "CatalogueConnection.h"
#include "Dialogs.h"
#include "SharedHelpers.h"
#include "TypedStatement.h"
#include "WebBrowser.h"
#include "uDM.h"
#include "uLog.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTabWidget>

namespace {
// A tool's output beyond this is dropped: dcraw -c prints a whole picture.
constexpr qint64 ConsoleOutputCap = 1024 * 1024;
// The SQL page shows at most this many rows of a result.
constexpr int ConsoleRowCap = 10000;

enum { ToolExifTool = 0, ToolDcraw = 1, ToolSQL = 2 };
enum { PageLog = 2 };

// Hands key presses of a widget to a handler; true from the handler eats the key.
class TKeyDownFilter : public QObject {
public:
    TKeyDownFilter(QObject *parent, std::function<bool(int)> handler) : QObject(parent), m_handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && m_handler(static_cast<QKeyEvent *>(event)->key()))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(int)> m_handler;
};

QString rowCount(qint64 n) { return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n); }

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }
} // namespace

void TfrmMain::ConnectConsoleAndNews() {
    // The combo box and its line edit both see keys first, depending on where the focus is.
    auto filter = new TKeyDownFilter(cbCommand, [this](int key) {
        if (!isEnterKey(key))
            return false; // every other key is the combo box's
        RunCommand(cbCommand, [this, key] { cbCommandKeyDown(key); });
        return true;
    });
    cbCommand->installEventFilter(filter);
    if (cbCommand->lineEdit())
        cbCommand->lineEdit()->installEventFilter(filter);
    // A page change may come while a tool runs and lets events through: never refused.
    connect(pcConsole, &QTabWidget::currentChanged, this,
            [this](int index) { GuardEvent(pcConsole, [this, index] { pcConsoleChange(index); }); });
    connect(NewsBrowser, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &link) { GuardEvent(NewsBrowser, [this, link] { NewsLinkClicked(link); }); });
}

void TfrmMain::actConsoleExecute() {
    AppLog->Add(QStringLiteral("Showing console"));
    // Only the panel: the splitter it sits in also holds the thumbnail view.
    pnlConsole->setVisible(pnlConsole->isHidden());
}

void TfrmMain::cbCommandKeyDown(int Key) {
    if (!isEnterKey(Key))
        return;
    const QString typed = cbCommand->currentText();
    cbCommand->addItem(typed);
    switch (cbTools->currentIndex()) {
    case ToolExifTool:
        ConsoleRunTool(QStringLiteral("exiftool"), typed);
        break;
    case ToolDcraw:
        ConsoleRunTool(QStringLiteral("dcraw"), typed);
        break;
    case ToolSQL:
        ConsoleRunSQL(typed);
        break;
    default:
        return;
    }
    // A failed command raised above and keeps the line for another try.
    cbCommand->clearEditText();
}

void TfrmMain::ConsoleRunTool(const QString &tool, const QString &typed) {
    const QString program = ProgramPath(QStringLiteral("tools/") + tool);
    mOutput->appendPlainText(QStringLiteral("=====(") + program + QLatin1Char(' ') + typed + QStringLiteral(")====="));

    // The typed text is split the way a shell would split it, but no shell runs: "$(...)", ";"
    // and redirections reach the tool as plain text. The tool runs as its own process, never
    // through the kept exiftool, so a typed -stay_open or -@ cannot reach that one.
    TRunLimits limits;
    limits.TimeoutMs = ToolTimeLimitMs();
    limits.OutputCap = ConsoleOutputCap;
    limits.Poll = [] {
        ProcessMessages();
        return CancelRequested;
    };
    StartProgress(0);
    const auto stop = qScopeGuard([] { Stop(); });
    TProcessResult result;
    try {
        result = RunProgram(program, QProcess::splitCommand(typed), ProgramPath(QStringLiteral("tools")), limits);
    } catch (const std::exception &e) {
        // Killed at the time limit, or not started: said where the command was typed, and
        // logged by the guard.
        mOutput->appendPlainText(QStringLiteral("(") + exceptionMessage(e) + QStringLiteral(")"));
        pcConsole->setCurrentWidget(tsOutput);
        throw;
    }

    QString text = QString::fromUtf8(result.Output);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (result.Truncated)
        text += QStringLiteral("\n(output cut after %1 bytes)").arg(ConsoleOutputCap);
    if (result.Cancelled)
        text += QStringLiteral("\n(cancelled)");
    mOutput->appendPlainText(text);
    pcConsole->setCurrentWidget(tsOutput);
}

namespace {
// The question before a statement that writes: the rows a trial run changed, or what else it does.
QString writeQuestion(const TTypedStatementPlan &plan) {
    if (plan.CatalogueUnchanged)
        return GetLangText(QStringLiteral("SqlCopyQuestion"),
                           QStringLiteral("This statement does not change the catalogue: %1. Run it?"))
            .arg(plan.Change);
    const QString what = plan.Change.isEmpty()
                             ? QStringLiteral("%1 of %2").arg(rowCount(plan.Rows), plan.Tables.join(QStringLiteral(", ")))
                             : plan.Change;
    return GetLangText(QStringLiteral("SqlWriteQuestion"), QStringLiteral("This statement changes the catalogue: %1. Run it?"))
        .arg(what);
}

// The statement as one line of the log, however it was typed.
QString statementForLog(const QString &sql) {
    QString line = sql.simplified();
    constexpr qsizetype MaxChars = 500;
    if (line.size() > MaxChars)
        line = line.left(MaxChars) + QStringLiteral(" ...");
    return line;
}
} // namespace

void TfrmMain::ConsoleRunSQL(const QString &sql) {
    pcConsole->setCurrentWidget(tsSQL);
    const QString previous = lblSQLResult->text();
    lblSQLResult->setText(QStringLiteral("Running the statement... (Cancel stops it)"));
    TTypedStatementPlan plan;
    TTypedStatementResult result;
    try {
        StartProgress(0);
        const auto stop = qScopeGuard([] { Stop(); });
        TTypedStatement statement(CatalogueFileName(StockDBPro->Connection), sql, ToolTimeLimitMs(), [] {
                                      ProcessMessages();
                                      return CancelRequested;
                                  });
        plan = statement.Plan();
        if (plan.Writes && (plan.Rows != 0 || !plan.Change.isEmpty()) &&
            MessageDlg(writeQuestion(plan), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No) !=
                TMsgDlgBtn::Yes) {
            lblSQLResult->setText(previous);
            AppLog->Add(QStringLiteral("SQL statement not run: ") + statementForLog(sql));
            return;
        }
        result = statement.Run(ConsoleRowCap);
    } catch (const std::exception &e) {
        // The last result stays on the page, under the reason this statement failed.
        lblSQLResult->setText(exceptionMessage(e));
        throw;
    }
    if (plan.Writes) {
        AppLog->Add(QStringLiteral("SQL statement run: %1 (%2 changed)").arg(statementForLog(sql), rowCount(result.Changed)));
        if (!plan.CatalogueUnchanged)
            ConsoleRefreshAfterWrite(result.Tables, !plan.Change.isEmpty());
    }
    ADOQuery->clear();
    if (result.HasRows) {
        ADOQuery->setColumnCount(int(result.Columns.size()));
        ADOQuery->setHorizontalHeaderLabels(result.Columns);
        ADOQuery->setRowCount(int(result.Rows.size()));
        for (int r = 0; r < int(result.Rows.size()); ++r)
            for (int c = 0; c < int(result.Rows[r].size()); ++c)
                if (!result.Rows[r][c].isNull())
                    ADOQuery->setItem(r, c, new QStandardItem(result.Rows[r][c].toString()));
    }
    if (result.HasRows && !plan.Writes)
        lblSQLResult->setText(result.MoreRows ? QStringLiteral("The first %1 rows (the statement has more)").arg(ConsoleRowCap)
                                              : rowCount(result.Rows.size()));
    else
        lblSQLResult->setText(rowCount(result.Changed) + QStringLiteral(" changed"));
    pcConsole->setCurrentWidget(tsSQL);
}

void TfrmMain::ConsoleRefreshAfterWrite(const QStringList &tables, bool structure) {
    // What the catalogue object keeps of a table is read again; each list that shows one of the
    // tables is filled again. A change of structure may touch any of them.
    const auto touched = [&](std::initializer_list<const char *> names) {
        if (structure)
            return true;
        for (const char *name : names)
            if (tables.contains(QLatin1String(name), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (touched({"IMAGE_STATE"}))
        StockDBPro->LoadStateNames();
    if (touched({"SESSIONS", "IMAGE_SESSION", "IMAGES"}))
        RefillSessions();
    if (touched({"KEYWORDS", "SESSION_KEYWORD"}))
        LoadSessionKeywords();
    if (touched({"KEYWORDS", "IMAGE_KEYWORD"}))
        LoadKeywordFilter();
    if (touched({"STOCK", "STOCKINFO", "IMAGE_STATE"}))
        LoadAgencies();
    if (touched({"IMAGE_STOCK", "IMAGE_STATE", "STOCK"}))
        ShowImageStates();
}

void TfrmMain::pcConsoleChange(int index) {
    if (index == PageLog)
        LogMemo->setPlainText(AppLog->GetText());
}
