// SPDX-License-Identifier: GPL-3.0-or-later
// The files the report writes: the plot in its three formats, the table, and
// the real program's command line end to end.
#include "ReportFixtures.h"

#include <QImage>
#include <QLocale>
#include <QProcess>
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

TEST(ReportFiles, SvgAndPdfAreWholeDocumentsOfThePlotsSize) {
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

    const QString pdf = dir.filePath(QStringLiteral("plot.pdf"));
    ASSERT_EQ(runCommand({log, QStringLiteral("--plot"), pdf}).status, 3);
    const std::string bytes = fileBytes(pdf);
    EXPECT_TRUE(bytes.starts_with("%PDF-1."));
    EXPECT_NE(bytes.find("/MediaBox [0 0 1600.000000 900.000000]"), std::string::npos);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);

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
    EXPECT_EQ(
        rows[0],
        QStringLiteral("test;stage;shuttle in stage;start (s);length (s);error (ms);kick count;x"));
    EXPECT_EQ(rows[1], QStringLiteral("1;1;1;\"0.000000\";\"9.000200000\";\"0.200000\";1;887"));
    EXPECT_EQ(rows[8], QStringLiteral("1;2;1;\"63.000100\";\"8.501400000\";\"1.400000\";0;100"));
    EXPECT_EQ(rows[10], QStringLiteral("2;1;1;\"0.000000\";\"9.000500000\";\"0.500000\";1;880"));
    EXPECT_EQ(bytes.find(','), std::string::npos);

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
