// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

// What a tool run to its end printed, trimmed; nothing when it failed.
inline std::optional<QString> tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

struct ProgramWindow {
    QString id;    // the X window, as wmctrl -i takes it
    QPoint origin; // on the screen
};

// The program's window (caption "Form1"), found the way a user's tools would
// (xdotool, xwininfo); nothing when it is not shown.
inline std::optional<ProgramWindow> findProgramWindow() {
    const auto window =
        tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^Form1$")});
    const auto info = window ? tool(QStringLiteral("xwininfo"),
                                    {QStringLiteral("-id"), window->split('\n').front()})
                             : std::nullopt;
    if (!info)
        return std::nullopt;
    const auto x =
        QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(*info);
    const auto y =
        QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(*info);
    if (!x.hasMatch() || !y.hasMatch())
        return std::nullopt;
    return ProgramWindow{window->split('\n').front(),
                         QPoint(x.captured(1).toInt(), y.captured(1).toInt())};
}

// The middle of StartGymTest, at (176, 32) and 97 x 41 in the client area.
inline QPoint startButtonOn(QPoint windowOrigin) {
    return windowOrigin + QPoint(176 + 48, 32 + 20);
}
