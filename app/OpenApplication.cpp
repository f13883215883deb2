// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenApplication.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QMutex heldLock;
std::vector<HeldMessage> held;
QtMessageHandler passOn = nullptr;

QString displayFailure(const QString& fatal) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return QStringLiteral("none was found (DISPLAY and WAYLAND_DISPLAY are unset)");
    // A platform plugin that fails says why ("could not connect to display :1")
    // just before Qt says it could not load it; Qt's fatal message after that
    // only says that no plugin could be loaded. A plugin that gives up by
    // itself says why in the fatal message.
    const auto gaveUp = std::find_if(held.begin(), held.end(), [](const HeldMessage& message) {
        return message.category == "qt.qpa.plugin";
    });
    const QString reason = gaveUp == held.end()     ? fatal
                           : gaveUp == held.begin() ? gaveUp->text
                                                    : std::prev(gaveUp)->text;
    return reason.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void sayNoDisplay(const QString& reason) {
    const QByteArray line =
        QStringLiteral("Beep Test needs a graphical display: %1\n").arg(reason).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

void holdWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QMutexLocker locker(&heldLock);
    if (type == QtFatalMsg) {
        sayNoDisplay(displayFailure(text));
        std::_Exit(1); // nothing of the half-made application is worth tearing down
    }
    held.push_back({type, context.category, text});
}

} // namespace

std::unique_ptr<QApplication> openApplication(int& argc, char** argv) {
    passOn = qInstallMessageHandler(holdWhileOpening);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(passOn);
    // The framebuffer platforms open without a screen, and end at the first
    // window.
    if (QGuiApplication::screens().isEmpty()) {
        sayNoDisplay(
            QStringLiteral("the %1 platform found no screen").arg(QGuiApplication::platformName()));
        std::_Exit(1);
    }
    QMutexLocker locker(&heldLock);
    for (const HeldMessage& message : held)
        passOn(message.type,
               QMessageLogContext(nullptr, 0, nullptr,
                                  message.category.isEmpty() ? nullptr : message.category.data()),
               message.text);
    held.clear();
    return application;
}
