// SPDX-License-Identifier: GPL-3.0-or-later
// beeptest-results started on a results file it cannot use: it says which file
// and why, and leaves the file as it was, with no fresh database beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Unusable {
    const char* name;
    QByteArray bytes; // what is at the path; empty: a folder
    const char* cause;
};

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class ProgramStart : public ::testing::TestWithParam<Unusable> {};

TEST_P(ProgramStart, AResultsFileItCannotUseIsNamedAndLeftAlone) {
    const Unusable& given = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    if (given.bytes.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(path));
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(given.bytes);
    }
    const QStringList before = entries(dir.path());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(RESULTS_EXECUTABLE), {QStringLiteral("--database"), path});
    ASSERT_TRUE(program.waitForStarted());
    QString said;
    // The message box then waits for the coach; what matters is said before it.
    // Qt may say other things first, on lines of their own.
    const auto saidItsLine = [&] {
        const qsizetype at = said.indexOf(QStringLiteral("beeptest-results: "));
        return at >= 0 && said.indexOf(QLatin1Char('\n'), at) > at;
    };
    for (int i = 0; i < 300 && !saidItsLine(); ++i) {
        program.waitForReadyRead(100);
        said += QString::fromLocal8Bit(program.readAllStandardError());
    }
    program.kill();
    program.waitForFinished();

    EXPECT_TRUE(said.contains(path)) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(given.cause))) << said.toStdString();
    EXPECT_EQ(entries(dir.path()), before) << "nothing new beside it";
    if (!given.bytes.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), given.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, ProgramStart,
                         ::testing::Values(Unusable{"NotADatabase", "Name,Sex,Age\nAnna,f,12\n",
                                                    "it is not an SQLite database"},
                                           Unusable{"AFolder", QByteArray(), "it is a folder"}),
                         [](const auto& row) { return std::string(row.param.name); });
