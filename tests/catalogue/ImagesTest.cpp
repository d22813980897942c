/*
 * Tests how the catalogue registers images. It covers parsing tool output and XML, storing tag
 * values, adding files to sessions, reading metadata ahead, and keeping sessions, states,
 * keywords, paths and uploads with the right file when a file's content digest changes or two
 * files come to share one. Each test builds its own TestCatalogue and files, mostly written by the
 * real metadata tool, and checks results by querying tables directly. The MD5 digest is the key
 * that ties IMAGES to IMAGE_SESSION, IMAGE_KEYWORD, IMAGE_STOCK, XMP, AlterPath and the upload
 * tables. AddFileToSession and ChangeImageMD5 are the two ways a change gets registered.
 */
#include "Exceptions.h"
#include "ExifTool.h"
#include "StockDB.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {
// Returns what cat.scalar returns for the query. It serves any single-value query here, not only
// counts.
QVariant count(TestCatalogue &cat, const QString &sql, const QVariantList &values = {}) { return cat.scalar(sql, values); }

// A metadata tool that speaks the kept-process protocol, counts its runs in a file and prints
// a fixed answer.
QString installFakeTool(TestCatalogue &cat) {
    // The script replaces the tool at the catalogue's tools/exiftool path, and its runs are logged
    // to runs.txt, one "run" line per request.
    const QString runs = cat.dir().file(QStringLiteral("runs.txt"));
    const QString tool = cat.dir().file(QStringLiteral("tools/exiftool"));
    // The old file is removed first so the script is written fresh at that path.
    QFile::remove(tool);
    // The script reads command lines until input ends. For each "-execute<n>" it logs a run,
    // writes "{ready<n>}" to stderr, and prints a fixed XML answer with keywords sky and sea and
    // the title "Sunset: beach", closed by "{ready<n>}" on stdout. Echoing n back is what lets
    // each answer be matched to its request.
    writeScript(tool, "#!/bin/sh\n"
                      "while IFS= read -r line; do\n"
                      "  case \"$line\" in\n"
                      "    -execute*) n=${line#-execute}; echo run >> '" + runs.toUtf8() + "'; echo \"{ready$n}\" >&2;\n"
                      "      printf '<?xml version=\"1.0\"?>\\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description rdf:about=\"x\" xmlns:IPTC=\"i\" xmlns:XMP-dc=\"d\"><IPTC:Keywords><rdf:Bag>"
                      "<rdf:li>sky</rdf:li><rdf:li>sea</rdf:li></rdf:Bag></IPTC:Keywords><XMP-dc:Title>Sunset: beach</XMP-dc:Title>"
                      "</rdf:Description></rdf:RDF>\\n{ready%s}\\n' \"$n\";;\n"
                      "  esac\n"
                      "done\n");
    return runs;
}
// Every request appends one line containing "run", so counting that word gives the number of tool
// runs.
int runsIn(const QString &file) { return int(testfiles::readAll(file).count("run")); }
} // namespace

// The name is the part before the first colon, trimmed and upper-cased. The value is the trimmed
// rest, so colons inside a value such as "Sunset: beach" stay. A line without a colon gives two
// empty strings, and a leading colon gives an empty name.
TEST(ExtractTag, ParsingTable) {
    const struct { const char *line, *name, *value; } rows[] = {
        {"Title: Sunset: beach", "TITLE", "Sunset: beach"},
        {"  keywords :  sky, sea ", "KEYWORDS", "sky, sea"},
        {"no colon here", "", ""},
        {"Caption-Abstract:", "CAPTION-ABSTRACT", ""},
        {":value", "", "value"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(ExtractTagName(QString::fromUtf8(r.line)), QString::fromUtf8(r.name)) << r.line;
        EXPECT_EQ(ExtractTagValue(QString::fromUtf8(r.line)), QString::fromUtf8(r.value)) << r.line;
    }
}

TEST(StoredValues, LengthsCaseAndOneRowPerTag) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // Values up to 255 characters are stored whole, and longer ones are cut to 250: 256 and 300
    // both store 250. An empty value is stored with length 0.
    const struct { int length, stored; } rows[] = {{255, 255}, {256, 250}, {300, 250}, {0, 0}};
    for (const auto &r : rows) {
        // Group 3 writes to the XMP table, which is the one queried here.
        db.SetMetaValue(3, QStringLiteral("M1"), QString(r.length, QLatin1Char('x')), QStringLiteral("Title"));
        EXPECT_EQ(count(cat, QStringLiteral("select length(AVALUE) from XMP where MD5 = 'M1'")).toInt(), r.stored) << r.length;
    }
    // Writing the same tag again in other letter case replaces the single row rather than adding
    // one, and the apostrophe and quotes come back unaltered.
    db.SetMetaValue(3, QStringLiteral("M1"), QStringLiteral("it's \"here\""), QStringLiteral("TITLE"));
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMP")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select AVALUE from XMP")).toString(), QStringLiteral("it's \"here\""));
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMPTAG")).toInt(), 1);
    // Tag look-up ignores case, and a tag belongs only to the group it was stored under. Group 2
    // does not see it, and a number with no such tag gives -1.
    EXPECT_EQ(db.GetTagID(3, QStringLiteral("title")), db.GetTagID(3, QStringLiteral("TITLE")));
    EXPECT_TRUE(db.TagExists(3, QStringLiteral("tItLe")));
    EXPECT_FALSE(db.TagExists(2, QStringLiteral("Title")));
    EXPECT_EQ(db.GetTagID(4, QStringLiteral("Title")), -1);
    // Group 1 writes to the EXIF table, and its tag name is stored upper-cased as MAKE.
    db.SetMetaValue(1, QStringLiteral("M1"), QStringLiteral("Canon"), QStringLiteral("Make"));
    EXPECT_EQ(count(cat, QStringLiteral("select AVALUE from EXIF E join EXIFTAG T on T.EXIF_ID = E.EXIFTAG_ID where T.TAG_NAME = 'MAKE'")).toString(),
              QStringLiteral("Canon"));
}

TEST(StoredValues, ImportTakesTheNamedTagsOnly) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // An IMAGES row for M1 must exist before the import is given that digest.
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a', '/a', 1)"));
    // The tool's XML output as it reads a file: a list item by item, an error line before it.
    db.ImportMetadata(QStringLiteral("M1"), ParseToolXmlFile(QStringLiteral(
        "Warning: something\n<?xml version='1.0' encoding='UTF-8'?>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='/a.jpg' xmlns:IPTC='http://ns.exiftool.org/IPTC/IPTC/1.0/'"
        " xmlns:XMP-dc='http://ns.exiftool.org/XMP/XMP-dc/1.0/'>\n"
        " <IPTC:Keywords><rdf:Bag><rdf:li>Smith, John</rdf:li><rdf:li>12&quot; vinyl</rdf:li><rdf:li>sky</rdf:li>"
        "</rdf:Bag></IPTC:Keywords>\n"
        " <IPTC:ObjectName>obj</IPTC:ObjectName>\n <IPTC:CopyrightNotice>c</IPTC:CopyrightNotice>\n"
        " <IPTC:Caption-Abstract>x</IPTC:Caption-Abstract>\n <IPTC:Empty></IPTC:Empty>\n"
        " <XMP-dc:Subject>Sky</XMP-dc:Subject>\n <XMP-dc:Title>Sunset: beach</XMP-dc:Title>\n"
        " <XMP-dc:Description>d</XMP-dc:Description>\n <XMP-dc:Rights>r</XMP-dc:Rights>\n"
        "</rdf:Description>\n</rdf:RDF>\n")));
    TStrArray all;
    db.GetAllKeywords(all);
    // All keywords come back sorted without regard to case.
    EXPECT_EQ(all.join(QLatin1Char('|')), QStringLiteral("12\" vinyl|sky|Smith, John"));
    EXPECT_EQ(count(cat, QStringLiteral("select group_concat(T.TAG_NAME || '=' || V.AVALUE) from (select * from XMP order by XMP_ID) V"
                                        " join XMPTAG T on T.TAG_ID = V.TAG_ID")).toString(),
              QStringLiteral("TITLE=Sunset: beach,DESCRIPTION=d,RIGHTS=r"));
    EXPECT_EQ(count(cat, QStringLiteral("select group_concat(T.TAG_NAME || '=' || V.AVALUE) from (select * from IPTC order by IPTC_ID) V"
                                        " join IPTCTAG T on T.TAG_ID = V.TAG_ID")).toString(),
              QStringLiteral("OBJECTNAME=obj,COPYRIGHTNOTICE=c,DESCRIPTION=d"));
}

TEST(Registration, AddFileToSessionWithTheRealTool) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    QDir(cat.dir().path()).mkpath(QStringLiteral("Photos/Sub"));
    // A file name with a space and an apostrophe checks that the path reaches the tool and the
    // database intact.
    const QString path = testfiles::makeJpegWith(cat.dir().file(QStringLiteral("Photos/Sub/Sun Set's.JPG")),
                                                 {QStringLiteral("-IPTC:Keywords=sky"), QStringLiteral("-IPTC:Keywords=Smith, John"),
                                                  QStringLiteral("-IPTC:Keywords=sea"),
                                                  QStringLiteral("-XMP-dc:Title=Sunset: beach"),
                                                  QStringLiteral("-IPTC:ObjectName=Obj")});
    const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
    const QString md5 = db.AddFileToSession(a, path);
    EXPECT_EQ(md5, FileMD5(path));
    EXPECT_EQ(count(cat, QStringLiteral("select FullName from IMAGES")).toString(), path);
    EXPECT_EQ(count(cat, QStringLiteral("select FileName from IMAGES")).toString(), QStringLiteral("Sun Set's.JPG"));
    EXPECT_TRUE(db.IsKnownFile(path));
    // Path look-up is case-sensitive: the lower-cased path is not a known file.
    EXPECT_FALSE(db.IsKnownFile(path.toLower()));
    EXPECT_EQ(db.GetMD5ByPath(path), md5);
    TStrArray kws;
    db.GetAllKeywords(kws);
    EXPECT_EQ(kws.join(QLatin1Char('|')), QStringLiteral("sea|sky|Smith, John"));
    EXPECT_EQ(count(cat, QStringLiteral("select AVALUE from XMP")).toString(), QStringLiteral("Sunset: beach"));

    // Again to the same session: one link, no second import; to another: one image, imported again.
    cat.exec(QStringLiteral("delete from XMP"));
    EXPECT_EQ(db.AddFileToSession(a, path), md5);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGE_SESSION")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMP")).toInt(), 0);
    db.AddFileToSession(b, path);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGE_SESSION")).toInt(), 2);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMP")).toInt(), 1);

    // A file that does not exist gives an empty digest, not an exception.
    EXPECT_EQ(db.AddFileToSession(a, cat.dir().file(QStringLiteral("Photos/missing.jpg"))), QString());
}

TEST(Registration, AKeywordTheToolCutInTheIptcBlockIsOneKeywordWithItsWholeXmpSubject) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // Another program wrote a long keyword to both blocks; the IPTC block holds its first 64
    // bytes, in UTF-8 cut through a character.
    const QString ascii = QStringLiteral("a long keyword ") + QString(90, QLatin1Char('x'));
    // One ASCII letter and 40 two-byte letters make 81 bytes. Byte 64 is the first byte of the
    // 32nd letter, so a 64-byte cut splits that letter.
    const QString cyrillic = QStringLiteral("a") + QString(40, QChar(0x436));
    const int a = db.NewSession(QStringLiteral("A"));
    int n = 0;
    // The first pass writes the IPTC block without a charset setting, and the second declares
    // UTF-8.
    for (const QStringList &charset : {QStringList{}, QStringList{QStringLiteral("-IPTC:CodedCharacterSet=UTF8")}}) {
        for (const QString &keyword : {ascii, cyrillic}) {
            const QString path = testfiles::makeJpegWith(cat.dir().file(QStringLiteral("k%1.jpg").arg(n++)),
                                                         charset + QStringList{QStringLiteral("-IPTC:Keywords=") + keyword,
                                                                               QStringLiteral("-IPTC:Keywords=sky"),
                                                                               QStringLiteral("-XMP-dc:Subject=") + keyword,
                                                                               QStringLiteral("-XMP-dc:Subject=sky")});
            // The Cyrillic keyword can only be stored under UTF-8. Its file is written in the
            // first pass but never registered.
            if (keyword == cyrillic && charset.isEmpty())
                continue; // Windows-1252 cannot hold it
            // This must fail if the tool stored the whole keyword. The check proves the cut really
            // happened, so the merge is what the test exercises.
            ASSERT_NE(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-IPTC:Keywords"), path}).split(QLatin1Char(','))
                          .first(),
                      keyword);
            db.AddFileToSession(a, path);
        }
    }
    TStrArray all;
    db.GetAllKeywords(all);
    // Each long keyword is one row, although the ASCII one was registered from two files, and no
    // cut form is kept.
    EXPECT_EQ(all, (QStringList{ascii, cyrillic, QStringLiteral("sky")}));
}

TEST(Registration, MetadataReadAheadForSeveralFilesIsImportedForEachUnchangedOne) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    QDir(cat.dir().path()).mkpath(QStringLiteral("Photos"));
    auto photo = [&](const char *name, const char *keyword) {
        return testfiles::makeJpegWith(cat.dir().file(QStringLiteral("Photos/") + QString::fromUtf8(name)),
                                       {QStringLiteral("-IPTC:Keywords=") + QString::fromUtf8(keyword),
                                        QStringLiteral("-XMP-dc:Title=") + QString::fromUtf8(keyword)});
    };
    // Names with a space and with non-ASCII letters check that prefetched results are matched to
    // their files.
    const QString a = photo("a b.jpg", "alpha"), b = photo("Ünïcode.jpg", "beta"), c = photo("c.jpg", "gamma");
    const QString missing = cat.dir().file(QStringLiteral("Photos/missing.jpg"));
    const int session = db.NewSession(QStringLiteral("S"));
    // The missing file sits among real ones, and the prefetch must still read the files around it.
    db.PrefetchMetadata({a, missing, b, c});
    // c changes after the read; then the tool is gone: only what was read ahead can be imported,
    // and c needs a run of its own.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-IPTC:Keywords=delta"), c});
    ShutdownPersistentExifTool();
    QFile::remove(cat.dir().file(QStringLiteral("tools/exiftool")));
    for (const QString &file : {a, b})
        db.AddFileToSession(session, file);
    // Registering c fails because the tool is gone, but c still counts as one of the session's 3
    // images, with no keywords. Only a and b get an XMP title, which makes 2 rows.
    EXPECT_THROW(db.AddFileToSession(session, c), EKalvoError);
    auto keywordsOf = [&](const QString &file) {
        return count(cat, QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK join KEYWORDS K"
                                         " on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ?"),
                     {FileMD5(file)})
            .toString();
    };
    EXPECT_EQ(keywordsOf(a), QStringLiteral("alpha"));
    EXPECT_EQ(keywordsOf(b), QStringLiteral("beta"));
    EXPECT_EQ(keywordsOf(c), QString());
    EXPECT_EQ(db.GetSessionImageCount(session), 3);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMP")).toInt(), 2);
}

// The commands that add many files send the tool the next chunk's read before they register the
// current chunk: every file still gets its own keywords and title, also past a file the tool
// cannot read, one that cannot be read at all, one gone and one changed after its read was sent.
TEST(Registration, ReadAheadImportsEachFilesOwnMetadata) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString folder = cat.dir().file(QStringLiteral("Photos"));
    QDir().mkpath(folder);
    // Two full chunks plus 6 files. The special indices below, up to ReadAheadChunk + 19, all fall
    // in the second chunk and must stay below count, which needs a ReadAheadChunk of at least 14.
    const qsizetype count = 2 * TStockDBPro::ReadAheadChunk + 6;
    QStringList files;
    for (qsizetype i = 0; i < count; ++i)
        files << testfiles::makeJpeg(folder + QStringLiteral("/img%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    // Each file's name as its keyword and its title, in one run of the tool.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords<FileName"),
                         QStringLiteral("-XMP-dc:Title<FileName"), folder});
    const qsizetype vanished = TStockDBPro::ReadAheadChunk + 1, changed = vanished + 1, garbage = vanished + 8,
                    unreadable = vanished + 18;
    testfiles::writeAll(files[garbage], "not a picture");
    QFile::remove(files[unreadable]);
    // A link to /proc/self/mem makes a path that exists but cannot be read from its start.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), files[unreadable]));

    const int session = db.NewSession(QStringLiteral("S"));
    QStringList failed;
    for (qsizetype i = 0; i < count; ++i) {
        // At the start of the second chunk its read has already gone to the tool, so removing one
        // file and rewriting another now tests changes made after the read was sent.
        if (i == TStockDBPro::ReadAheadChunk) {
            // This chunk's read went to the tool with the first one.
            QFile::remove(files[vanished]);
            testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                 QStringLiteral("-IPTC:Keywords=changed later"), files[changed]});
        }
        // Called before every add. It sends the tool a chunk's reads ahead of that chunk being
        // registered.
        db.ReadMetadataAhead(i, count, [&](qsizetype n) { return files[n]; });
        try {
            db.AddFileToSession(session, files[i]);
        } catch (const std::exception &) {
            failed << QFileInfo(files[i]).fileName();
        }
    }
    // Only the unreadable file raises. The vanished file is skipped without an error, and the
    // garbage file registers without metadata, so the session holds count − 2 images.
    EXPECT_EQ(failed, QStringList{QFileInfo(files[unreadable]).fileName()});
    EXPECT_EQ(db.GetSessionImageCount(session), count - 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i == vanished || i == unreadable)
            continue;
        const QString md5 = FileMD5(files[i]), name = QFileInfo(files[i]).fileName();
        const QString keywords = cat.scalar(QStringLiteral("select group_concat(K.KEYWORD, '|') from IMAGE_KEYWORD IK"
                                                           " join KEYWORDS K on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ?"),
                                            {md5})
                                     .toString();
        const QString title = cat.scalar(QStringLiteral("select AVALUE from XMP where MD5 = ?"), {md5}).toString();
        // The garbage file has neither keywords nor title. The changed file has its new keyword
        // but keeps its old title, since only its keywords were rewritten.
        if (i == garbage) {
            EXPECT_EQ(keywords + title, QString()) << qPrintable(name);
        } else {
            EXPECT_EQ(keywords, i == changed ? QStringLiteral("changed later") : name) << qPrintable(name);
            EXPECT_EQ(title, name) << qPrintable(name);
        }
    }
}

TEST(Registration, OneToolRunPerSessionLink) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // With the counting script in place, the runs file shows exactly how many times metadata was
    // read.
    const QString runs = installFakeTool(cat);
    const QString path = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
    const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
    db.AddFileToSession(a, path);
    // The same file added twice to one session is read once. Added to a second session, it is read
    // again, yet the keywords from the two reads stay 2 rows, not 4.
    db.AddFileToSession(a, path);
    EXPECT_EQ(runsIn(runs), 1);
    db.AddFileToSession(b, path);
    EXPECT_EQ(runsIn(runs), 2);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGE_KEYWORD")).toInt(), 2);
    EXPECT_EQ(count(cat, QStringLiteral("select AVALUE from XMP")).toString(), QStringLiteral("Sunset: beach"));
}

// A file changed since it was registered, added again: its record, session, states, values and
// unfinished upload follow it, and its keyword rows become what it carries now.
TEST(Registration, ChangedContentKeepsSessionsAndStatesAndTakesTheFilesKeywords) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString path = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
    const int a = db.NewSession(QStringLiteral("A"));
    const QString before = db.AddFileToSession(a, path);
    // The old digest is given a keyword, a state of 2 at agency 1, a title, and two upload
    // records, to see which of them follow the new content.
    db.AddImageKeywords(before, {QStringLiteral("kept")});
    db.UpdateImageState(1, before, 2);
    db.SetMetaValue(3, before, QStringLiteral("t"), QStringLiteral("Title"));
    // An upload of it broke off: the partial file at the agency stays the changed file's.
    db.RecordPartialUpload({1, QStringLiteral("up"), QStringLiteral("a.jpg"), before, QDateTime(), QString()});
    // An earlier upload of it arrived whole in another folder: that file stays the changed file's too.
    db.RecordUploadedFile(1, QStringLiteral("done"), QStringLiteral("a.jpg"), before);
    QStringList read;
    // The hook reports every file read for its digest. The expectation below shows the changed
    // file was read exactly once, giving the new digest.
    db.SetDigestReadHook([&](const QString &file, const QString &md5, const TFileState &) { read << file << md5; });

    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=new"), path});
    const QString after = db.AddFileToSession(a, path);
    ASSERT_NE(after, before);
    EXPECT_EQ(read, (QStringList{path, after}));
    // No table keeps a row under the old digest.
    for (const char *table : {"IMAGES", "IMAGE_SESSION", "IMAGE_KEYWORD", "IMAGE_STOCK", "XMP", "AlterPath", "UPLOAD_PARTIAL",
                              "UPLOAD_FILE"})
        EXPECT_EQ(count(cat, QStringLiteral("select count(*) from %1 where MD5 = ?").arg(QLatin1String(table)), {before}).toInt(), 0) << table;
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select FileSize from IMAGES")).toLongLong(), GetFileSize(path));
    EXPECT_EQ(db.GetSessionImageCount(a), 1);
    TImageArray images;
    db.GetSessionImages(a, images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->MD5, after);
    // Keywords are read again from the file, so "kept" is replaced by the file's "new".
    EXPECT_EQ(images[0]->Keywords, QStringList{QStringLiteral("new")});
    TStockStates states;
    // An agency row with id 1 is added before the states are read back.
    cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'S')"));
    db.GetImageStates(after, states);
    EXPECT_EQ(states.at(0).STATE_ID, 2);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from XMP where MD5 = ?"), {after}).toInt(), 1);
    EXPECT_EQ(db.PartialUploadAt(1, QStringLiteral("up"), QStringLiteral("a.jpg")).MD5, after);
    EXPECT_EQ(db.UploadedFileOwner(1, QStringLiteral("done"), QStringLiteral("a.jpg")), after);
}

TEST(Registration, AFileChangedThroughALinkToItHasItsNewSizeInItsRow) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString path = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
    const QString link = cat.dir().file(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(path, link));
    const QString before = db.AddFileToSession(db.NewSession(QStringLiteral("A")), path);
    const qint64 oldSize = GetFileSize(path);

    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                         QStringLiteral("-IPTC:Keywords=a longer keyword than before"), path});
    // The edit must change the file's size, or the size check below would prove nothing.
    ASSERT_NE(GetFileSize(path), oldSize);
    const QString after = FileMD5(link);
    // The re-key is given the link's path, yet the record keeps the real file's path and takes its
    // new size.
    db.ChangeImageMD5(before, after, link);
    EXPECT_EQ(count(cat, QStringLiteral("select FullName from IMAGES where MD5 = ?"), {after}).toString(), path);
    EXPECT_EQ(count(cat, QStringLiteral("select FileSize from IMAGES where MD5 = ?"), {after}).toLongLong(), GetFileSize(path));
}

// Two identical copies changed alike by one command, the copy re-keyed first: the record moves
// with the copy's re-key, and the own file's re-key, already under the new identity, still gives
// the record its file's new size.
TEST(Registration, IdenticalCopiesChangedAlikeLeaveTheRecordWithItsFilesNewSize) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString own = testfiles::makeJpeg(cat.dir().file(QStringLiteral("own.jpg")));
    const QString copy = cat.dir().file(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(QFile::copy(own, copy));
    const int session = db.NewSession(QStringLiteral("A"));
    const QString before = db.AddFileToSession(session, own);
    // The copy's content matches, so it joins the own file's record instead of getting one of its
    // own.
    ASSERT_EQ(db.AddFileToSession(session, copy), before);
    for (const QString &file : {own, copy})
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                             QStringLiteral("-IPTC:Keywords=a longer keyword than before"), file});
    const QString after = FileMD5(own);
    ASSERT_EQ(FileMD5(copy), after);
    // The copy is re-keyed first and takes the record to the new digest. When the own file is
    // re-keyed next, GetMD5ByPath already gives the new digest, so old and new are the same, and
    // the size must still be updated.
    db.ChangeImageMD5(before, after, copy);
    db.ChangeImageMD5(db.GetMD5ByPath(own), after, own);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select FullName from IMAGES where MD5 = ?"), {after}).toString(), own);
    EXPECT_EQ(count(cat, QStringLiteral("select FileSize from IMAGES where MD5 = ?"), {after}).toLongLong(), GetFileSize(own));
}

TEST(Registration, CopiesAndMergesGiveOneImage) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString first = testfiles::makeJpeg(cat.dir().file(QStringLiteral("one.jpg")));
    const QString second = cat.dir().file(QStringLiteral("two.jpg"));
    ASSERT_TRUE(QFile::copy(first, second));
    const int a = db.NewSession(QStringLiteral("A"));
    const QString md5 = db.AddFileToSession(a, first);
    // The second call must not add a second further-path row, and registering the record's own
    // path as a further path adds none either, which leaves AlterPath at 1.
    db.AddImage(second, md5);
    db.AddImage(second, md5);
    db.RegisterAlterPath(first, md5); // the image's own path is no further path
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from AlterPath")).toInt(), 1);
    EXPECT_TRUE(db.IsKnownFile(second));
    EXPECT_EQ(db.GetMD5ByPath(second), md5);
    EXPECT_TRUE(db.ImageExists(md5));

    // A second image whose content becomes the first's: merged into one record, keywords not
    // doubled; the session still holds both files.
    const QString other = testfiles::makeJpeg(cat.dir().file(QStringLiteral("three.jpg")), 64, 48, Qt::green);
    const QString otherMd5 = db.AddFileToSession(a, other);
    db.AddImageKeywords(md5, {QStringLiteral("shared"), QStringLiteral("mine")});
    db.AddImageKeywords(otherMd5, {QStringLiteral("shared"), QStringLiteral("theirs")});
    // The merge keeps one record. "shared" counts once, giving 3 keyword rows, and the session
    // keeps both files' paths under the surviving digest.
    db.ChangeImageMD5(otherMd5, md5);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(count(cat, QStringLiteral("select group_concat(FullName) from (select FullName from IMAGE_SESSION where MD5 = ?"
                                        " order by FullName)"), {md5}).toString(),
              first + QLatin1Char(',') + other);
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGE_KEYWORD")).toInt(), 3);
    EXPECT_EQ(db.GetMD5ByPath(other), md5);
}

// Two files with one content share a record until one of them changes; from then on each file
// has its own digest, its own record and its own states, whichever way the change is registered.
TEST(Registration, CopiesKeepTheirOwnIdentity) {
    // Each case runs its steps in order on a fresh catalogue. Accept gives the shared digest state
    // 6 at agency 1 and the keyword "kept". Edit writes a keyword into a file, which changes its
    // digest. ReKey reports that change through ChangeImageMD5, while AddAgain registers it again.
    enum TStep { AddA, AddB, ImageA, ImageB, Accept, EditA, EditB, RemoveA, AddAgainA, AddAgainB, ReKeyA, ReKeyB };
    const struct {
        const char *name;
        std::vector<TStep> steps;
        bool bRemains; // b.jpg is still there at the end
    } cases[] = {
        // The copy changed and added again: its old path row must not win the look-up.
        {"copy re-added", {AddA, AddB, Accept, EditB, AddAgainB}, true},
        // One of two identical files edited: the other keeps the record and its state.
        {"further path edited", {ImageA, ImageB, Accept, EditB, ReKeyB}, true},
        {"own path edited", {ImageA, ImageB, Accept, EditA, ReKeyA}, true},
        // A path registered again under a newer digest: one row for it, and the state follows.
        {"single file registered again", {ImageA, Accept, EditA, AddAgainA}, false},
        // With no other file left holding the old content, the record follows the changed file.
        {"copy gone", {ImageA, ImageB, Accept, RemoveA, EditB, ReKeyB}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestCatalogue cat;
        auto &db = cat.stockDB();
        // Agency 1 must exist before states are set and read.
        cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'S')"));
        const int session = db.NewSession(QStringLiteral("S"));
        const QString a = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
        const QString b = cat.dir().file(QStringLiteral("b.jpg"));
        ASSERT_TRUE(QFile::copy(a, b));
        const QString shared = FileMD5(a);
        auto edit = [](const QString &file) {
            testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                 QStringLiteral("-IPTC:Keywords=edited"), file});
        };
        for (TStep step : c.steps) {
            switch (step) {
            case AddA: db.AddFileToSession(session, a); break;
            case AddB: db.AddFileToSession(session, b); break;
            case ImageA: db.AddImage(a, shared); break;
            case ImageB: db.AddImage(b, shared); break;
            case Accept:
                db.UpdateImageState(1, shared, 6);
                db.AddImageKeywords(shared, {QStringLiteral("kept")});
                break;
            case EditA: edit(a); break;
            case EditB: edit(b); break;
            case RemoveA: QFile::remove(a); break;
            case AddAgainA: db.AddImage(a, FileMD5(a)); break;
            case AddAgainB: db.AddFileToSession(session, b); break;
            case ReKeyA: db.ChangeImageMD5(shared, FileMD5(a), a); break;
            case ReKeyB: db.ChangeImageMD5(shared, FileMD5(b), b); break;
            }
        }
        // a is checked whenever it still exists, and b only where the case says it remains.
        QStringList files;
        for (const QString &file : {a, b})
            if (QFileInfo::exists(file) && (file == a || c.bRemains))
                files << file;
        // Where b is not meant to remain, it is deleted too. Its untouched content would otherwise
        // still hold the shared digest, and the orphan check below would wrongly accept rows under
        // it.
        if (!c.bRemains)
            QFile::remove(b);
        for (const QString &file : files) {
            SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
            const QString md5 = FileMD5(file);
            EXPECT_EQ(db.GetMD5ByPath(file), md5);
            // Each path is found in exactly one place, either as a record's own path or as a
            // further path, never both and never twice.
            EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES where FullName = ?"), {file}).toInt() +
                          count(cat, QStringLiteral("select count(*) from AlterPath where FullName = ?"), {file}).toInt(),
                      1);
            TStockStates states;
            db.GetImageStates(md5, states);
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0].STATE_ID, 6);
            // The keywords it was given, or, read again by registration, the ones it carries.
            const bool reRead = file == b && c.steps.back() == AddAgainB;
            EXPECT_EQ(count(cat, QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK join KEYWORDS K"
                                                " on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ?"),
                            {md5})
                          .toString(),
                      reRead ? QStringLiteral("edited") : QStringLiteral("kept"));
        }
        // Each file's states are its own now.
        db.UpdateImageState(1, FileMD5(files.last()), 2);
        if (files.size() == 2) {
            TStockStates other;
            db.GetImageStates(FileMD5(files.first()), other);
            EXPECT_EQ(other.at(0).STATE_ID, 6);
        }
        // Nothing is left under a digest no file holds.
        QStringList held;
        for (const QString &file : files)
            held << FileMD5(file);
        // One record per distinct digest still held by a file, and no table keeps a row under any
        // other digest.
        EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), int(held.size()));
        for (const char *table : {"IMAGES", "AlterPath", "IMAGE_STOCK", "IMAGE_KEYWORD", "IMAGE_SESSION"}) {
            QSqlQuery q(cat.db());
            q.exec(QStringLiteral("select MD5 from %1").arg(QLatin1String(table)));
            while (q.next())
                EXPECT_TRUE(held.contains(q.value(0).toString())) << table;
        }
    }
}

// A session holds the files added to it: two identical files added to two sessions are one
// image, and each session lists and keeps its own file, through changes of either, a change
// back to the same content, a removal, and links of an earlier version that record no path.
TEST(Registration, IdenticalFilesInTwoSessionsStayEachInItsOwn) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    QDir().mkpath(cat.dir().file(QStringLiteral("A")));
    QDir().mkpath(cat.dir().file(QStringLiteral("B")));
    const QString x = testfiles::makeJpeg(cat.dir().file(QStringLiteral("A/x.jpg")));
    const QString y = cat.dir().file(QStringLiteral("B/y.jpg"));
    ASSERT_TRUE(QFile::copy(x, y));
    const int a = db.NewSession(QStringLiteral("Folder A")), b = db.NewSession(QStringLiteral("Folder B"));
    const QString shared = db.AddFileToSession(a, x);
    EXPECT_EQ(db.AddFileToSession(b, y), shared);
    // Adding the same file to the same session again leaves one link.
    EXPECT_EQ(db.AddFileToSession(b, y), shared); // held once
    // Lists each session's items as name=relative path@now when the stored digest matches the
    // file's current content, otherwise @ followed by the stored digest. The list is sorted, and
    // the image count is checked to agree with it.
    auto files = [&](int session) {
        TImageArray images;
        db.GetSessionImages(session, images);
        QStringList out;
        for (const auto &image : images)
            out << image->FileName + u'=' + image->FullName.mid(cat.dir().file(QString()).size() + 1) + u'@' +
                       (image->MD5 == FileMD5(image->FullName) ? QStringLiteral("now") : image->MD5);
        out.sort();
        return out.join(QLatin1Char(' '));
    };
    auto expectSessions = [&](const char *step, const QString &inA, const QString &inB) {
        SCOPED_TRACE(step);
        EXPECT_EQ(files(a).toStdString(), inA.toStdString());
        EXPECT_EQ(files(b).toStdString(), inB.toStdString());
        EXPECT_EQ(db.GetSessionImageCount(a), inA.isEmpty() ? 0 : int(inA.count(u' ')) + 1);
        EXPECT_EQ(db.GetSessionImageCount(b), inB.isEmpty() ? 0 : int(inB.count(u' ')) + 1);
    };
    expectSessions("added", QStringLiteral("x.jpg=A/x.jpg@now"), QStringLiteral("y.jpg=B/y.jpg@now"));

    // The file of session B changes: its record parts from x's, each session keeps its file.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=B"), y});
    // After y's change is registered, x stays under the old digest and each session keeps its own
    // file.
    db.ChangeImageMD5(shared, FileMD5(y), y);
    expectSessions("y changed", QStringLiteral("x.jpg=A/x.jpg@now"), QStringLiteral("y.jpg=B/y.jpg@now"));
    EXPECT_EQ(db.GetMD5ByPath(x), shared);

    // The same content again: one record, both links.
    const QString changed = FileMD5(y);
    ASSERT_TRUE(QFile::remove(y) && QFile::copy(x, y));
    // y's content returns to x's, and re-keying back joins it to the existing record: one IMAGES
    // row, both links kept.
    db.ChangeImageMD5(changed, shared, y);
    expectSessions("y back", QStringLiteral("x.jpg=A/x.jpg@now"), QStringLiteral("y.jpg=B/y.jpg@now"));
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);

    // Taking y out of B leaves x in A; the image stays while A holds it.
    db.DeleteFromSession(b, shared, y);
    expectSessions("y out of B", QStringLiteral("x.jpg=A/x.jpg@now"), QString());
    EXPECT_TRUE(db.ImageExists(shared));

    // Both files in one session: two items; removing one leaves the other.
    db.AddFileToSession(a, y);
    expectSessions("both in A", QStringLiteral("x.jpg=A/x.jpg@now y.jpg=B/y.jpg@now"), QString());
    db.DeleteFromSession(a, shared, x);
    expectSessions("x out of A", QStringLiteral("y.jpg=B/y.jpg@now"), QString());

    // A link of an earlier version records no path: it stands for the image's own file, is found
    // by it, and keeps standing for it when another file takes the record.
    cat.exec(QStringLiteral("delete from IMAGE_SESSION"));
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {shared, b});
    const QString own = cat.scalar(QStringLiteral("select FullName from IMAGES")).toString();
    const QString ownName = QFileInfo(own).fileName();
    expectSessions("legacy link", QString(), ownName + u'=' + own.mid(cat.dir().file(QString()).size() + 1) + QStringLiteral("@now"));
    // Adding the record's own file to B finds the pathless link instead of adding a second one.
    EXPECT_EQ(db.AddFileToSession(b, own), shared);
    EXPECT_EQ(db.GetSessionImageCount(b), 1);
    const QString other = own == x ? y : x;
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=own"), own});
    // When the own file changes, the pathless link follows it under the new digest and gains its
    // path, while the other file keeps the old digest.
    db.ChangeImageMD5(shared, FileMD5(own), own);
    EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(MD5 || '=' || FullName) from IMAGE_SESSION")).toString(),
              FileMD5(own) + u'=' + own);
    EXPECT_EQ(db.GetMD5ByPath(other), shared);
}

// Two files made identical by a write join their records without losing what either held: both
// files' session links, every state (where both have one at an agency, the one further along,
// the other told in the log), the figures and the keywords. When one of them changes again, each
// file has its record with its own sessions.
TEST(Registration, RecordsJoinedByAWriteKeepWhatBothHeld) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    CapturedLog log;
    // Two agencies, so the merge meets one agency where both records hold a state and one where
    // only x does.
    cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'Alpha'), (2, 'Beta')"));
    const QString z = testfiles::makeJpeg(cat.dir().file(QStringLiteral("z.jpg")));
    const QString x = cat.dir().file(QStringLiteral("x.jpg"));
    ASSERT_TRUE(QFile::copy(z, x));
    // The keyword makes x's content differ from z's, so the two start as separate records.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=sky"), x});
    const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
    const QString xMd5 = db.AddFileToSession(a, x), zMd5 = db.AddFileToSession(b, z);
    ASSERT_NE(xMd5, zMd5);
    db.AddImageKeywords(xMd5, {QStringLiteral("sky")});
    db.AddImageKeywords(zMd5, {QStringLiteral("sea")});
    db.UpdateImageState(1, xMd5, 6);
    // x is Accepted at Alpha with an image ID and an upload date, and Ready to upload at Beta with
    // a comment. z is only Ready to upload at Alpha, with its own comment.
    db.SetImageID(1, xMd5, QStringLiteral("123"));
    const QDateTime uploaded(QDate(2024, 3, 4), QTime(10, 20));
    db.SetUploadDate(1, xMd5, uploaded);
    db.UpdateImageState(2, xMd5, 2);
    db.UpdateImageComment(xMd5, QStringLiteral("retouch"), 2);
    db.UpdateImageState(1, zMd5, 2);
    db.UpdateImageComment(zMd5, QStringLiteral("z's note"), 1);
    TTrackRecord figures;
    figures.STOCK_ID = 1;
    figures.IMAGE_ID = QStringLiteral("123");
    figures.DOWNLOADS = 7;
    figures.DATE_REC = uploaded.addDays(30);
    ASSERT_TRUE(db.AddImageTracking(xMd5, figures));

    // x's IPTC cleared: it is z, byte for byte.
    ASSERT_TRUE(QFile::remove(x) && QFile::copy(z, x));
    db.ChangeImageMD5(xMd5, zMd5, x);

    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 1);
    EXPECT_EQ(db.GetMD5ByPath(x), zMd5);
    EXPECT_EQ(db.GetMD5ByPath(z), zMd5);
    auto states = [&](const QString &md5) {
        return count(cat, QStringLiteral("select group_concat(S, ' ') from (select STOCK_ID || ':' || STATE_ID || '/' ||"
                                         " coalesce(IMAGE_ID, '') || '/' || coalesce(UPLOAD_DATE, '') || '/' ||"
                                         " coalesce(UPLOAD_COMMENT, '') as S from IMAGE_STOCK where MD5 = ?"
                                         " order by STOCK_ID, IMAGE_STOCK_ID)"),
                     {md5})
            .toString();
    };
    // The upload date is compared in the form the database stores it.
    const QString date = DateTimeToSql(uploaded).toString();
    // At Alpha, x's state 6 wins over z's 2 as the one further along and keeps its image ID and
    // date. Beta has only x's state, which comes over with its comment.
    EXPECT_EQ(states(zMd5), QStringLiteral("1:6/123/%1/ 2:2///retouch").arg(date));
    // The dropped state is reported once in the log, naming both files and both states.
    const QStringList joined = log.lines().filter(QStringLiteral("same picture"));
    ASSERT_EQ(joined.size(), 1);
    EXPECT_TRUE(joined[0].contains(QStringLiteral("%1 now holds the same picture as %2: at Alpha the state \"Accepted\""
                                                  " (image ID 123, uploaded 2024-03-04 10:20) stays, \"Ready to upload\""
                                                  " (comment \"z's note\") is dropped")
                                       .arg(x, z)))
        << joined[0].toStdString();
    EXPECT_EQ(count(cat, QStringLiteral("select group_concat(DOWNLOADS) from IMAGE_TRACKING2 where MD5 = ?"), {zMd5}).toString(),
              QStringLiteral("7"));
    EXPECT_EQ(count(cat, QStringLiteral("select group_concat(K.KEYWORD) from (select KEYWORD from IMAGE_KEYWORD IK join"
                                        " KEYWORDS K on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ? order by KEYWORD) K"),
                    {zMd5})
                  .toString(),
              QStringLiteral("sea,sky"));
    auto sessions = [&](const QString &md5) {
        return count(cat, QStringLiteral("select group_concat(L) from (select session_id || '=' || FullName as L from"
                                         " IMAGE_SESSION where MD5 = ? order by session_id)"),
                     {md5})
            .toString();
    };
    EXPECT_EQ(sessions(zMd5), QStringLiteral("%1=%2,%3=%4").arg(a).arg(x).arg(b).arg(z));
    for (const char *table : {"IMAGES", "IMAGE_SESSION", "IMAGE_STOCK", "IMAGE_KEYWORD", "IMAGE_TRACKING2", "AlterPath"})
        EXPECT_EQ(count(cat, QStringLiteral("select count(*) from %1 where MD5 = ?").arg(QLatin1String(table)), {xMd5}).toInt(), 0)
            << table;

    // x changes again: it has a record of its own, with its session; z keeps its own and the
    // agency's identifier.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=again"), x});
    const QString again = FileMD5(x);
    db.ChangeImageMD5(zMd5, again, x);
    EXPECT_EQ(sessions(again), QStringLiteral("%1=%2").arg(a).arg(x));
    EXPECT_EQ(sessions(zMd5), QStringLiteral("%1=%2").arg(b).arg(z));
    EXPECT_EQ(states(zMd5), QStringLiteral("1:6/123/%1/ 2:2///retouch").arg(date));
    // The split copies the states to x's new digest without the agency's image ID, which stays
    // with z alone.
    EXPECT_EQ(states(again), QStringLiteral("1:6//%1/ 2:2///retouch").arg(date));
    EXPECT_EQ(db.GetMD5ByPath(x), again);
    EXPECT_EQ(db.GetMD5ByPath(z), zMd5);
}

TEST(Registration, ToolThatCannotStartLeavesTheImageRegistered) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // With the tool removed, reading metadata fails after the file is already recorded.
    QFile::remove(cat.dir().file(QStringLiteral("tools/exiftool")));
    const QString path = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
    const int a = db.NewSession(QStringLiteral("A"));
    try {
        db.AddFileToSession(a, path);
        FAIL() << "no error";
    } catch (const EKalvoError &e) {
        // The error names the missing tool. The image row and its session link must survive the
        // failure.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("exiftool was not found at "))) << qPrintable(e.message());
    }
    EXPECT_TRUE(db.IsKnownFile(path));
    EXPECT_EQ(db.GetSessionImageCount(a), 1);
}

TEST(Registration, UnreadableFileRaisesNamingIt) {
    TestCatalogue cat;
    QString path = testfiles::makeJpeg(cat.dir().file(QStringLiteral("locked.jpg")));
    // Removing every permission makes the file unreadable for a normal user. If it can still be
    // opened, the path changes to /proc/self/mem, which exists but cannot be read from its start.
    QFile::setPermissions(path, QFileDevice::Permissions());
    // With rights that read any file, take one that exists and cannot be read from its start.
    if (QFile probe(path); probe.open(QIODevice::ReadOnly))
        path = QStringLiteral("/proc/self/mem");
    try {
        cat.stockDB().AddFileToSession(cat.stockDB().NewSession(QStringLiteral("A")), path);
        FAIL() << "no error";
    } catch (const EKalvoError &e) {
        // The error names the file, and no IMAGES row is left behind.
        EXPECT_TRUE(e.message().contains(path));
    }
    EXPECT_EQ(count(cat, QStringLiteral("select count(*) from IMAGES")).toInt(), 0);
}
