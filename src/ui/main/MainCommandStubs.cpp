// Commands and routines whose work belongs to the other areas of the window and is not
// written yet. Each command only logs that it started; each routine does nothing. An area that
// brings its work moves the definition into its own file and deletes it here.
#include "Main.h"

#include "uDM.h"
#include "uLog.h"

#include <QTimer>
#include <QTreeWidget>

// ---- Commands.
void TfrmMain::actAddAgencyExecute() { LogCommand(QStringLiteral("Add new agency")); }
void TfrmMain::actEditAgencyExecute() { LogCommand(QStringLiteral("Edit agency data")); }
void TfrmMain::actSignUpExecute() { LogCommand(QStringLiteral("Sign up")); }
void TfrmMain::actHideAgencyExecute() { LogCommand(QStringLiteral("Hide agency")); }
void TfrmMain::actDirectUploadingExecute() { LogCommand(QStringLiteral("Direct upload")); }

// ---- Routines other areas call or provide.
void TfrmMain::CreateStateCombos() {}
// Reads the window's agencies again; the report columns follow them once the report look has
// built them (Easy keeps its first header until then).
void TfrmMain::LoadAgencies() {
    Agencies.clear();
    StockDBPro->GetStockList(true, Agencies, false);
    if (m_reportColumns)
        BuildReportColumns();
}
void TfrmMain::BuildDirectUploadMenu() {}
void TfrmMain::lvAgenciesChange(QTreeWidgetItem *) {}
void TfrmMain::ClearStockGrid() {}
void TfrmMain::ShowImageStates() {}
void TfrmMain::UpdateCategoryState(const QModelIndex &) {}
void TfrmMain::StatisticsProgress(QObject *) {}
