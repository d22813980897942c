#include "Main.h"

#include <QLabel>

QString LanguageDir;
QString LanguageFile;

TfrmMain::TfrmMain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Kalvo Stock"));
    auto label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblWelcome"));
    label->setAlignment(Qt::AlignCenter);
    label->setText(QStringLiteral("Kalvo Stock"));
    setCentralWidget(label);
    resize(1024, 700);
}
