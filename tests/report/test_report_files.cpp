// SPDX-License-Identifier: GPL-3.0-or-later
// The files the report writes: the plot in its three formats, the table, and
// the real program's command line end to end.
#include "ReportFixtures.h"

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace fixtures;

namespace {

// A test of stage 1 into stage 2 with errors of both signs, one beyond 1 ms.
std::string sampleLog() {
    return logStart() + stageLine(1, "9.0") + shuttleLine(9.0002L, 1, 887) +
           shuttleLine(8.9996L, 0, 113) + shuttleLine(9.0001L) + shuttleLine(9.0L) +
           shuttleLine(9.0003L) + shuttleLine(8.9998L) + stageLine(2, "8.5") +
           shuttleLine(9.0001L) + shuttleLine(8.5014L) + shuttleLine(8.4999L) + stageLine(1, "9.0");
}

// Rows where most of a wide span is the tolerance's red.
std::vector<int> redRows(const QImage& image) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int red = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            red += colour.red() > 180 && colour.green() < 60 && colour.blue() < 60 ? 1 : 0;
        }
        if (red > image.width() / 3)
            rows.push_back(y);
    }
    return rows;
}

// The darkest long row between two others: the zero line.
int zeroRow(const QImage& image, int from, int to) {
    int best = -1, bestCount = 0;
    for (int y = from + 1; y < to; ++y) {
        int dark = 0;
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
            dark += qGray(image.pixel(x, y)) < 60 ? 1 : 0;
        if (dark > bestCount) {
            bestCount = dark;
            best = y;
        }
    }
    return best;
}

} // namespace

TEST(ReportFiles, ThePlotShowsTheToleranceEitherSideOfZero) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.txt"));
    writeFile(log, sampleLog());
    const QString png = dir.filePath(QStringLiteral("plot.png"));
    for (const char* tolerance : {"1", "0.5"}) {
        SCOPED_TRACE(tolerance);
        const CommandResult result =
            runCommand({log, QStringLiteral("--plot"), png, QStringLiteral("--tolerance"),
                        QString::fromLatin1(tolerance)});
        EXPECT_EQ(result.status, 3) << result.err.toStdString(); // 1.4 ms is outside either
        QImage image;
        ASSERT_TRUE(image.load(png, "PNG"));
        EXPECT_EQ(image.size(), QSize(1600, 900));

        // Two dashed red lines of a few pixels each, as far above zero as below,
        // the lower tolerance nearer to zero.
        const std::vector<int> rows = redRows(image);
        ASSERT_GE(rows.size(), 4U);
        const int top = rows.front();
        const int bottom = rows.back();
        const int zero = zeroRow(image, top, bottom);
        EXPECT_LT(top, zero);
        EXPECT_GT(bottom, zero);
        EXPECT_NEAR(zero - top, bottom - zero, 2);
        for (const int y : rows)
            EXPECT_TRUE(y - top < 8 || bottom - y < 8) << "a red row at " << y;
        static int widerApart = 0;
        if (std::string(tolerance) == "1")
            widerApart = bottom - top;
        else
            EXPECT_NEAR(bottom - top, widerApart / 2.0, 4);
    }
}

TEST(ReportFiles, TheSvgIsAWholeDocumentOfThePlotsSize) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.txt"));
    writeFile(log, sampleLog());

    const QString svg = dir.filePath(QStringLiteral("plot.svg"));
    ASSERT_EQ(runCommand({log, QStringLiteral("--plot"), svg}).status, 3);
    QFile svgFile(svg);
    ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svgFile);
    QString viewBox, texts;
    bool redStroke = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("svg"))
            viewBox = xml.attributes().value(QStringLiteral("viewBox")).toString();
        if (xml.attributes().value(QStringLiteral("stroke")) == QLatin1String("#d20000"))
            redStroke = true;
        if (xml.name() == QLatin1String("text"))
            texts += xml.readElementText() + QLatin1Char('|');
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(viewBox, QStringLiteral("0 0 1600 900"));
    EXPECT_TRUE(redStroke) << "no tolerance line";
    EXPECT_TRUE(texts.contains(QStringLiteral("Shuttle error (ms)"))) << texts.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Time into the test (s)")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Beep Test timing, test 1: 9 shuttles, 1 outside tolerance")));

    const CommandResult wrong =
        runCommand({log, QStringLiteral("--plot"), dir.filePath(QStringLiteral("plot.gif"))});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("must end in .png, .svg or .pdf")));
}

// One row a shuttle, ';' between fields and the decimals quoted with '.', so
// that a ',' locale neither splits a number nor reads it as another; the same
// bytes whatever the locale.
TEST(ReportFiles, TheCsvHasAHeaderAndOneRowPerShuttleInAnyLocale) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.txt"));
    writeFile(log, sampleLog() + stageLine(1, "9.0") + shuttleLine(9.0005L, 1, 880));
    const QString csv = dir.filePath(QStringLiteral("shuttles.csv"));
    ASSERT_EQ(runCommand({log, QStringLiteral("--csv"), csv}).status, 3);
    const std::string bytes = fileBytes(csv);

    const QStringList rows =
        QString::fromStdString(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 1 + 9 + 1);
    EXPECT_EQ(rows[0], QStringLiteral("test;stage;shuttle;speed (km/h);time into the test (s);"
                                      "shuttle time (s);error (ms)"));
    // 20 m in 9 s is 8 km/h, in 8.5 s 8.47 km/h; the time is the beep's that
    // ends the shuttle: six of 9 s and so on, 9.0001 s and 8.5014 s before it.
    EXPECT_EQ(rows[1], QStringLiteral("1;1;1;\"8.00\";\"9.000200\";\"9.000200000\";\"0.200000\""));
    EXPECT_EQ(rows[8], QStringLiteral("1;2;1;\"8.47\";\"71.501500\";\"8.501400000\";\"1.400000\""));
    EXPECT_EQ(rows[10], QStringLiteral("2;1;1;\"8.00\";\"9.000500\";\"9.000500000\";\"0.500000\""));
    EXPECT_EQ(bytes.find(','), std::string::npos);

    // The kick count and the runner's x only when asked for.
    ASSERT_EQ(runCommand({log, QStringLiteral("--csv"), csv, QStringLiteral("--verbose")}).status,
              3);
    const QStringList verbose =
        QString::fromStdString(fileBytes(csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(verbose.size(), rows.size());
    EXPECT_EQ(verbose[0], rows[0] + QStringLiteral(";kick count;x"));
    EXPECT_EQ(verbose[1], rows[1] + QStringLiteral(";1;887"));
    EXPECT_EQ(verbose[10], rows[10] + QStringLiteral(";1;880"));

    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(runCommand({log, QStringLiteral("--csv"), csv}).status, 3);
    QLocale::setDefault(saved);
    EXPECT_EQ(fileBytes(csv), bytes);
}

// The installed program itself: exit statuses and messages, no crash.
TEST(ReportFiles, TheProgramReportsAndFailsCleanly) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.txt"));
    writeFile(log, sampleLog());
    writeFile(dir.filePath(QStringLiteral("garbage.txt")), std::string(4096, '\xff'));
    struct Row {
        QStringList arguments;
        int status;
        const char* output; // expected in stdout, or in stderr when it fails
    };
    const Row rows[] = {
        {{log, QStringLiteral("--tolerance"), QStringLiteral("2")},
         0,
         "PASS: all 9 shuttles within 2.000 ms"},
        {{log}, 3, "FAIL: 1 of 9 shuttles"},
        {{log, QStringLiteral("--json")}, 3, "\"outside_tolerance\": 1"},
        {{dir.filePath(QStringLiteral("garbage.txt"))}, 1, "garbage.txt: is not a run log"},
        {{log, QStringLiteral("--tolerance"), QStringLiteral("x")},
         2,
         "--tolerance takes a number"},
        {{log, QStringLiteral("--test"), QStringLiteral("2")}, 2, "holds tests 1 to 1"},
        {{QStringLiteral("--bogus")}, 2, "Unknown option 'bogus'"},
        {{QStringLiteral("--help")}, 0, "4 when it kept time but a test was interrupted (paused)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.start(QStringLiteral(BEEPTEST_REPORT), row.arguments);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), row.status);
        const QByteArray text = row.status == 0 || row.status == 3 ? program.readAllStandardOutput()
                                                                   : program.readAllStandardError();
        EXPECT_TRUE(text.contains(row.output)) << text.toStdString();
    }
}

namespace {

// Stage 1 run long, as a pause makes it: nine shuttles, then two of stage 2.
std::string interruptedLog() {
    std::string log = logStart() + stageLine(1, "9.0");
    const long double stage1[] = {9.0002L, 8.9996L, 9.0001L, 9.0L,   9.0003L,
                                  8.9998L, 9.0001L, 9.0L,    8.9999L};
    for (std::size_t i = 0; i < std::size(stage1); ++i) {
        if (i == 8)
            log += stageLine(2, "8.5"); // the minute's end: the next shuttle is stage 1's last
        log += shuttleLine(stage1[i]);
    }
    return log + shuttleLine(8.5004L) + shuttleLine(8.4993L) + stageLine(1, "9.0");
}

std::vector<double> mediaBoxes(const std::string& pdf) {
    std::vector<double> sizes;
    static const QRegularExpression box(
        QStringLiteral(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])"));
    for (auto it = box.globalMatch(QString::fromLatin1(pdf)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sizes.push_back(match.captured(1).toDouble());
        sizes.push_back(match.captured(2).toDouble());
    }
    return sizes;
}

} // namespace

// The PDF is the report on A4 for a school's files: the page size read from
// the file itself, and the text as pdftotext finds it.
TEST(ReportFiles, ThePdfIsAnA4ReportWithTheDateVerdictsAndStageTable) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test-2026-12-15T18-20-03.txt"));
    writeFile(log, interruptedLog());
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    const CommandResult result = runCommand({log, QStringLiteral("--plot"), pdf});
    ASSERT_EQ(result.status, 4) << result.err.toStdString();

    const std::string bytes = fileBytes(pdf);
    EXPECT_TRUE(bytes.starts_with("%PDF-1."));
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    const std::vector<double> boxes = mediaBoxes(bytes);
    ASSERT_GE(boxes.size(), 2U);
    ASSERT_LE(boxes.size(), 4U) << "more than two pages";
    for (std::size_t i = 0; i < boxes.size(); i += 2) {
        EXPECT_NEAR(boxes[i], 595.0, 1.0); // A4 portrait: 210 mm x 297 mm in points
        EXPECT_NEAR(boxes[i + 1], 842.0, 1.0);
    }

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    ASSERT_EQ(pdftotext.exitCode(), 0) << "pdftotext (poppler-utils) is needed";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    const auto has = [&](const QString& pattern) {
        return QRegularExpression(pattern).match(text).hasMatch();
    };
    // The sentences with their line breaks taken out; the table row by row.
    const QString flat = text.simplified();
    EXPECT_TRUE(flat.contains(QStringLiteral("Beep Test timing report"))) << text.toStdString();
    EXPECT_TRUE(flat.contains(QStringLiteral("Date: 2026-12-15 18:20:03")));
    EXPECT_TRUE(flat.contains(QStringLiteral("test-2026-12-15T18-20-03.txt")));
    EXPECT_TRUE(flat.contains(QStringLiteral("STOPPED at stage 2, shuttle 2")));
    EXPECT_TRUE(flat.contains(QStringLiteral("INTERRUPTED: stage 1 ran 9 shuttles (81.0 s) where "
                                             "an undisturbed test runs 7 (63.0 s)")));
    EXPECT_TRUE(flat.contains(QStringLiteral("PASS: all 11 shuttles within 1.000 ms")));
    // Stage 1: nine shuttles, 81.0000 s in all, worst -0.4 ms; stage 2: two,
    // mean (8.5004 + 8.4993) / 2, worst -0.7 ms.
    EXPECT_TRUE(has(QStringLiteral(R"(\n\s*1\s+8\.0\s+9\.000\s+9\s+9\.000000\s+-0\.400\n)")))
        << text.toStdString();
    EXPECT_TRUE(has(QStringLiteral(R"(\n\s*2\s+8\.5\s+8\.500\s+2\s+8\.499850\s+-0\.700\n)")));
    EXPECT_TRUE(flat.contains(QStringLiteral("What was checked")));
}

// The date of the test: from a kept log's name, else the log file's time.
TEST(ReportFiles, TheDateIsTheKeptLogsNameElseTheFilesTime) {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("test-2026-12-15T18-20-03-2.txt"));
    const QString plain = dir.filePath(QStringLiteral("test.txt"));
    writeFile(kept, interruptedLog());
    writeFile(plain, interruptedLog());
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7)),
                                 QFileDevice::FileModificationTime));
    file.close();

    struct Row {
        QString log;
        QString text;
        QString json;
    };
    for (const Row& row :
         {Row{kept, QStringLiteral("Date: 2026-12-15 18:20:03 (the kept log's name"),
              QStringLiteral("2026-12-15T18:20:03")},
          Row{plain, QStringLiteral("Date: 2025-03-04 05:06:07 (when the log file"),
              QStringLiteral("2025-03-04T05:06:07")}}) {
        SCOPED_TRACE(row.log.toStdString());
        const CommandResult text = runCommand({row.log});
        EXPECT_TRUE(text.out.contains(row.text)) << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(QStringLiteral("Log file: ") + row.log + QLatin1Char('\n')));
        const CommandResult json = runCommand({row.log, QStringLiteral("--json")});
        const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_TRUE(root[QStringLiteral("date")].toString().startsWith(row.json))
            << json.out.toStdString();
        EXPECT_EQ(root[QStringLiteral("log_file")].toString(), QFileInfo(row.log).fileName());
    }
}

// With a recording the plot gains a second series, the intervals heard, as
// rings: one per interval, at the logged shuttle's beep.
TEST(ReportFiles, ThePlotShowsTheHeardBeepsOnlyWithARecording) {
    QTemporaryDir dir;
    const QString log = QStringLiteral(REPORT_DATA "/short-run.txt");
    const QString wav = QStringLiteral(REPORT_DATA "/short-run.wav");
    const auto svgOf = [&](const QStringList& extra) {
        const QString svg = dir.filePath(QStringLiteral("plot.svg"));
        const CommandResult result =
            runCommand(QStringList{log, QStringLiteral("--plot"), svg} + extra);
        EXPECT_NE(result.status, 1) << result.err.toStdString();
        return QString::fromStdString(fileBytes(svg));
    };
    const QString plain = svgOf({});
    const QString heard = svgOf({QStringLiteral("--audio"), wav});
    EXPECT_FALSE(plain.contains(QStringLiteral("rings:")));
    EXPECT_TRUE(heard.contains(QStringLiteral("rings: 2 beep intervals heard")));
    // Two heard intervals as rings beside the logged dots.
    EXPECT_EQ(plain.count(QStringLiteral("<circle")) + 2, heard.count(QStringLiteral("<circle")));
}
