// The metadata panel on the real window: what it shows of a file, the title, description and
// copyright edits through the widgets and through both writers, read back with exiftool, the
// catalogue rows they leave, and the focus and command rules around the queued write.
#include "MetadataFixture.h"

#include "MetadataTool.h"
#include "dIPTC.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace {

using TRecords = std::vector<std::shared_ptr<TImageData>>;

class MetadataPanelTest : public MetadataFixture {
protected:
    // Looks up the catalogue value stored under one image digest and tag name. Kind 2 reads the
    // IPTC value and tag tables; any other kind reads the XMP ones, so the tests pass 3 for XMP.
    // Only the two table names go through arg(); the digest and the tag name are bound as
    // parameters.
    QString storedValue(int kind, const QString &md5, const QString &tagName) const {
        const QString table = kind == 2 ? QStringLiteral("IPTC") : QStringLiteral("XMP");
        const QString tags = kind == 2 ? QStringLiteral("IPTCTAG") : QStringLiteral("XMPTAG");
        return m_cat
            .scalar(QStringLiteral("select v.AVALUE from %1 v join %2 t on t.TAG_ID = v.TAG_ID "
                                   "where v.MD5 = ? and t.TAG_NAME = ?")
                        .arg(table, tags),
                    {md5, tagName})
            .toString();
    }
    // Gives a field the focus as a click does, types text in place of its own.
    static void typeInto(QWidget *field, const QString &text) {
        // The focus change is flushed with processEvents before any key is sent, so the field's
        // own focus handling has run. Ctrl+A then selects the existing text, and the typed text
        // replaces it instead of being added to it.
        field->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
};

// ---- What the panel shows -------------------------------------------------------------------

TEST_F(MetadataPanelTest, ShowsXmpBeforeIptcAndCountsTheKeywords) {
    auto w = metadataWindow();
    const struct {
        QStringList args;
        const char *caption, *description, *copyright;
        QStringList keywords;
    } cases[] = {
        {{QStringLiteral("-IPTC:ObjectName=Sunset")}, "Sunset", "", "", {}},
        {{QStringLiteral("-IPTC:ObjectName=Sunset"), QStringLiteral("-XMP:Title=Dawn")}, "Dawn", "", "", {}},
        // Blanks: a description of blanks counts as missing, a title of blanks does not.
        {{QStringLiteral("-IPTC:ObjectName=Sunset"), QStringLiteral("-XMP:Title=  "),
          QStringLiteral("-IPTC:Caption-Abstract=Harbour"), QStringLiteral("-XMP:Description=   ")},
         "  ", "Harbour", "", {}},
        {{QStringLiteral("-IPTC:CopyrightNotice=(c) Ann"), QStringLiteral("-XMP:Rights=(c) Bob")}, "", "", "(c) Bob", {}},
        {{QStringLiteral("-IPTC:CopyrightNotice=(c) Ann")}, "", "", "(c) Ann", {}},
        // Keywords: a tie takes the XMP list, more IPTC keywords the IPTC list.
        {{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords=a,b,c"),
          QStringLiteral("-XMP:Subject=x,y,z")},
         "", "", "", {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}},
        {{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords=a,b,c,d"),
          QStringLiteral("-XMP:Subject=x,y,z")},
         "", "", "", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
    };
    // Every case writes show.jpg with its own arguments. The joined arguments become the failure
    // message, so a failing row names its case.
    for (const auto &c : cases) {
        const QString path = image(QStringLiteral("show.jpg"), c.args);
        // Only IPTC data read from the file is passed in, yet cases such as Dawn over Sunset
        // expect the XMP value to win. The panel must therefore get XMP through the path.
        w->ShowMetadata(path, TfrmMain::ReadIPTC(path));
        const std::string row = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(w->edtCaption->text(), QString::fromUtf8(c.caption)) << row;
        EXPECT_EQ(w->mDescr->toPlainText(), QString::fromUtf8(c.description)) << row;
        EXPECT_EQ(w->cbCopyright->currentText(), QString::fromUtf8(c.copyright)) << row;
        EXPECT_EQ(keywordItems(w.get()), c.keywords) << row;
        EXPECT_EQ(w->lbCount->text(), QString::number(c.keywords.size())) << row;
        // The keyword list starts with nothing ticked, whatever it holds.
        for (int i = 0; i < w->clbKeywords->count(); ++i)
            EXPECT_EQ(w->clbKeywords->item(i)->checkState(), Qt::Unchecked);
    }

    // A missing file, or none, only empties the panel.
    TIPTCData iptc;
    // These values must not appear. This proves a missing path, or an empty one, ignores the data
    // passed with it instead of showing it.
    iptc.ObjectName = QStringLiteral("left over");
    iptc.Keywords = {QStringLiteral("sky")};
    for (const QString &missing : {photo(QStringLiteral("gone.jpg")), QString()}) {
        w->ShowMetadata(missing, iptc);
        EXPECT_TRUE(w->edtCaption->text().isEmpty());
        EXPECT_EQ(w->clbKeywords->count(), 0);
        EXPECT_TRUE(w->lbCount->text().isEmpty());
    }

    // The count's colour: black up to 50, red from 51, maroon for none.
    const struct {
        // The counts sit on both sides of the colour boundary, 50 and 51, plus the empty case.
        int count;
        QColor colour;
    } counts[] = {{0, QColor(128, 0, 0)}, {50, QColor(0, 0, 0)}, {51, QColor(255, 0, 0)}};
    for (const auto &c : counts) {
        // Builds c.count keywords, k0 up to k(count-1). The 51 case therefore ends at k50.
        TStrArray keywords;
        for (int i = 0; i < c.count; ++i)
            keywords << QStringLiteral("k%1").arg(i);
        // ShowKeywordList is called directly, so the colour rule is checked without any file.
        w->ShowKeywordList(keywords);
        EXPECT_EQ(w->lbCount->text(), QString::number(c.count));
        EXPECT_EQ(w->lbCount->palette().color(QPalette::WindowText), c.colour) << c.count;
        EXPECT_TRUE(w->lbCount->font().bold());
    }
}

// In the first case IPTC wins throughout: Sunset over Dawn, and one keyword although XMP holds two
// subjects. The second case has no IPTC, so every label falls back to XMP.
TEST_F(MetadataPanelTest, InfoLabelsTakeIptcAndFallBackToXmp) {
    auto w = metadataWindow();
    // The labels checked below live on the info page, which is made current before the clicks.
    w->pcRight->setCurrentWidget(w->tsInfo);
    const struct {
        QStringList args;
        const char *caption, *description, *count;
    } cases[] = {
        {{QStringLiteral("-IPTC:ObjectName=Sunset"), QStringLiteral("-XMP:Title=Dawn"),
          QStringLiteral("-IPTC:Keywords=sky"), QStringLiteral("-XMP:Subject=a"), QStringLiteral("-XMP:Subject=b")},
         "Sunset", "", "Keywords: 1"},
        {{QStringLiteral("-XMP:Title=Dawn"), QStringLiteral("-XMP:Description=Sea"), QStringLiteral("-XMP:Subject=a"),
          QStringLiteral("-XMP:Subject=b")},
         "Dawn", "Sea", "Keywords: 2"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // n++ gives each case its own file, info0.jpg then info1.jpg, and so its own key in the
        // view.
        const quint64 key = add(w.get(), record(image(QStringLiteral("info%1.jpg").arg(n++), c.args), false));
        click(w->Easy, key);
        EXPECT_EQ(w->lblIPTCCaption->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(w->lblIPTCDescription->text(), QString::fromUtf8(c.description));
        EXPECT_EQ(w->lblKywordsCount->text(), QString::fromUtf8(c.count));
    }
}

TEST_F(MetadataPanelTest, ReadingAFileThatCannotBeOpenedRaises) {
    // A directory is created at x.jpg. Opening it as a file fails, and ReadIPTC raises EFOpenError
    // instead of returning empty data.
    QDir().mkpath(photo(QStringLiteral("x.jpg")));
    EXPECT_THROW(TfrmMain::ReadIPTC(photo(QStringLiteral("x.jpg"))), EFOpenError);
    // A missing file and one without IPTC are simply empty.
    EXPECT_TRUE(TfrmMain::ReadIPTC(photo(QStringLiteral("gone.jpg"))).ObjectName.isEmpty());
    // A JPEG made without arguments carries no IPTC, so the keyword list comes back empty.
    EXPECT_TRUE(TfrmMain::ReadIPTC(image(QStringLiteral("plain.jpg"))).Keywords.isEmpty());
    // Four single tags and two keywords. The second keyword holds a space and must come back as
    // one entry, not two.
    const TIPTCData all = TfrmMain::ReadIPTC(
        image(QStringLiteral("all.jpg"),
              {QStringLiteral("-IPTC:ObjectName=N"), QStringLiteral("-IPTC:Caption-Abstract=C"),
               QStringLiteral("-IPTC:CopyrightNotice=R"), QStringLiteral("-IPTC:Contact=K"),
               QStringLiteral("-IPTC:Keywords=a"), QStringLiteral("-IPTC:Keywords=b c")}));
    EXPECT_EQ(all.ObjectName, QStringLiteral("N"));
    EXPECT_EQ(all.ImageCaption, QStringLiteral("C"));
    EXPECT_EQ(all.Copyright, QStringLiteral("R"));
    EXPECT_EQ(all.Contact, QStringLiteral("K"));
    EXPECT_EQ(all.Keywords, (QStringList{QStringLiteral("a"), QStringLiteral("b c")}));
}

TEST_F(MetadataPanelTest, ARawFileFirstOnImagesDisablesTheFields) {
    auto w = metadataWindow();
    // The RAW record is filled by hand with only its two names. No file is written for it.
    auto raw = std::make_shared<TImageData>();
    raw->FileName = QStringLiteral("photo.NEF");
    raw->FullName = photo(raw->FileName);
    const quint64 rawKey = add(w.get(), raw);
    const quint64 jpegKey = add(w.get(), record(image(QStringLiteral("a.jpg"), {QStringLiteral("-XMP:Title=T")}), false));
    // The four edit widgets are enabled and disabled together, so they are checked as one group.
    QWidget *const fields[] = {w->edtKeywords, w->edtCaption, w->mDescr, w->cbCopyright};

    click(w->Easy, jpegKey);
    EXPECT_EQ(w->edtCaption->text(), QStringLiteral("T"));
    for (QWidget *f : fields)
        EXPECT_TRUE(f->isEnabled()) << f->objectName().toStdString();
    // Text typed into the keyword field before switching must not survive. Selecting the RAW file
    // clears it along with the title.
    w->edtKeywords->setText(QStringLiteral("typed"));
    click(w->Easy, rawKey);
    for (QWidget *f : fields)
        EXPECT_FALSE(f->isEnabled()) << f->objectName().toStdString();
    EXPECT_TRUE(w->edtCaption->text().isEmpty());
    EXPECT_TRUE(w->edtKeywords->text().isEmpty());
    // With the RAW file first of two, still disabled; the JPEG alone enables them again.
    click(w->Easy, jpegKey, Qt::ShiftModifier);
    EXPECT_FALSE(w->edtCaption->isEnabled());
    click(w->Easy, rawKey);
    click(w->Easy, jpegKey);
    EXPECT_TRUE(w->edtCaption->isEnabled());
}

// ---- Edits through the widgets ---------------------------------------------------------------

TEST_F(MetadataPanelTest, ATitleTypedForFiveImagesIsWrittenWhenAClickLeavesTheField) {
    auto w = metadataWindow();
    TRecords records;
    QList<quint64> keys;
    QStringList paths, firstMd5s;
    // Six images, each with its own old title Old0 to Old5. The first five are edited. The sixth
    // is the click target that ends the edit and must stay untouched.
    for (int i = 0; i < 6; ++i) {
        paths << image(QStringLiteral("img%1.jpg").arg(i), {QStringLiteral("-IPTC:ObjectName=Old%1").arg(i)});
        records.push_back(record(paths.last()));
        firstMd5s << records.back()->MD5;
        keys << add(w.get(), records.back());
    }
    // The first image's cached thumbnail follows it to its new digest.
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(firstMd5s[0]), QImage(96, 96, QImage::Format_RGB32)));

    // A click then a shift-click selects items 0 to 4, which is five images.
    click(w->Easy, keys[0]);
    click(w->Easy, keys[4], Qt::ShiftModifier);
    ASSERT_EQ(w->GetSelectedItems().size(), 5);

    // Entering and leaving without typing writes nothing.
    const QByteArray untouched = testfiles::readAll(paths[0]);
    w->edtCaption->setFocus(Qt::MouseFocusReason);
    w->Easy->setFocus(Qt::MouseFocusReason);
    QTest::qWait(1);
    EXPECT_EQ(testfiles::readAll(paths[0]), untouched);
    EXPECT_TRUE(logLines(QStringLiteral("Write title")).isEmpty());

    // Typing, then clicking another image, leaves the field and queues the write. The wait ends
    // once records[4]'s digest differs from its starting value.
    typeInto(w->edtCaption, QStringLiteral("Harbour at dawn"));
    click(w->Easy, keys[5]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return records[4]->MD5 != firstMd5s[4]; }, 30000));

    // The click selected just its item, and the panel shows it.
    ASSERT_EQ(w->GetSelectedItems().size(), 1);
    EXPECT_EQ(w->GetSelectedItems().first().data(TImageViewModel::KeyRole).toULongLong(), keys[5]);
    EXPECT_EQ(w->edtCaption->text(), QStringLiteral("Old5"));

    // For each edited image: both tags hold the title, the record's digest matches the file's, one
    // IMAGES row exists under the new digest, no value rows remain under the old digest, and both
    // stored values match.
    int rows = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tag(paths[i], QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Harbour at dawn"));
        EXPECT_EQ(tag(paths[i], QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("Harbour at dawn"));
        EXPECT_EQ(records[i]->MD5, FileMD5(paths[i]));
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGES where MD5 = ?"), {records[i]->MD5}).toInt(), 1);
        EXPECT_EQ(valueRows(firstMd5s[i]), 0);
        EXPECT_EQ(storedValue(2, records[i]->MD5, QStringLiteral("ObjectName")), QStringLiteral("Harbour at dawn"));
        EXPECT_EQ(storedValue(3, records[i]->MD5, QStringLiteral("Title")), QStringLiteral("Harbour at dawn"));
        rows += valueRows(records[i]->MD5);
    }
    // 10 is five images times two rows, ObjectName and Title. Nothing else may be stored under the
    // new digests.
    EXPECT_EQ(rows, 10);
    // The sixth image keeps its digest and its old title.
    EXPECT_EQ(records[5]->MD5, firstMd5s[5]);
    EXPECT_EQ(tag(paths[5], QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Old5"));
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(records[0]->MD5)));
    EXPECT_FALSE(QFileInfo::exists(MD5CacheFile(firstMd5s[0])));

    // A second edit of the same images finds their rows under the new digests.
    QStringList secondMd5s;
    for (int i = 0; i < 5; ++i)
        secondMd5s << records[i]->MD5;
    click(w->Easy, keys[0]);
    click(w->Easy, keys[4], Qt::ShiftModifier);
    // Editing the description this time makes four rows per image: the two title rows carried
    // over, plus two for the description, one of them Caption-Abstract.
    typeInto(w->mDescr, QStringLiteral("Boats"));
    click(w->Easy, keys[5]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return records[4]->MD5 != secondMd5s[4]; }, 30000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(valueRows(secondMd5s[i]), 0);
        EXPECT_EQ(valueRows(records[i]->MD5), 4);
        EXPECT_EQ(storedValue(2, records[i]->MD5, QStringLiteral("Caption-Abstract")), QStringLiteral("Boats"));
    }
}

TEST_F(MetadataPanelTest, ANoticeChosenFromTheListIsWrittenWhenTheFieldIsLeft) {
    auto w = metadataWindow();
    // Two notices are added to the list. Row 1, chosen below, is (c) Bob.
    w->cbCopyright->addItems({QStringLiteral("(c) Ann"), QStringLiteral("(c) Bob")});
    const QString a = image(QStringLiteral("a.jpg"));
    auto recordA = record(a);
    const quint64 keyA = add(w.get(), recordA);
    const quint64 keyB = add(w.get(), record(image(QStringLiteral("b.jpg"))));
    click(w->Easy, keyA);

    // Clicking the combo's line edit gives the combo the focus the way a user would. The later
    // click on another image then counts as leaving the field.
    QTest::mouseClick(w->cbCopyright->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(w->cbCopyright->hasFocus());
    // The popup is opened and row 1 made current. Return commits it and closes the list, which the
    // wait confirms before the text is checked.
    w->cbCopyright->showPopup();
    QAbstractItemView *list = w->cbCopyright->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000));
    EXPECT_EQ(w->cbCopyright->currentText(), QStringLiteral("(c) Bob"));
    // The offscreen platform leaves the window inactive once the list closes; a desktop keeps it
    // active. Either way the focus comes back to the field without its Enter handler.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(w->cbCopyright->hasFocus());

    // The digest from before the write is kept, so the wait can tell when A has been rewritten.
    const QString before = recordA->MD5;
    click(w->Easy, keyB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordA->MD5 != before; }, 30000));
    EXPECT_EQ(tag(a, QStringLiteral("IPTC"), QStringLiteral("CopyrightNotice")), QStringLiteral("(c) Bob"));
    EXPECT_EQ(tag(a, QStringLiteral("XMP"), QStringLiteral("Rights")), QStringLiteral("(c) Bob"));
    EXPECT_EQ(storedValue(2, recordA->MD5, QStringLiteral("CopyrightNotice")), QStringLiteral("(c) Bob"));
}

TEST_F(MetadataPanelTest, AFieldLeftWhileACommandRunsIsWrittenAfterThatCommand) {
    auto w = metadataWindow();
    const QString a = image(QStringLiteral("a.jpg"));
    auto recordA = record(a);
    const quint64 keyA = add(w.get(), recordA);
    const quint64 keyB = add(w.get(), record(image(QStringLiteral("b.jpg"))));
    click(w->Easy, keyA);
    const QByteArray original = testfiles::readAll(a);

    // This starts true, so if GuardCommand never ran the body, the check after it still fails.
    bool writtenInside = true;
    // Inside the guarded command, typing and clicking away queue the write. Five rounds of
    // ProcessMessages give the queue every chance to run, yet the file must stay unchanged. The
    // title lands only after the command returns.
    ASSERT_TRUE(GuardCommand(w.get(), [&] {
        typeInto(w->edtCaption, QStringLiteral("Later"));
        click(w->Easy, keyB);
        for (int i = 0; i < 5; ++i)
            ProcessMessages();
        writtenInside = testfiles::readAll(a) != original;
    }));
    EXPECT_FALSE(writtenInside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return testfiles::readAll(a) != original; }, 30000));
    EXPECT_EQ(tag(a, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("Later"));
}

// ---- The writers -----------------------------------------------------------------------------

TEST_F(MetadataPanelTest, BothWritersSetEachFieldExactly) {
    auto w = metadataWindow();
    using F = TfrmMain::TMetaField;
    // The old IPTC and XMP values differ, for example OldN and OldT. This makes it visible which
    // tags the built-in writer leaves alone.
    const QStringList old{QStringLiteral("-IPTC:ObjectName=OldN"), QStringLiteral("-XMP:Title=OldT"),
                          QStringLiteral("-IPTC:Caption-Abstract=OldC"), QStringLiteral("-XMP:Description=OldD"),
                          QStringLiteral("-IPTC:CopyrightNotice=OldR"), QStringLiteral("-XMP:Rights=OldX")};
    // The values include one starting with a dash, one with an accent, an empty one, and a
    // two-line one with quotes. Each is checked for both writers.
    const struct {
        F field;
        bool builtIn;
        QString value;
        const char *iptc;  // the value IPTC then holds
        const char *xmp;   // the value XMP then holds (the old one for the built-in writer)
    } cases[] = {
        {F::Title, false, QStringLiteral("Sunrise"), "Sunrise", "Sunrise"},
        {F::Title, true, QStringLiteral("Sunrise"), "Sunrise", "OldT"},
        {F::Title, false, QStringLiteral("-x"), "-x", "-x"},
        {F::Title, true, QStringLiteral("-x"), "-x", "OldT"},
        {F::Title, false, QStringLiteral("Café"), "Café", "Café"},
        {F::Title, true, QStringLiteral("Café"), "Café", "OldT"},
        // An empty title: the tool removes both tags, the built-in writer leaves the object name.
        {F::Title, false, QString(), "", ""},
        {F::Title, true, QString(), "OldN", "OldT"},
        {F::Description, false, QStringLiteral("Line one\nsaid \"hi\""), "Line one\nsaid \"hi\"", "Line one\nsaid \"hi\""},
        {F::Description, true, QStringLiteral("Line one\nsaid \"hi\""), "Line one\nsaid \"hi\"", "OldD"},
        {F::Copyright, false, QStringLiteral("© Ann"), "© Ann", "© Ann"},
        {F::Copyright, true, QStringLiteral("© Ann"), "© Ann", "OldX"},
    };
    const std::pair<const char *, const char *> names[] = {
        {"ObjectName", "Title"}, {"Caption-Abstract", "Description"}, {"CopyrightNotice", "Rights"}};
    int n = 0;
    for (const auto &c : cases) {
        // true selects the built-in writer and false the tool. It is set again on every pass.
        AlternativeMeta = c.builtIn;
        // Each case gets a fresh file, w0.jpg to w11.jpg, holding all the old values.
        const QString path = image(QStringLiteral("w%1.jpg").arg(n++), old);
        auto item = record(path);
        w->WriteMetadataField(c.field, c.value, {item});
        const auto [iptcName, xmpName] = names[int(c.field)];
        const std::string row = (c.builtIn ? "built-in " : "tool ") + c.value.toStdString();
        EXPECT_EQ(tag(path, QStringLiteral("IPTC"), QString::fromLatin1(iptcName)), QString::fromUtf8(c.iptc)) << row;
        EXPECT_EQ(tag(path, QStringLiteral("XMP"), QString::fromLatin1(xmpName)), QString::fromUtf8(c.xmp)) << row;
        // The catalogue records the value as given, the empty one too.
        EXPECT_EQ(item->MD5, FileMD5(path)) << row;
        EXPECT_EQ(storedValue(2, item->MD5, QString::fromLatin1(iptcName)), c.value) << row;
        EXPECT_EQ(storedValue(3, item->MD5, QString::fromLatin1(xmpName)), c.value) << row;
        // Exactly two rows per write, one IPTC and one XMP, even for the empty title.
        EXPECT_EQ(valueRows(item->MD5), 2) << row;
    }
}

namespace {
// A JPEG head's APP13 section built byte by byte: "Photoshop 3.0", then 8BIM resources.
QByteArray be(qint64 v, int bytes) {
    // Writes the low `bytes` bytes of v, most significant first, and drops any higher bytes. For
    // example, be(300, 2) gives 0x01 0x2C.
    QByteArray r;
    for (int i = bytes - 1; i >= 0; --i)
        r.append(char((v >> (8 * i)) & 0xFF));
    return r;
}
// A dataset is two fixed bytes, then the number as one byte, then a two-byte size, then the value.
// char(number) keeps only the low byte of the number.
QByteArray iimDataset(int number, const QByteArray &value) { return QByteArray("\x1C\x02", 2) + char(number) + be(value.size(), 2) + value; }
QByteArray iptcResource(const QByteArray &data) {
    // A resource is a fixed eight-byte header, a four-byte size of the unpadded data, then the
    // data. One zero byte follows when the size is odd, so 13 bytes of data take 14.
    return QByteArray("8BIM\x04\x04\0\0", 8) + be(data.size(), 4) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}
QByteArray app13(const QByteArray &resources) {
    // The signature with its terminating zero is 14 bytes. The length field counts its own two
    // bytes, so a 100-byte payload is stored with length 102.
    const QByteArray payload = QByteArray("Photoshop 3.0\0", 14) + resources;
    return QByteArray("\xFF\xED", 2) + be(payload.size() + 2, 2) + payload;
}
} // namespace

TEST_F(MetadataPanelTest, ATitleWrittenIntoTwoIptcRecordsChangesEachAsTheToolDoesAndNothingElse) {
    auto w = metadataWindow();
    // Another program left two IPTC record sets, in two APP13 sections; the second holds a title.
    const QByteArray version = iimDataset(0, QByteArray("\0\x04", 2));
    const QByteArray first = version + iimDataset(110, "Credit One") + iimDataset(25, "alpha") + iimDataset(25, "beta");
    const QByteArray second = version + iimDataset(110, "Credit Two") + iimDataset(5, "Old title");
    // Both APP13 sections are inserted right after the file's first two bytes, ahead of everything
    // else the file already holds.
    const auto make = [&](const QString &name) {
        const QString path = image(name);
        const QByteArray bytes = testfiles::readAll(path);
        testfiles::writeAll(path, bytes.first(2) + app13(iptcResource(first)) + app13(iptcResource(second)) + bytes.sliced(2));
        return path;
    };
    // Two identical files, one for each writer, so both results can be compared with the same
    // expected text.
    const QString tool = make(QStringLiteral("tool.jpg")), builtIn = make(QStringLiteral("builtin.jpg"));
    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("New title"), {record(tool)});
    // Switched on only for the built-in write, then switched back for the rest of the test.
    AlternativeMeta = true;
    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("New title"), {record(builtIn)});
    AlternativeMeta = false;

    // -a keeps duplicate tags, -G1 names each record set's group separately (IPTC and IPTC2), and
    // -s prints the short tag names.
    const auto records = [](const QString &path) {
        return testfiles::exiftool({QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("-IPTC:all"), path});
    };
    // Both sets keep their other datasets and both end with the new title. The first set gains a
    // title it never had.
    const QString expected = QStringLiteral("[IPTC]          ApplicationRecordVersion        : 4\n"
                                            "[IPTC]          Credit                          : Credit One\n"
                                            "[IPTC]          Keywords                        : alpha, beta\n"
                                            "[IPTC]          ObjectName                      : New title\n"
                                            "[IPTC2]         ApplicationRecordVersion        : 4\n"
                                            "[IPTC2]         Credit                          : Credit Two\n"
                                            "[IPTC2]         ObjectName                      : New title\n");
    EXPECT_EQ(records(tool), expected);
    EXPECT_EQ(records(builtIn), expected);
    // The records' own bytes, but for the title: the first keeps its datasets and gains the
    // title after them; the second has its title replaced where it stood.
    const QByteArray written = testfiles::readAll(builtIn);
    // These byte checks apply only to the built-in writer's file.
    EXPECT_TRUE(written.contains(first + iimDataset(5, "New title")));
    EXPECT_TRUE(written.contains(version + iimDataset(110, "Credit Two") + iimDataset(5, "New title")));
}

TEST_F(MetadataPanelTest, TheBuiltInWriterLogsItsStepsAndRefusesWhatItCannotWrite) {
    auto w = metadataWindow();
    // No APP13: one is made.
    const QString plain = image(QStringLiteral("plain.jpg"), {QStringLiteral("-XMP:Title=Keep")});
    // The log is cleared, so exactly the six step lines of this write remain.
    m_log.Lines.clear();
    TfrmMain::WriteIPTCTag(plain, QStringLiteral("ObjectName"), QStringLiteral("New"));
    EXPECT_EQ(m_log.Lines.size(), 6);
    const QStringList steps{QStringLiteral("Explore IPTC"), QStringLiteral("Create IPTC object"), QStringLiteral("Parse IPTC"),
                            QStringLiteral("Write to file"), QStringLiteral("Success"), QStringLiteral("Done")};
    // The loop stops at the shorter list, so a short log fails only the size check above instead
    // of reading past its end.
    for (int i = 0; i < steps.size() && i < m_log.Lines.size(); ++i)
        EXPECT_EQ(m_log.Lines[i], steps[i]);
    EXPECT_EQ(tag(plain, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("New"));
    EXPECT_EQ(tag(plain, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("Keep"));
    // A file that did not grow.
    m_log.Lines.clear();
    // "Old" is the same length as "New", so the file does not grow. One line holding ";(" is
    // expected, and no "Create IPTC object" step, since APP13 now exists.
    TfrmMain::WriteIPTCTag(plain, QStringLiteral("ObjectName"), QStringLiteral("Old"));
    EXPECT_EQ(logLines(QStringLiteral(";(")).size(), 1);
    EXPECT_TRUE(logLines(QStringLiteral("Create IPTC object")).isEmpty());

    // A character Windows-1252 cannot hold turns the block into UTF-8, as the tool's writes do.
    TfrmMain::WriteIPTCTag(plain, QStringLiteral("ObjectName"), QStringLiteral("Łódź"));
    EXPECT_EQ(tag(plain, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Łódź"));
    EXPECT_EQ(tag(plain, QStringLiteral("IPTC"), QStringLiteral("CodedCharacterSet")), QStringLiteral("UTF8"));
    // A read-only file: an error, the file unchanged.
    const QByteArray before = testfiles::readAll(plain);
    // The file is made read-only. The write must raise EInOutError, log one line naming the path,
    // and leave the bytes as they were. The permissions are restored afterwards for the tool's
    // write below.
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::ReadGroup);
    m_log.Lines.clear();
    EXPECT_THROW(TfrmMain::WriteIPTCTag(plain, QStringLiteral("ObjectName"), QStringLiteral("X")), EInOutError);
    EXPECT_EQ(logLines(QStringLiteral("File ") + plain + QStringLiteral(" is read only")).size(), 1);
    EXPECT_EQ(testfiles::readAll(plain), before);
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);

    // Through the tool the IPTC block turns UTF-8 and holds the same text whole.
    auto item = record(plain);
    // After the built-in writer's UTF-8 write, the tool must keep the same text in IPTC and also
    // set the XMP title, with no encoding error in the log.
    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("Łódź"), {item});
    EXPECT_EQ(tag(plain, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Łódź"));
    EXPECT_EQ(tag(plain, QStringLiteral("IPTC"), QStringLiteral("CodedCharacterSet")), QStringLiteral("UTF8"));
    EXPECT_EQ(tag(plain, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("Łódź"));
    EXPECT_TRUE(logLines(QStringLiteral("could not be encoded")).isEmpty());
}

// ---- Mended faults ---------------------------------------------------------------------------

TEST_F(MetadataPanelTest, AFileTheToolRefusesGetsNoCatalogueRowsAndTheEditGoesOn) {
    auto w = metadataWindow();
    const QString good = image(QStringLiteral("good.jpg")), later = image(QStringLiteral("later.jpg"));
    const QString bad = photo(QStringLiteral("bad.jpg"));
    // bad.jpg holds plain text, so the tool refuses to write it.
    testfiles::writeAll(bad, "just text\n");
    const TRecords items{record(good), record(bad), record(later)};
    // The digests from before the write are kept, to show which records changed.
    const QString badMd5 = items[1]->MD5, laterMd5 = items[2]->MD5;
    m_log.Lines.clear();
    EXPECT_TRUE(GuardCommand(w->edtCaption, [&] {
        w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("T"), items);
    }));
    // Exactly one error naming the refused file, and a summary counting 2 of 3. The refused file
    // keeps its digest and gets no rows.
    const QStringList errors = logLines(QStringLiteral("The metadata tool could not write"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(bad));
    EXPECT_EQ(logLines(QStringLiteral("files written")),
              QStringList{QStringLiteral("2 of 3 files written, 1 not written")});
    EXPECT_EQ(valueRows(badMd5), 0);
    EXPECT_EQ(items[1]->MD5, badMd5);
    // later.jpg comes after the refused file and is still written with a new digest and two rows,
    // so the edit carried on.
    EXPECT_EQ(tag(good, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("T"));
    EXPECT_EQ(tag(later, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("T"));
    EXPECT_NE(items[2]->MD5, laterMd5);
    EXPECT_EQ(valueRows(items[2]->MD5), 2);
    // After the command the status panel is hidden and the progress bar is back at 0.
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_EQ(w->ProgressBar->value(), 0);
}

TEST_F(MetadataPanelTest, FolderItemsWithoutADigestAreFoundByPathOrLeftOutOfTheCatalogue) {
    auto w = metadataWindow();
    const QString unknown = image(QStringLiteral("unknown.jpg"));
    const QString known = image(QStringLiteral("known.jpg"));
    auto unknownItem = record(unknown, false);
    auto knownItem = record(known, true, false);
    // The known file's digest is read from disk before the write, so the rows under it can be
    // checked afterwards.
    const QString knownMd5 = FileMD5(known);
    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("T"), {unknownItem, knownItem});

    // No rows may be stored under an empty digest for either item.
    EXPECT_EQ(valueRows(QString()), 0);
    // The unknown item gets its new digest filled in. It gets no value rows and no IMAGES row.
    EXPECT_EQ(unknownItem->MD5, FileMD5(unknown));
    EXPECT_EQ(valueRows(unknownItem->MD5), 0);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGES where MD5 = ?"), {unknownItem->MD5}).toInt(), 0);
    // The known item is found by its path. Its IMAGES row now carries the new digest with the same
    // FullName, and its two rows moved off the old digest.
    EXPECT_EQ(knownItem->MD5, FileMD5(known));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select FullName from IMAGES where MD5 = ?"), {knownItem->MD5}).toString(), known);
    EXPECT_EQ(valueRows(knownItem->MD5), 2);
    EXPECT_EQ(valueRows(knownMd5), 0);

    // Once more: the uncatalogued file's new digest still gets no rows.
    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("U"), {unknownItem});
    EXPECT_EQ(valueRows(unknownItem->MD5), 0);
}

// Editing one of two files with the same content gives the edited one a record of its own: the
// other keeps its state, values and thumbnail, and the new title goes to the edited file only.
TEST_F(MetadataPanelTest, EditingOneOfTwoIdenticalFilesLeavesTheOtherItsRecord) {
    auto w = metadataWindow();
    const QString a = image(QStringLiteral("a.jpg"));
    const QString b = photo(QStringLiteral("b.jpg"));
    // The copy has the same bytes, so both records start with the same digest.
    ASSERT_TRUE(QFile::copy(a, b));
    const auto aItem = record(a), bItem = record(b);
    const QString shared = aItem->MD5;
    ASSERT_EQ(bItem->MD5, shared);
    // Sets a state that is read back below as STATE_ID 6 under both digests.
    StockDBPro->UpdateImageState(1, shared, 6);
    // The thumbnail under the shared digest must survive, since file a still uses that digest.
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(shared), QImage(96, 96, QImage::Format_RGB32)));

    w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("Only b"), {bItem});

    // b gets its own digest, its file size, and a sidecar holding the new digest. a keeps the
    // shared digest, and both keep state 6.
    const QString edited = FileMD5(b);
    ASSERT_NE(edited, shared);
    EXPECT_EQ(bItem->MD5, edited);
    EXPECT_EQ(bItem->FileSize, QFileInfo(b).size());
    EXPECT_EQ(ReadMD5Sidecar(MD5SidecarFile(b, QFileInfo(b).size())), edited);
    EXPECT_EQ(StockDBPro->GetMD5ByPath(a), shared);
    EXPECT_EQ(StockDBPro->GetMD5ByPath(b), edited);
    for (const QString &md5 : {shared, edited})
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ?"), {md5}).toInt(), 6);
    // The old title rows are gone from the shared digest. The new title is stored only under b's
    // digest.
    EXPECT_EQ(valueRows(shared), 0);
    EXPECT_EQ(storedValue(3, edited, QStringLiteral("Title")), QStringLiteral("Only b"));
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(shared)));
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(edited)));
}

TEST_F(MetadataPanelTest, CancelStopsAnEditAfterTheCurrentImage) {
    auto w = metadataWindow();
    TRecords items;
    QStringList md5s;
    for (int i = 0; i < 5; ++i) {
        items.push_back(record(image(QStringLiteral("c%1.jpg").arg(i))));
        md5s << items.back()->MD5;
    }
    // With a zero delay, the Cancel click runs the next time events are processed inside the
    // write. The first image is written and the other four are not.
    QTimer::singleShot(0, w->btnCancel, &QPushButton::click);
    ASSERT_TRUE(GuardCommand(w->edtCaption, [&] {
        w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("T"), items);
    }));
    EXPECT_NE(items[0]->MD5, md5s[0]);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(items[size_t(i)]->MD5, md5s[i]);
    // The cancel flag is cleared after the command, and the status panel is hidden again.
    EXPECT_FALSE(CancelRequested);
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(MetadataPanelTest, EachCopyButtonCopiesItsOwnField) {
    auto w = metadataWindow();
    w->edtCaption->setText(QStringLiteral("The title"));
    w->mDescr->setPlainText(QStringLiteral("The description\nover two lines"));
    // Each button copies its own field's text whole, including the line break, without leaving a
    // selection in the field.
    QTest::mouseClick(w->sbCopyDescription, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The description\nover two lines"));
    EXPECT_FALSE(w->mDescr->textCursor().hasSelection());
    QTest::mouseClick(w->sbCopyCaption, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The title"));
    EXPECT_FALSE(w->edtCaption->hasSelectedText());
    // The description button's tooltip names its field.
    EXPECT_EQ(w->sbCopyDescription->toolTip(), QStringLiteral("Copy Description"));
}

} // namespace
