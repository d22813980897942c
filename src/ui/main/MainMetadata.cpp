// The metadata panel: the window's IPTC and XMP readers, the panel's display and enabling, the
// built-in one-dataset IPTC writer, the title, description and copyright edits, the copy buttons
// and the thumbnail cache that follows a re-keyed image.
#include "Main.h"

#include "BatchMetadata.h"
#include "CatalogueFiles.h"
#include "CommandGuard.h"
#include "Exceptions.h"
#include "FileWrite.h"
#include "KeywordReaders.h"
#include "FileKeywords.h"
#include "ImageFileFrame.h"
#include "MetadataTool.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uXMP.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>

#include <exception>
#include <functional>

namespace {

// Where each field's value goes: the built-in writer's dataset, the tool's two tags, and the two
// catalogue values (kind 2 IPTC, kind 3 XMP).
struct TFieldDef {
    const char *logLine;
    const char *dataset;
    const char *toolIptc;
    const char *toolXmp;
    const char *storedIptc;
    const char *storedXmp;
};

const TFieldDef &fieldDef(TfrmMain::TMetaField field) {
    static const TFieldDef defs[] = {
        {"Write title", "ObjectName", "-IPTC:ObjectName=", "-XMP:Title=", "ObjectName", "Title"},
        {"Write description", "ImageCaption", "-IPTC:Caption-Abstract=", "-XMP:Description=", "Caption-Abstract",
         "Description"},
        {"Write copyright", "Copyright", "-IPTC:CopyrightNotice=", "-XMP:Rights=", "CopyrightNotice", "Rights"},
    };
    return defs[int(field)];
}

// A re-keyed image keeps its cached thumbnail: the picture did not change, only its metadata. The
// old entry stays where the old identity is still an image (another file holds it).
void followMD5Thumbnail(const QString &oldMd5, const QString &newMd5, bool keepOld) {
    const QString from = MD5CacheFile(oldMd5), to = MD5CacheFile(newMd5);
    if (from.isEmpty() || to.isEmpty() || !QFileInfo::exists(from) || QFileInfo::exists(to))
        return;
    if (!(keepOld ? QFile::copy(from, to) : QFile::rename(from, to)))
        AppLog->Add(QStringLiteral("Cannot move the cached thumbnail ") + from + QStringLiteral(" to ") + to);
}

// The three fields' focus: a focus-in runs the field's Enter handler, a focus-out its Exit
// handler. A list or menu popping up and the window losing its activation move the focus only
// for a moment: storing the text then would take a notice chosen from the list as already
// entered. A field that code disables (a RAW file selected) loses its focus too; that is no edit.
class TMetadataFocusFilter : public QObject {
public:
    struct TField {
        QWidget *widget;
        std::function<void()> enter, exit;
    };
    TMetadataFocusFilter(QObject *parent, std::vector<TField> fields) : QObject(parent), m_fields(std::move(fields)) {
        for (const TField &f : m_fields)
            f.widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool in = event->type() == QEvent::FocusIn;
        if (!in && event->type() != QEvent::FocusOut)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            return false;
        for (const TField &f : m_fields) {
            if (f.widget != watched)
                continue;
            if (in)
                GuardEvent(watched, f.enter);
            else if (f.widget->isEnabled())
                GuardEvent(watched, f.exit);
            break;
        }
        return false;
    }

private:
    std::vector<TField> m_fields;
};

} // namespace

QString TfrmMain::CatalogueMD5(const TImageData &item) {
    // A folder listing leaves a file's MD5 empty on its first visit; an uncatalogued file keeps
    // one the catalogue does not know.
    if (!item.MD5.isEmpty() && StockDBPro->ImageExists(item.MD5))
        return item.MD5;
    return StockDBPro->GetMD5ByPath(item.FullName);
}

void TfrmMain::ReKeyImage(TImageData &item, const QString &catalogueMd5, const QString &writtenMd5,
                          const TFileState &writtenFile) {
    // The digest the write's check took vouches only for the content it checked, under the name
    // in the state the rename left: anything else (another program wrote the file since) is read
    // again. The sidecar then names what the file holds.
    const QString newMd5 = WrittenFileMD5(item.FullName, writtenMd5, writtenFile);
    item.FileSize = GetFileSize(item.FullName);
    // The record of the path as the catalogue has it now: a listing made while the file was being
    // written may have re-keyed it already.
    QString recorded;
    if (!catalogueMd5.isEmpty()) {
        recorded = StockDBPro->GetMD5ByPath(item.FullName);
        if (recorded.isEmpty())
            recorded = catalogueMd5;
    }
    // A catalogue that could not follow keeps the item at its record: that is not current.
    ReKeyFile(*StockDBPro, item.FullName, recorded, newMd5);
    if (!recorded.isEmpty() && recorded != newMd5)
        followMD5Thumbnail(recorded, newMd5, StockDBPro->ImageExists(recorded));
    item.MD5 = newMd5;
}

void TfrmMain::FileRewritten(TImageData &item, const QString &catalogueMd5, const QString &writtenMd5,
                             const TFileState &writtenFile) {
    const auto follow = qScopeGuard([&] { FollowFileInViews(item); });
    ReKeyImage(item, catalogueMd5, writtenMd5, writtenFile);
}

void TfrmMain::FollowFileInViews(const TImageData &item) {
    // A listing made while the file was being written (its events run during the writes) shows it
    // under the digest it had then: those items take what the file holds now. Each gets a record
    // of its own, as a record may be read elsewhere.
    for (TImageViewModel *model : {EasyModel, EasyPreviewModel}) {
        if (!model)
            continue;
        std::vector<std::pair<quint64, std::shared_ptr<TImageData>>> stale;
        for (int g = 0; g < model->GroupCount(); ++g)
            for (const TViewItem &listed : model->Group(g).Items)
                if (listed.Data && listed.Data.get() != &item && listed.Data->FullName == item.FullName &&
                    listed.Data->MD5 != item.MD5)
                    stale.emplace_back(listed.Key, listed.Data);
        for (auto &[key, data] : stale) {
            auto followed = std::make_shared<TImageData>(*data);
            followed->MD5 = item.MD5;
            followed->FileSize = item.FileSize;
            followed->StockStates = item.StockStates;
            model->SetItemData(key, std::move(followed));
        }
    }
}

void TfrmMain::WireMetadataPanel() {
    new TMetadataFocusFilter(this, {{edtCaption, [this] { edtCaptionEnter(); }, [this] { edtCaptionExit(); }},
                                    {mDescr, [this] { mDescrEnter(); }, [this] { mDescrExit(); }},
                                    {cbCopyright, [this] { cbCopyrightEnter(); }, [this] { cbCopyrightExit(); }}});
    sbCopyCaption->setToolTip(QStringLiteral("Copy"));
    sbCopyDescription->setToolTip(QStringLiteral("Copy Description"));
    for (QToolButton *button : {sbCopyCaption, sbCopyDescription})
        connect(button, &QToolButton::clicked, this,
                [this, button] { RunCommand(button, [this, button] { sbCopyCaptionClick(button); }); });
    // A file the catalogue has just read needs no second reading for its identity.
    if (StockDBPro)
        StockDBPro->SetDigestReadHook([](const QString &fullName, const QString &md5, const TFileState &before) {
            WriteMD5Sidecar(fullName, md5, before);
        });
    WireKeywordCommands();
}

TIPTCData TfrmMain::ReadIPTC(const QString &fileName) {
    TIPTCData record;
    if (!ProbeReadableFile(fileName))
        return record;
    TimgData reader(255);
    if (!reader.ReadMetadata(fileName) || !reader.IptcPresent())
        return record;
    TIPTCdata *iptc = reader.Iptc();
    if (!iptc)
        return record;
    iptc->ParseSegment();
    const std::pair<QByteArray, QString *> fields[] = {
        {"ImageCaption", &record.ImageCaption},
        {"ObjectName", &record.ObjectName},
        {"Copyright", &record.Copyright},
        {"Contact", &record.Contact},
    };
    record.Keywords = iptc->ListItems("Keywords");
    for (const auto &[name, field] : fields)
        if (iptc->FindTag(name) >= 0)
            *field = iptc->GetTagValue(name);
    return record;
}

TXMPData TfrmMain::ReadXMP(const QString &fileName) {
    TXMPData record;
    TXMPManager own;
    TXMPManager &manager = XMPManager ? *XMPManager : own;
    manager.LoadFromFile(fileName);
    if (!manager.Loaded())
        return record;
    record.Description = manager.GetProperty(QStringLiteral("description"));
    record.Title = manager.GetProperty(QStringLiteral("title"));
    record.Rights = manager.GetProperty(QStringLiteral("rights"));
    record.Subject = manager.Keywords();
    return record;
}

void TfrmMain::ShowMetadata(const QString &fileName, const TIPTCData &iptc) {
    // Filled by code, not typed: nothing here is an edit.
    const QSignalBlocker b1(edtCaption), b2(mDescr), b3(cbCopyright), b4(clbKeywords);
    edtCaption->clear();
    mDescr->clear();
    cbCopyright->setCurrentIndex(-1);
    cbCopyright->clearEditText();
    clbKeywords->clear();
    Panel3->hide();
    lbCount->clear();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    const TXMPData xmp = ReadXMP(fileName);
    edtCaption->setText(!xmp.Title.isEmpty() ? xmp.Title : iptc.ObjectName);
    mDescr->setPlainText(!xmp.Description.trimmed().isEmpty() ? xmp.Description : iptc.ImageCaption);
    cbCopyright->setEditText(!xmp.Rights.isEmpty() ? xmp.Rights : iptc.Copyright);
    ShowKeywordList(xmp.Subject.size() < iptc.Keywords.size() ? iptc.Keywords : xmp.Subject);
    if (m_keywordsSorted)
        SortKeywordList();
}

void TfrmMain::ShowKeywordList(const TStrArray &keywords) {
    const QSignalBlocker block(clbKeywords);
    clbKeywords->clear();
    for (const QString &keyword : keywords) {
        auto item = new QListWidgetItem(keyword, clbKeywords);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    const int count = clbKeywords->count();
    lbCount->setText(QString::number(count));
    // More than 50 keywords is more than agencies take; none at all is worth a look too.
    QPalette palette = lbCount->palette();
    palette.setColor(QPalette::WindowText, count == 0 ? QColor(128, 0, 0) : count > 50 ? QColor(255, 0, 0) : QColor(0, 0, 0));
    lbCount->setPalette(palette);
    QFont font = lbCount->font();
    font.setBold(true);
    lbCount->setFont(font);
}

void TfrmMain::RefreshMetadataPanel() {
    if (pcRight->currentWidget() != tsMetadata)
        return;
    Panel3->hide();
    // The first selected image: Select All selects the group's heading row too.
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    if (items.empty())
        return;
    const std::shared_ptr<TImageData> &data = items.front();
    if (!QFileInfo::exists(data->FullName))
        return;
    ShowMetadata(data->FullName, ReadIPTC(data->FullName));
}

void TfrmMain::UpdateMetadataControls() {
    if (pc->currentWidget() != tsFiles || pcRight->currentWidget() != tsMetadata)
        return;
    QWidget *const fields[] = {edtKeywords, edtCaption, mDescr, cbCopyright};
    for (QWidget *field : fields)
        field->setEnabled(true);
    const QModelIndexList selected = GetSelectedItems();
    const std::shared_ptr<TImageData> first = selected.isEmpty() ? nullptr : ItemData(selected.first());
    if (!selected.isEmpty() && !(first && IsRAWFile(first->FileName)))
        return;
    const QSignalBlocker b1(edtKeywords), b2(clbKeywords), b3(edtCaption), b4(mDescr), b5(cbCopyright);
    edtKeywords->clear();
    clbKeywords->clear();
    edtCaption->clear();
    mDescr->clear();
    cbCopyright->setCurrentIndex(-1);
    cbCopyright->clearEditText();
    for (QWidget *field : fields)
        field->setEnabled(false);
    lblCounter->clear();
    Panel3->hide();
}

namespace {
// The built-in writer's steps around one change of the block, each logged; what the change cut
// to fit the block goes into Shortened (the XMP packet is not written here).
void writeIPTCBlock(const QString &fileName, const std::function<void(TIPTCdata &)> &change,
                    const TWriteLog &log, QStringList *Shortened) {
    const TWriteLog add = log ? log : TWriteLog([](const QString &line) { AppLog->Add(line); });
    // Linux has no system attribute.
    if (IsReadOnlyFile(fileName))
        add(QStringLiteral("File ") + fileName + QStringLiteral(" is read only"));
    TimgData reader(255);
    reader.ReadMetadata(fileName);
    add(QStringLiteral("Explore IPTC"));
    if (!reader.IptcPresent()) {
        add(QStringLiteral("Create IPTC object"));
        reader.NewIPTC();
    }
    TIPTCdata *iptc = reader.Iptc();
    iptc->ParseSegment();
    add(QStringLiteral("Parse IPTC"));
    change(*iptc);
    add(QStringLiteral("Write to file"));
    const qint64 before = QFileInfo(fileName).size();
    iptc->WriteToJpeg(fileName);
    add(QFileInfo(fileName).size() > before ? QStringLiteral("Success") : QStringLiteral(";("));
    add(QStringLiteral("Done"));
    if (Shortened)
        *Shortened = IptcCutNotes(iptc->Cuts(), fileName, false);
}
} // namespace

namespace {
// The metadata tool's name of a dataset the window writes.
QString toolIptcTag(const QString &fileName, const QString &tagName) {
    if (const QString tool = IptcToolTagName(tagName); !tool.isEmpty())
        return QStringLiteral("IPTC:") + tool;
    throw EIPTCError(QStringLiteral("The IPTC %1 of %2 can be written into JPEG files only").arg(tagName, fileName));
}

// The same change of a file the built-in writer does not write, through the tool.
bool writeIPTCThroughTool(const QString &fileName, const QStringList &assignments, const TWriteLog &log,
                          QStringList *Shortened) {
    if (assignments.isEmpty())
        return false;
    const TWriteLog add = log ? log : TWriteLog([](const QString &line) { AppLog->Add(line); });
    add(QStringLiteral("Not a JPEG: written through the metadata tool"));
    return RunMetadataToolWrite(fileName, assignments + QStringList{fileName}, Shortened);
}
} // namespace

bool TfrmMain::WriteIPTCTag(const QString &fileName, const QString &tagName, const QString &value,
                            const TWriteLog &log, QStringList *Shortened) {
    if (ImageKindOfFile(fileName) != TImageKind::Jpeg) {
        const QString tag = toolIptcTag(fileName, tagName);
        if (tag == QLatin1String("IPTC:Keywords"))
            return WriteIPTCTag(fileName, tagName, WordsToArray(NormalizeKeywordText(value)), log, Shortened);
        // An empty value changes nothing, as in the built-in writer.
        return writeIPTCThroughTool(fileName, value.isEmpty() ? QStringList() : QStringList{QLatin1Char('-') + tag + QLatin1Char('=') + value}, log,
                                    Shortened);
    }
    writeIPTCBlock(
        fileName, [&](TIPTCdata &iptc) { iptc.SetTagByName(tagName.toLatin1(), value); }, log, Shortened);
    return true;
}

bool TfrmMain::WriteIPTCTag(const QString &fileName, const QString &tagName, const QStringList &items,
                            const TWriteLog &log, QStringList *Shortened) {
    if (ImageKindOfFile(fileName) != TImageKind::Jpeg)
        return writeIPTCThroughTool(fileName,
                                    ItemAssignments(toolIptcTag(fileName, tagName), QStringLiteral("+="),
                                                    MissingWords(items, ReadKeywordBlocks(fileName).Iptc)),
                                    log, Shortened);
    writeIPTCBlock(
        fileName, [&](TIPTCdata &iptc) { iptc.AddListItems(tagName.toLatin1(), items); }, log, Shortened);
    return true;
}

// ---- Field edits

void TfrmMain::edtCaptionEnter() {
    TitleMeta.Kind = 1;
    TitleMeta.Text = edtCaption->text();
}

void TfrmMain::mDescrEnter() {
    DescriptionMeta.Kind = 2;
    DescriptionMeta.Text = mDescr->toPlainText();
}

void TfrmMain::cbCopyrightEnter() { CopyrightMeta.Text = cbCopyright->currentText(); }

void TfrmMain::edtCaptionExit() {
    if (edtCaption->text() != TitleMeta.Text)
        QueueMetadataWrite(TMetaField::Title, edtCaption->text());
}

void TfrmMain::mDescrExit() {
    if (mDescr->toPlainText() != DescriptionMeta.Text)
        QueueMetadataWrite(TMetaField::Description, mDescr->toPlainText());
}

void TfrmMain::cbCopyrightExit() {
    if (cbCopyright->currentText() != CopyrightMeta.Text)
        QueueMetadataWrite(TMetaField::Copyright, cbCopyright->currentText());
}

void TfrmMain::QueueMetadataWrite(TMetaField field, const QString &value) {
    // The focus leaves inside the delivery of the click that moved it (often one that changes the
    // selection): the value and the images selected now are taken at once, the write itself runs
    // after that click as a command of its own, and after a command that runs at this moment.
    std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    if (items.empty())
        return;
    QObject *sender = field == TMetaField::Title ? static_cast<QObject *>(edtCaption)
                      : field == TMetaField::Description ? static_cast<QObject *>(mDescr)
                                                         : static_cast<QObject *>(cbCopyright);
    CallWhenIdle(this, [this, field, value, items = std::move(items), sender] {
        RunCommand(sender, [&] { WriteMetadataField(field, value, items); });
    });
}

void TfrmMain::WriteMetadataField(TMetaField field, const QString &value,
                                  const std::vector<std::shared_ptr<TImageData>> &items) {
    const TFieldDef &def = fieldDef(field);
    AppLog->Add(QString::fromLatin1(def.logLine));
    const bool builtIn = AlternativeMeta;
    TWriteCommand write;
    if (builtIn) {
        write.Parallel = true;
        write.Plan = [&def, &value](TImageData &item, size_t) -> TFileJob {
            return [file = item.FullName, dataset = QString::fromLatin1(def.dataset), value](const TWriteLog &log) {
                TFileWrite write;
                write.Outcome = WriteIPTCTag(file, dataset, value, log, &write.Notes) ? TFileWrite::Written
                                                                                      : TFileWrite::Unchanged;
                return write;
            };
        };
    } else {
        write.PlanTool = [&def, &value](TImageData &item, size_t, const TWriteLog &) {
            return QStringList{QString::fromLatin1(def.toolIptc) + value, QString::fromLatin1(def.toolXmp) + value,
                               item.FullName};
        };
    }
    // Stored under the file's new identity: a copy that keeps the old record keeps its values.
    write.Record = [&def, &value](TImageData &item, const QString &md5) {
        if (md5.isEmpty())
            return;
        StockDBPro->SetMetaValue(2, item.MD5, value, QString::fromLatin1(def.storedIptc));
        StockDBPro->SetMetaValue(3, item.MD5, value, QString::fromLatin1(def.storedXmp));
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WriteFiles(items, write);
}

void TfrmMain::sbCopyCaptionClick(QObject *sender) {
    if (sender == sbCopyDescription) {
        mDescr->selectAll();
        mDescr->copy();
        QTextCursor cursor = mDescr->textCursor();
        cursor.clearSelection();
        mDescr->setTextCursor(cursor);
    } else {
        edtCaption->selectAll();
        edtCaption->copy();
        edtCaption->deselect();
    }
}
