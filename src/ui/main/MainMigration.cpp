// Migration of an older catalogue.
#include "Main.h"

#include "uDM.h"
#include "uImgDialog.h"
#include "uLog.h"
#include "uMigrationWizard.h"

void TfrmMain::actMigrationWizardExecute() {
    LogCommand(QStringLiteral("Migration wizard"));
    // The run made sessions and agencies, also when it ended by an error: the session lists,
    // the agency list and grid and the direct-upload menu show them at once.
    const auto refresh = [this] {
        FillSessionLists();
        LoadAgencies();
    };
    try {
        TfrmMigrationWizard form(*StockDBPro, MovedImageFinder(), this);
        form.exec();
    } catch (...) {
        refresh();
        throw;
    }
    refresh();
}
