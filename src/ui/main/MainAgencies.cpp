// Agencies and image states in the main window.
#include "Main.h"

#include "uDM.h"
#include "uLog.h"
#include "uStateManagement.h"

void TfrmMain::actStatusManagementExecute() {
    AppLog->Add(QStringLiteral("Status management"));
    // The state icons come with the agency grid; until then the editor shows none.
    TfrmStates form(*StockDBPro, {}, this);
    form.exec();
}
