// Migration of an older catalogue.
#include "Main.h"

#include "uDM.h"
#include "uImgDialog.h"
#include "uLog.h"
#include "uMigrationWizard.h"

void TfrmMain::actMigrationWizardExecute() {
    LogCommand(QStringLiteral("Migration wizard"));
    try {
        TfrmMigrationWizard form(*StockDBPro, MovedImageFinder(), this);
        form.exec();
    } catch (...) {
        FillSessionLists();
        throw;
    }
    // The run made sessions, also when it ended by an error.
    FillSessionLists();
}
