// KalvoJetCopy <jet file> <sqlite file> <table>...
//
// Copies each named table that the Jet 4.0 file holds into a new SQLite file, rows in file
// order: numbers stay numbers, yes/no columns become 0/1, text and memo are copied whole as
// UTF-8, dates become "yyyy-MM-dd HH:mm:ss.zzz" text, and NULL stays NULL. Binary and OLE
// columns are not read (NULL). Tables the file lacks are left out.
//
// The older-catalogue reader runs it as a process of its own with a time limit: libmdb can loop
// for ever on a damaged file, writing warnings to standard error without end, which the caller
// sends to the null device. The one line on standard output says what failed.
// Exit status: 0 copied, 1 bad arguments, 2 not a readable Jet file, 3 a table cannot be read,
// 4 the SQLite file cannot be written.
// glib first: mdbtools.h includes it inside extern "C", where its C++ parts cannot stand.
#include <glib.h>
#include <mdbtools.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ExitArguments = 1, ExitJet = 2, ExitTable = 3, ExitSQLite = 4;

[[noreturn]] void failWith(int status, const std::string &why) {
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
    std::exit(status);
}

std::string quoteIdentifier(const char *name) {
    std::string q = "\"";
    for (const char *p = name; *p; ++p) {
        if (*p == '"')
            q += '"';
        q += *p;
    }
    return q + '"';
}

// ---- Values ---------------------------------------------------------------------------------

enum class TAffinity { Integer, Real, Text, Blob };

TAffinity affinityOf(int colType) {
    switch (colType) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return TAffinity::Integer;
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return TAffinity::Real;
    case MDB_DATETIME:
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID:
        return TAffinity::Text;
    default: // binary, OLE objects and attachments are not read
        return TAffinity::Blob;
    }
}

const char *declaredType(TAffinity a) {
    switch (a) {
    case TAffinity::Integer:
        return "INTEGER";
    case TAffinity::Real:
        return "REAL";
    case TAffinity::Text:
        return "TEXT";
    case TAffinity::Blob:
        break;
    }
    return "BLOB";
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(long long z, long long &y, unsigned &m, unsigned &d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

// A Jet date: whole days since 1899-12-30, the fraction's absolute value the time of day (also
// before that day). libmdb's own text follows the locale and is wrong outside 1900 to 9998.
bool jetDateText(double days, std::string &out) {
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return false;
    const double whole = std::trunc(days);
    long long ms = std::llround(std::fabs(days - whole) * 86400000.0);
    long long day = (long long)whole - 25569; // 1899-12-30 is day -25569 of 1970
    if (ms >= 86400000) {
        ms -= 86400000;
        ++day;
    }
    long long y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(day, y, m, d);
    if (y < 0 || y > 9999)
        return false;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld", y, m, d, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    out = text;
    return true;
}

struct TGFree {
    void operator()(char *p) const { g_free(p); }
};
using TGString = std::unique_ptr<char, TGFree>;

// The text libmdb makes of a text or memo value, with room for the whole value: its buffer is
// the handle's bind size, and UTF-16 (or compressed) text grows at most threefold as UTF-8.
TGString wholeText(MdbHandle *mdb, int start, int size, int colType, size_t storedBytes) {
    constexpr size_t MaxBytes = size_t(64) << 20; // a damaged length cannot ask for gigabytes
    const size_t need = std::max<size_t>(MDB_BIND_SIZE, 3 * std::min(storedBytes, MaxBytes) + 16);
    mdb_set_bind_size(mdb, need);
    return TGString(mdb_col_to_string(mdb, mdb->pg_buf, start, colType, size));
}

class TTableCopy {
public:
    TTableCopy(MdbHandle *mdb, sqlite3 *db, MdbTableDef *table, const char *name)
        : m_mdb(mdb), m_db(db), m_table(table), m_name(name) {}
    ~TTableCopy() { sqlite3_finalize(m_insert); }

    void Run() {
        if (!mdb_read_columns(m_table) || mdb_rewind_table(m_table) != 0)
            failWith(ExitTable, std::string("table ") + m_name + " cannot be read");
        const unsigned count = m_table->num_cols;
        if (count == 0)
            failWith(ExitTable, std::string("table ") + m_name + " has no columns");
        std::string create = "create table " + quoteIdentifier(m_name) + " (";
        std::string insert = "insert into " + quoteIdentifier(m_name) + " values (";
        for (unsigned i = 0; i < count; ++i) {
            const auto *col = static_cast<const MdbColumn *>(g_ptr_array_index(m_table->columns, i));
            create += (i ? ", " : "") + quoteIdentifier(col->name) + ' ' + declaredType(affinityOf(col->col_type));
            insert += i ? ", ?" : "?";
        }
        exec(create + ")");
        if (sqlite3_prepare_v2(m_db, (insert + ")").c_str(), -1, &m_insert, nullptr) != SQLITE_OK)
            failSQLite();
        std::vector<MdbField> fields(count);
        while (mdb_fetch_row(m_table)) {
            // The row just read, cracked again for its null flags: libmdb's bound values do not
            // tell an empty text from NULL.
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(m_mdb, int(m_table->cur_row) - 1, &start, &size) != 0)
                continue;
            const int n = mdb_crack_row(m_table, start & 0x1fff, size, fields.data());
            if (n < 0)
                continue;
            sqlite3_reset(m_insert);
            sqlite3_clear_bindings(m_insert);
            for (int f = 0; f < n && f < int(count); ++f)
                bindField(fields[size_t(f)]);
            if (sqlite3_step(m_insert) != SQLITE_DONE)
                failSQLite();
        }
    }

private:
    // Whether n bytes at start lie inside the page.
    bool inPage(int start, int n) const {
        return start >= 0 && n >= 0 && size_t(start) + size_t(n) <= size_t(m_mdb->fmt->pg_size) &&
               size_t(start) + size_t(n) <= sizeof m_mdb->pg_buf;
    }

    void bindField(const MdbField &field) {
        if (field.colnum < 0 || unsigned(field.colnum) >= m_table->num_cols)
            return;
        const auto *col = static_cast<const MdbColumn *>(g_ptr_array_index(m_table->columns, field.colnum));
        const int slot = field.colnum + 1;
        unsigned char *page = m_mdb->pg_buf;
        const int start = field.start, siz = field.siz;
        // A yes/no value lives in the null mask: a set "null" flag means No.
        if (col->col_type == MDB_BOOL) {
            sqlite3_bind_int(m_insert, slot, field.is_null ? 0 : 1);
            return;
        }
        if (field.is_null)
            return; // bound as NULL
        auto fits = [&](int n) { return siz >= n && inPage(start, n); };
        switch (col->col_type) {
        case MDB_BYTE:
            if (fits(1))
                sqlite3_bind_int(m_insert, slot, mdb_get_byte(page, start));
            return;
        case MDB_INT:
            if (fits(2))
                sqlite3_bind_int(m_insert, slot, int16_t(mdb_get_int16(page, start)));
            return;
        case MDB_LONGINT:
            if (fits(4))
                sqlite3_bind_int64(m_insert, slot, int32_t(mdb_get_int32(page, start)));
            return;
        case MDB_FLOAT:
            if (fits(4))
                sqlite3_bind_double(m_insert, slot, double(mdb_get_single(page, start)));
            return;
        case MDB_DOUBLE:
            if (fits(8))
                sqlite3_bind_double(m_insert, slot, mdb_get_double(page, start));
            return;
        case MDB_MONEY:
            if (fits(8)) {
                int64_t units = 0; // little-endian, in ten-thousandths
                for (int i = 7; i >= 0; --i)
                    units = int64_t(uint64_t(units) << 8 | page[start + i]);
                sqlite3_bind_double(m_insert, slot, double(units) / 10000.0);
            }
            return;
        case MDB_NUMERIC:
            if (fits(17)) {
                TGString text(mdb_numeric_to_string(m_mdb, start, col->col_scale, col->col_prec));
                double v = 0;
                const char *end = text ? text.get() + std::strlen(text.get()) : nullptr;
                if (text && std::from_chars(text.get(), end, v).ec == std::errc())
                    sqlite3_bind_double(m_insert, slot, v);
            }
            return;
        case MDB_DATETIME:
            if (fits(8)) {
                std::string text;
                if (jetDateText(mdb_get_double(page, start), text))
                    sqlite3_bind_text(m_insert, slot, text.c_str(), -1, SQLITE_TRANSIENT);
            }
            return;
        case MDB_TEXT:
            if (siz == 0) {
                sqlite3_bind_text(m_insert, slot, "", 0, SQLITE_STATIC);
            } else if (inPage(start, siz)) {
                const TGString text = wholeText(m_mdb, start, siz, MDB_TEXT, size_t(siz));
                sqlite3_bind_text(m_insert, slot, text ? text.get() : "", -1, SQLITE_TRANSIENT);
            }
            return;
        case MDB_MEMO:
            if (siz < MDB_MEMO_OVERHEAD) {
                sqlite3_bind_text(m_insert, slot, "", 0, SQLITE_STATIC);
            } else if (inPage(start, siz)) {
                const size_t stored = size_t(mdb_get_int32(page, start)) & 0x3fffffffu;
                const TGString text = wholeText(m_mdb, start, siz, MDB_MEMO, std::max(stored, size_t(siz)));
                sqlite3_bind_text(m_insert, slot, text ? text.get() : "", -1, SQLITE_TRANSIENT);
            }
            return;
        case MDB_REPID:
            if (fits(16)) {
                TGString text(mdb_col_to_string(m_mdb, page, start, MDB_REPID, siz));
                if (text)
                    sqlite3_bind_text(m_insert, slot, text.get(), -1, SQLITE_TRANSIENT);
            }
            return;
        default:
            return; // not read: NULL
        }
    }

    void exec(const std::string &sql) {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            failSQLite();
    }
    [[noreturn]] void failSQLite() {
        failWith(ExitSQLite, std::string("table ") + m_name + ": " + sqlite3_errmsg(m_db));
    }

    MdbHandle *m_mdb;
    sqlite3 *m_db;
    MdbTableDef *m_table;
    const char *m_name;
    sqlite3_stmt *m_insert = nullptr;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        failWith(ExitArguments, "usage: KalvoJetCopy <jet file> <sqlite file> <table>...");
    // Opened read-only; the file is never written.
    MdbHandle *mdb = mdb_open(argv[1], MDB_NOFLAGS);
    if (!mdb)
        failWith(ExitJet, "not a readable Jet database");
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        failWith(ExitJet, "its table list cannot be read");

    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        failWith(ExitSQLite, std::string("cannot create ") + argv[2]);
    sqlite3_exec(db, "pragma journal_mode = off; pragma synchronous = off; begin", nullptr, nullptr, nullptr);
    for (int i = 3; i < argc; ++i) {
        MdbTableDef *table = mdb_read_table_by_name(mdb, argv[i], MDB_TABLE);
        if (!table)
            continue;
        {
            TTableCopy copy(mdb, db, table, argv[i]);
            copy.Run();
        }
        mdb_free_tabledef(table);
    }
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK)
        failWith(ExitSQLite, sqlite3_errmsg(db));
    if (sqlite3_close(db) != SQLITE_OK)
        failWith(ExitSQLite, "cannot close the copy");
    mdb_close(mdb);
    return 0;
}
