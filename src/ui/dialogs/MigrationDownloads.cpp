// The migration wizard's download family: the picture of an image the migration did not find,
// fetched from its agency's web site into the application-data folder.
#include "uMigrationWizard.h"

#include "Exceptions.h"
#include "IniFile.h"
#include "MigrationRows.h"
#include "OldCatalogue.h"
#include "ProgramDir.h"
#include "StockDB.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdio>

// The agencies whose pages show a picture, by their number in the older catalogue. The page is
// the site's address, the path, the image's identifier and the suffix; the picture's address
// follows the marker. iStockphoto's page is the picture itself.
const TStockImageSource TfrmMigrationWizard::StockImageSources[] = {
    {0, "GetIStockImage", "iStockphoto", "/file_thumbview_approve/", "", nullptr},
    {1, "GetShutterstockImage", "Shutterstock", "/pic.mhtml?id=", "", "thumb_image_container"},
    {3, "GetStockXpertImage", "StockXpert", "/browse_image/view/", "", "boxcontent-1"},
    {4, "GetFotoliaImage", "Fotolia", "/id/", "", "content_zoom"},
    {5, "GetBigStockImage", "BigStockPhoto", "/photo/view/", "", "photo-detail"},
    {6, "Get123RFImage", "123RF", "/photo_", ".html", "imagedetails_left"},
};

const TStockImageSource *TfrmMigrationWizard::ImageSourceOf(int OldStockID) {
    for (const TStockImageSource &s : StockImageSources)
        if (s.OldStockID == OldStockID)
            return &s;
    return nullptr;
}

bool TfrmMigrationWizard::ValidImageID(const QString &ImageID) {
    // It becomes a file name and part of an address: nothing that could lead anywhere else.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return valid.match(ImageID).hasMatch();
}

QString TfrmMigrationWizard::StockImagesFolder() {
    return GetAppDataFolder() + QStringLiteral("/KalvoStock/StockImages");
}

QString TfrmMigrationWizard::SiteRoot(const TStockImageSource &Source, int OldStockID) {
    if (const auto it = m_siteRoots.constFind(OldStockID); it != m_siteRoots.constEnd())
        return *it;
    // [MigrationHosts] names the site; by default the root of the older agency's address.
    QString fallback;
    const std::vector<QSqlRecord> old =
        OldRows(*m_old, QStringLiteral("select * from STOCK where STOCK_ID = ?"), {OldStockID});
    if (!old.empty())
        fallback = ExtractSiteRoot(OldOptionalText(old.front(), QStringLiteral("URL")).trimmed());
    const QString text = TIniFile(ProgramPath(QStringLiteral("KalvoStock.ini")))
                             .ReadString(QStringLiteral("MigrationHosts"), QString::fromLatin1(Source.HostKey), fallback)
                             .trimmed();
    // Only a base address: http or https, a host and perhaps a port.
    const QUrl url(text, QUrl::StrictMode);
    QString root;
    if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty() &&
        url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() &&
        !url.hasFragment())
        root = url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    m_siteRoots.insert(OldStockID, root);
    return root;
}

THttpFetchResult TfrmMigrationWizard::Fetch(const QUrl &url, const THttpFetchOptions &options) {
    THttpFetchResult result;
    result.Url = url;
    result.Error = QStringLiteral("Cancelled");
    if (m_cancel)
        return result;
    // The request runs on the fetch's thread; the window goes on meanwhile, and Cancel or
    // closing it ends the wait (and the request) at once.
    THttpFetch fetch;
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&fetch, &THttpFetch::Finished, &loop, [&](const THttpFetchResult &r) {
        result = r;
        finished = true;
        loop.quit();
    });
    fetch.Start(url, options);
    m_waitLoop = &loop;
    loop.exec();
    m_waitLoop = nullptr;
    if (!finished)
        fetch.Abort();
    return result;
}

bool TfrmMigrationWizard::GetStockImage(const TStockImageSource &Source, const QUrl &Page, const TTrackRecord &Rec,
                                        QString &FileName, QString &Error) {
    FileName.clear();
    Error.clear();
    if (!ValidImageID(Rec.IMAGE_ID)) {
        Error = QStringLiteral("not a valid image identifier");
        return false;
    }
    QUrl picture = Page;
    if (Source.Marker) {
        const THttpFetchResult page = Fetch(Page, PageFetchOptions);
        if (!page.Ok) {
            Error = page.Error;
            return false;
        }
        // The page is searched as bytes: the marker, then the next "src", whose quoted value
        // starts five characters after its "s".
        const qsizetype marker = page.Body.indexOf(QByteArray(Source.Marker));
        if (marker < 0)
            return false; // no picture on this page
        const qsizetype src = page.Body.indexOf("src", marker);
        const qsizetype end = src < 0 ? -1 : page.Body.indexOf('"', src + 6);
        if (end < 0) {
            Error = QStringLiteral("the page shows no picture address");
            return false;
        }
        const QByteArray address = page.Body.mid(src + 5, end - (src + 5));
        picture = QUrl(QString::fromUtf8(address), QUrl::StrictMode);
        if (!picture.isValid() || (picture.scheme() != u"http" && picture.scheme() != u"https") ||
            picture.host().isEmpty()) {
            Error = QStringLiteral("the picture address \"%1\" is not an http or https address")
                        .arg(QString::fromUtf8(address.left(200)));
            return false;
        }
    }
    QString folder;
    try {
        folder = StockImagesFolder() + u'/' + QString::number(Source.OldStockID + 1);
    } catch (const std::exception &e) {
        Error = exceptionMessage(e); // no application-data folder
        return false;
    }
    if (!QDir().mkpath(folder)) {
        Error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // Written under a name of its own and put in place only when complete and a JPEG: a failure
    // never leaves a partial file, nor touches an earlier picture.
    const QString target = folder + u'/' + Rec.IMAGE_ID + QStringLiteral(".jpg");
    const QString part = target + QStringLiteral(".part");
    auto dropPart = qScopeGuard([&] { QFile::remove(part); });
    THttpFetchOptions options = PictureFetchOptions;
    options.OutputFile = part;
    // iStockphoto's address is the picture itself: a redirect is not followed there.
    options.FollowRedirects = Source.Marker != nullptr;
    const THttpFetchResult body = Fetch(picture, options);
    if (!body.Ok) {
        Error = body.Error;
        return false;
    }
    QFile written(part);
    if (!written.open(QIODevice::ReadOnly) || written.read(3) != QByteArrayLiteral("\xFF\xD8\xFF")) {
        Error = QStringLiteral("%1 is not a JPEG picture").arg(picture.toDisplayString(QUrl::RemoveUserInfo));
        return false;
    }
    written.close();
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        Error = QStringLiteral("cannot put the picture in place as %1").arg(target);
        return false;
    }
    dropPart.dismiss();
    FileName = target;
    return true;
}

QString TfrmMigrationWizard::FetchAbsentImage(const TStockImageSource &Source, const QString &Site, int Agency,
                                              const QString &ImageID, const QString &OldMD5) {
    // Every image is asked for once per run, whatever came of it.
    const QString key = QString::number(Source.OldStockID) + u'/' + ImageID;
    if (const auto it = m_fetched.constFind(key); it != m_fetched.constEnd())
        return *it;
    m_fetched.insert(key, QString());
    TTrackRecord rec;
    rec.STOCK_ID = Agency;
    rec.IMAGE_ID = ImageID;
    QString file, error;
    const QUrl page(Site + QString::fromLatin1(Source.PagePath) + ImageID + QString::fromLatin1(Source.PageSuffix));
    if (!GetStockImage(Source, page, rec, file, error)) {
        if (!error.isEmpty() && !m_cancel)
            memo(QStringLiteral("Can't load image ") + ImageID + QStringLiteral(": ") + error);
        return {};
    }
    // The fetched image joins the agency's session with its state and identifier there, so its
    // figures find it; its old MD5 now maps to it.
    const QString md5 = AddToSession(SessionNamed(m_db.GetStockName(Agency)), file);
    if (md5.isEmpty())
        return {};
    // The picture may be an image that has an identifier at the agency already (another id
    // brought the same picture, or it was migrated): that image and its identifier stay, and
    // this id's figures go to it by its MD5.
    QString holder;
    TStockStates states;
    m_db.GetImageStates(md5, states);
    for (const TStockState &s : states)
        if (s.STOCK_ID == Agency && !s.IMAGE_ID.isEmpty() && s.IMAGE_ID != ImageID) {
            holder = s.IMAGE_ID;
            break;
        }
    if (holder.isEmpty()) {
        m_db.UpdateImageState(Agency, md5, 6);
        m_db.SetImageID(Agency, md5, ImageID);
    } else {
        m_sharedPicture.insert(QString::number(Agency) + u'/' + ImageID, md5);
        memo(QStringLiteral("Image IDs %1 and %2 bring the same picture: one image keeps the statistics of both")
                 .arg(holder, ImageID));
    }
    RecordMD5(m_md5Map.size(), OldMD5, md5);
    m_fetched.insert(key, md5);
    return md5;
}
