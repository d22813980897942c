#pragma once
// Buttons of the dialogs. A modal dialog runs inside the command that opened it, where the command
// guard refuses every handler; its buttons' handlers run through the event guard instead, which
// never refuses and still keeps exceptions out of the event loop.
#include "CommandGuard.h"

#include <QAbstractButton>
#include <QObject>
#include <utility>

template <typename Handler> void OnClick(QAbstractButton *button, Handler handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [button, handler = std::move(handler)] { GuardEvent(button, handler); });
}
