// Commands and routines whose work belongs to the other areas of the window and is not
// written yet. Each command only logs that it started; each routine does nothing. An area that
// brings its work moves the definition into its own file and deletes it here.
#include "Main.h"

#include "uDM.h"
#include "uLog.h"

#include <QTimer>
#include <QTreeWidget>

// ---- Routines other areas call or provide.
