/*
 * Supplies the file dialogs with icons and type names chosen from a file's name and the
 * application style, never from its contents. Folders get the style's folder icon. Other files get
 * the theme icon of the MIME type their name matches, then its generic icon, then the style's file
 * icon. One instance, made on first use by Q_GLOBAL_STATIC, is shared by every caller.
 */
#include "FileIcons.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>

namespace {
class TNameOnlyFileIcons : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override {
        const QStyle *style = QApplication::style();
        // With no application style available, the icon is null.
        if (!style)
            return {};
        switch (type) {
        case Computer: return style->standardIcon(QStyle::SP_ComputerIcon);
        case Desktop: return style->standardIcon(QStyle::SP_DesktopIcon);
        case Trashcan: return style->standardIcon(QStyle::SP_TrashIcon);
        case Network: return style->standardIcon(QStyle::SP_DriveNetIcon);
        case Drive: return style->standardIcon(QStyle::SP_DriveHDIcon);
        case Folder: return style->standardIcon(QStyle::SP_DirIcon);
        case File: break;
        }
        return style->standardIcon(QStyle::SP_FileIcon);
    }

    QIcon icon(const QFileInfo &info) const override {
        if (info.isDir())
            return icon(Folder);
        const QMimeType mime = byName(info);
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(mime.genericIconName());
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo &info) const override {
        if (info.isDir())
            return QApplication::translate("QAbstractFileIconProvider", "Folder");
        const QMimeType mime = byName(info);
        // The type column shows the MIME type's description when it has one, else its name.
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    // Glob patterns only: QMimeDatabase opens the file when the name does not settle the type.
    QMimeType byName(const QFileInfo &info) const {
        const QList<QMimeType> types = m_mime.mimeTypesForFileName(info.fileName());
        // A name that matches no glob falls back to application/octet-stream, so every file still
        // gets a type.
        return types.isEmpty() ? m_mime.mimeTypeForName(QStringLiteral("application/octet-stream"))
                               : types.first();
    }
    QMimeDatabase m_mime;
};

Q_GLOBAL_STATIC(TNameOnlyFileIcons, fileIcons)
} // namespace

QAbstractFileIconProvider *NameOnlyFileIcons() { return fileIcons(); }
