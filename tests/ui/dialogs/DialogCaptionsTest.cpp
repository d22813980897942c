// Every caption the dialogs show is in the English language file, under the form's section.
#include "IniFile.h"
#include "Language.h"
#include "TestSupport.h"
#include "uIPTCImport.h"
#include "uImgDialog.h"
#include "uInputQuery.h"
#include "uMigrationWizard.h"
#include "uStateManagement.h"
#include "uStockList.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Collects the window title and the text of each named button and label as "Caption" or
// "<objectName>.Caption" under a section named for the form's class. It returns every entry whose
// text differs from the language file, e.g. "TfrmInputQuery.btnOK.Caption=OK". Objects with no
// name or no text are skipped.
QStringList missingCaptions(QWidget &form, const TIniFile &english) {
    const QString section = QString::fromLatin1(form.metaObject()->className());
    QMap<QString, QString> captions;
    if (!form.windowTitle().isEmpty())
        captions.insert(QStringLiteral("Caption"), form.windowTitle());
    // findChildren searches recursively, so widgets nested inside frames and tab pages are checked
    // as well.
    for (QObject *o : form.findChildren<QObject *>()) {
        QString text;
        if (auto b = qobject_cast<QAbstractButton *>(o))
            text = b->text();
        else if (auto l = qobject_cast<QLabel *>(o))
            text = l->text();
        if (!o->objectName().isEmpty() && !text.isEmpty())
            captions.insert(o->objectName() + QStringLiteral(".Caption"), text);
    }
    // QMap iterates in key order, so the report lists keys sorted, not in widget order.
    QStringList missing;
    for (auto it = captions.begin(); it != captions.end(); ++it)
        if (english.ReadString(section, it.key(), QString()) != it.value())
            missing << section + u'.' + it.key() + u'=' + it.value();
    return missing;
}

TEST(DialogCaptions, EnglishLanguageFileHoldsEveryCaption) {
    TestCatalogue cat;
    // Built without a language file, each form shows the captions of its code.
    TLocalizer::instance().LoadLanguage(cat.dir().path(), QStringLiteral("none.lng"));
    const TIniFile english(SourceDir() + QStringLiteral("/resources/Language/English/KalvoStock.lng"));
    // Builds each form once with the captions from its code; the finder and the catalogue give the
    // constructors what they need.
    TMovedImageFinder finder;
    TfrmInputQuery input;
    TfrmStates states(cat.stockDB(), {});
    TfrmImageDialog image(finder);
    TfrmIPTCImport mapping(cat.stockDB());
    TfrmMigrationWizard wizard(cat.stockDB(), finder);
    TfrmStockList agencies(cat.stockDB());
    QStringList missing;
    // Results are collected over all the forms before the single expectation, so one run reports
    // every missing caption at once.
    for (QWidget *form : std::initializer_list<QWidget *>{&input, &states, &image, &mapping, &wizard, &agencies})
        missing << missingCaptions(*form, english);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

} // namespace
