#pragma once
// The main window. (A plain window until the full shell lands.)
#include <QMainWindow>
#include <QString>

extern QString LanguageDir;
extern QString LanguageFile;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
};
