#pragma once
// Icons and type names for the file dialogs and the folder tree, decided by a file's name alone.
// Qt's own provider reads a file's first bytes to learn its type: such an open and close of the
// catalogue's files would drop SQLite's locks on them (CatalogueFiles.h). The provider lives as
// long as the program; user-interface thread, and the file models' gatherer threads.
class QAbstractFileIconProvider;

QAbstractFileIconProvider *NameOnlyFileIcons();
