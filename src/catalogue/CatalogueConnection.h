#pragma once
// Opening the catalogue: SQLite through Qt SQL, read-write and never created on open, with the
// case-insensitive Unicode collation UNOCASE and the functions UCASE/LCASE registered.
#include <QCollator>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct sqlite3;

// Opens db on an existing catalogue file, brought to this program's version, with every table
// and column the program reads; throws EDatabaseError naming the file when the file is missing,
// unreadable, not a catalogue, of a newer version, lacks a table or column, or cannot be written
// (CheckCatalogueFile). A catalogue refused is left as it was found: no "-wal" or "-shm" made
// beside it. A wait for another program's lock while it opens is shown (the status panel, with
// Cancel) and logged from its first moment, for a few seconds at most.
void OpenCatalogueConnection(QSqlDatabase &db, const QString &fileName);
// What OpenCatalogueConnection checks before SQLite touches the file or its folder: a regular
// file that can be written. Throws EDatabaseError naming the file.
void CheckCatalogueFile(const QString &fileName);
// Why the catalogue file could not be written, or an empty text. A catalogue opened read-only
// would take metadata writes whose new digests it cannot record, and SQLite's write-ahead log
// needs its folder writable. A file or folder without any write bit counts as read-only even for
// a user (root) whom the system would let write it.
QString CatalogueWriteProblem(const QString &fileName);
// The first column of every row of a statement without parameters, as text, read straight
// from SQLite: for long lists, where Qt SQL's per-row cost outweighs the query. Throws
// EDatabaseError.
QStringList ReadTextColumn(QSqlDatabase &db, const QString &sql);
// Registers UNOCASE, UCASE and LCASE on an open connection.
void RegisterCatalogueFunctions(QSqlDatabase &db);
void RegisterCatalogueFunctions(sqlite3 *handle);
// SQLite's own handle of an open connection, for what Qt SQL does not offer; nullptr when db is
// not an open SQLite connection.
sqlite3 *CatalogueHandle(QSqlDatabase &db);
// The file an open connection works on (its real path); empty when db is not open.
QString CatalogueFileName(QSqlDatabase &db);
// Sizes SQLite's page cache to the catalogue file as it is now: opening does it, and a listing
// does it again, as the catalogue grows while the program runs.
void FitCatalogueCache(QSqlDatabase &db);
// Creates a new catalogue file from the schema text (the installer's job, and the tests').
void CreateCatalogue(const QString &fileName, const QString &schemaSql);
// The schema text that ships with the program (compiled in).
QString CatalogueSchema();
// What the catalogue lacks of the tables and columns of the schema, every one of which the program
// reads ("not a catalogue: missing table X", "... missing column X.Y"), or an empty text.
QString CatalogueSchemaProblem(QSqlDatabase &db);
// The collator of UNOCASE, for ordering names as the catalogue's statements do (this thread's):
// names it calls equal are then compared ignoring case.
const QCollator &NameCollator();
// The version of the order UNOCASE sorts names in ("ICU collator 153.120.0.0, Qt 6.4.2"); a
// catalogue keeps it in CATALOGUE_INFO to say its name indexes follow that order.
QString CollationVersion();
// The version of the catalogue's tables this program reads and writes, kept in the catalogue's
// row 'version' of CATALOGUE_INFO (user_version holds what earlier programs left there and is
// not read). Opening an older catalogue brings it to this version; a newer one is refused.
int CatalogueVersion();
