/*
 * Turns any exception into the message and class name the guards log. EKalvoError and its
 * subclasses give their own; other exceptions fall back to what() and their demangled type name. A
 * sender object is named by its Qt class.
 */
#include "Exceptions.h"

#include <QObject>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

EKalvoError::EKalvoError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QString exceptionMessage(const std::exception &e) {
    if (auto k = dynamic_cast<const EKalvoError *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

QString exceptionClassName(const std::exception &e) {
    if (auto k = dynamic_cast<const EKalvoError *>(&e))
        return k->className();
    const char *mangled = typeid(e).name();
    int status = 0;
    // The demangled name is allocated by the runtime and released with free; if demangling fails,
    // the mangled name is used.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString senderClassName(const QObject *sender) {
    if (!sender)
        return QStringLiteral("nil");
    return QString::fromLatin1(sender->metaObject()->className());
}
