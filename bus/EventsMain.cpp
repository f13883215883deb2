// SPDX-License-Identifier: GPL-3.0-or-later
// beeptest-events: follows a running Beep Test on the session bus and prints
// where it stands, then every signal, one line each, as it comes:
//   Properties Running=<b> Paused=<b> Stage=<n> ... LogPath=<path>
//   Started <stage>
//   ShuttleEnded <stage> <shuttleInStage> <shuttlesInTest> <dueNs> <measuredSeconds>
//   StageAnnounced <nextStage> | Paused | Resumed | Stopped | Ended
#include "TestProxy.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>

#include <cstdio>

namespace {

const QString Service = QStringLiteral("org.beeptest.BeepTest");
const QString Path = QStringLiteral("/org/beeptest/BeepTest/Test");

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Asked afresh each time: the proxy made before the program appeared keeps
// no word of it.
void sayProperties(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.beeptest.Test1");
    const QDBusReply<QVariantMap> reply = bus.call(call);
    if (!reply.isValid())
        return;
    const QVariantMap values = reply.value();
    QString line = QStringLiteral("Properties");
    for (const char* name : {"Running", "Paused", "Stage", "ShuttleInStage", "ShuttlesInTest",
                             "ShuttleStartNs", "ShuttleSeconds", "LogPath"})
        line += QStringLiteral(" %1=%2").arg(QLatin1String(name),
                                             values.value(QLatin1String(name)).toString());
    say(line);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "beeptest-events: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    OrgBeeptestTest1Interface test(Service, Path, bus);
    QObject::connect(&test, &OrgBeeptestTest1Interface::Started,
                     [](int stage) { say(QStringLiteral("Started %1").arg(stage)); });
    QObject::connect(&test, &OrgBeeptestTest1Interface::ShuttleEnded,
                     [](int stage, int inStage, int inTest, qlonglong dueNs, double measured) {
                         say(QStringLiteral("ShuttleEnded %1 %2 %3 %4 %5")
                                 .arg(stage)
                                 .arg(inStage)
                                 .arg(inTest)
                                 .arg(dueNs)
                                 .arg(measured, 0, 'g', 17));
                     });
    QObject::connect(&test, &OrgBeeptestTest1Interface::StageAnnounced,
                     [](int next) { say(QStringLiteral("StageAnnounced %1").arg(next)); });
    QObject::connect(&test, &OrgBeeptestTest1Interface::Paused,
                     [] { say(QStringLiteral("Paused")); });
    QObject::connect(&test, &OrgBeeptestTest1Interface::Resumed,
                     [] { say(QStringLiteral("Resumed")); });
    QObject::connect(&test, &OrgBeeptestTest1Interface::Stopped,
                     [] { say(QStringLiteral("Stopped")); });
    QObject::connect(&test, &OrgBeeptestTest1Interface::Ended,
                     [] { say(QStringLiteral("Ended")); });

    // A program that joins mid-test reads where the test stands first.
    QDBusServiceWatcher watcher(Service, bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered,
                     [&bus] { sayProperties(bus); });
    sayProperties(bus);
    say(QStringLiteral("Listening"));
    return QCoreApplication::exec();
}
