#pragma once
// One error style for the whole program: failures raise an EKalvoError (or a subclass) whose
// message names the operation and the file. The command guard and the worker entries are the
// only places that catch everything.
#include <QString>
#include <stdexcept>

class EKalvoError : public std::runtime_error {
public:
    explicit EKalvoError(const QString &message);
    QString message() const { return m_message; }
    // The class name the program log shows, in the Delphi-like form the log uses ("EInOutError").
    virtual QString className() const { return QStringLiteral("Exception"); }

private:
    QString m_message;
};

#define KALVO_DECLARE_ERROR(Name)                                               \
    class Name : public EKalvoError {                                           \
    public:                                                                     \
        using EKalvoError::EKalvoError;                                         \
        QString className() const override { return QStringLiteral(#Name); }    \
    };

KALVO_DECLARE_ERROR(EFOpenError)     // a file cannot be opened
KALVO_DECLARE_ERROR(EInOutError)     // a read or write failed
KALVO_DECLARE_ERROR(EDatabaseError)  // a catalogue statement failed
KALVO_DECLARE_ERROR(EConvertError)   // text that should be a value is not
KALVO_DECLARE_ERROR(EAbort)          // a silent abort: the command stops and nothing is logged

// A catalogue statement failed because the disk that holds the catalogue is full; what was
// committed before stays.
class ECatalogueDiskFull : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString className() const override { return QStringLiteral("ECatalogueDiskFull"); }
};

// Another program holds the catalogue locked for longer than the program waits (or the user
// stopped waiting); the message says so in the user's words, naming the catalogue.
class ECatalogueLocked : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString className() const override { return QStringLiteral("ECatalogueLocked"); }
};

// Message and class name of any exception, for the log line of the command guard.
QString exceptionMessage(const std::exception &e);
QString exceptionClassName(const std::exception &e);
// Class name of a sender object ("QPushButton"), or "nil" when there is none.
class QObject;
QString senderClassName(const QObject *sender);
