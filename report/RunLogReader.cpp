// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLogReader.h"

#include "ReportError.h"
#include "ReportFiles.h"
#include "StageInterval.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Turns a run log into a list of tests, refusing input that does not match the expected layout.
// readRunLog reads the file within a size limit, cuts it into records and has the header checked
// before the rest is interpreted. Each further record is tried as a stage line, then as a shuttle
// line, and handed in file order to TestTracker, which builds the tests. The parse functions
// answer an unfit record with an empty optional; the header checks and readRunLog turn problems
// into a ReportError. Records are views into one byte buffer, which must live until parsing ends.
constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view HeaderStart = "\n\r\n\rPrecision Timer OK ";
constexpr std::string_view Marker = "TEK I/O";

// Both arguments are filled in by one call, so a percent sign in the path is not taken for a
// placeholder.
QString fail(const QString& path, const QString& problem) {
    return QStringLiteral("%1: %2").arg(QFileInfo(path).filePath(), problem);
}

// A record quoted for a message: printable ASCII kept, the rest escaped, long
// records cut.
QString quoted(std::string_view record) {
    QString text;
    for (const char c : record.substr(0, 48)) {
        // Bytes from 0x80 up are escaped whether char is signed or not. The cast to unsigned char
        // below keeps them at two digits, so a carriage return becomes \x0d and 0xe9 becomes \xe9.
        if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(c);
        else
            text +=
                QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    if (record.size() > 48)
        text += QStringLiteral("...");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

std::optional<int> parseInteger(std::string_view text) {
    int value = 0;
    // from_chars takes a minus sign but no plus and no leading blanks. Requiring the end to be
    // reached refuses "12a", and a number too large for int is an error too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The 23-character scientific field: sign position, d.dddddddddddddd, E, sign,
// four digits; or a right-aligned +Inf, -Inf or Nan.
std::optional<long double> parseScientific(std::string_view field) {
    if (field.size() != 23)
        return std::nullopt;
    const std::size_t text = field.find_first_not_of(' ');
    if (text == std::string_view::npos)
        return std::nullopt;
    const std::string_view word = field.substr(text);
    // These count as well-formed, so that the callers can tell a failed counter from a damaged
    // record; both callers then refuse values that are not finite.
    if (word == "+Inf" || word == "-Inf" || word == "Nan")
        return word == "Nan" ? NAN : (word[0] == '-' ? -INFINITY : INFINITY);
    // Positions in " 9.00000000000000E+0000": sign 0, digit 1, point 2, decimals 3 to 16, E 17,
    // exponent sign 18, exponent 19 to 22. The length check above keeps all these indexes in
    // range.
    if ((field[0] != ' ' && field[0] != '-') || field[2] != '.' || field[17] != 'E' ||
        (field[18] != '+' && field[18] != '-'))
        return std::nullopt;
    for (const std::size_t i : {1, 19, 20, 21, 22})
        if (!isDigit(field[i]))
            return std::nullopt;
    for (std::size_t i = 3; i < 17; ++i)
        if (!isDigit(field[i]))
            return std::nullopt;
    // from_chars never looks at the locale.
    long double value = 0;
    // from_chars does not skip blanks, so a blank in the sign position is dropped; a minus stays.
    // An exponent beyond the type's range, such as E+9999, comes back as an error and refuses the
    // field.
    const std::string_view number = field.substr(field[0] == ' ' ? 1 : 0);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// A fixed field with one decimal, possibly padded on the left.
bool isFixedOneDecimal(std::string_view field) {
    const std::size_t start = field.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return false;
    field.remove_prefix(start);
    if (!field.empty() && field[0] == '-')
        field.remove_prefix(1);
    // Accepts "  9.0" and "-9.5"; refuses ".5" for want of a digit before the point, and "9.00"
    // and "9." because exactly one character must follow it.
    const std::size_t point = field.find('.');
    if (point == 0 || point == std::string_view::npos || point + 2 != field.size())
        return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if (i != point && !isDigit(field[i]))
            return false;
    return true;
}

void checkHeader(const QString& path, std::string_view header) {
    // "Precision Timer OK <bool>\n\rPrecision Timer Frequency =<sci>\n\rOneUs =<fixed>"
    const QString problem = QStringLiteral("the header record is damaged: %1").arg(quoted(header));
    // Must pass before the prefix is removed, as remove_prefix needs at least that many
    // characters.
    if (!header.starts_with(HeaderStart))
        throw ReportError(fail(path, problem));
    header.remove_prefix(HeaderStart.size());
    const std::size_t separator = header.find("\n\r");
    if (separator == std::string_view::npos)
        throw ReportError(fail(path, problem));
    const std::string_view ok = header.substr(0, separator);
    if (ok != "TRUE" && ok != "FALSE")
        throw ReportError(fail(path, problem));
}

struct Header {
    bool ok = false;
    long double frequency = 0;
};

Header parseHeader(const QString& path, std::string_view header) {
    // Guarantees the prefix and a flag of exactly TRUE or FALSE, which is why comparing four
    // characters is enough below.
    checkHeader(path, header);
    Header parsed;
    parsed.ok = header.substr(HeaderStart.size(), 4) == "TRUE";
    constexpr std::string_view FrequencyField = "\n\rPrecision Timer Frequency =";
    constexpr std::string_view OneUsField = "\n\rOneUs =";
    const std::size_t frequencyAt = header.find(FrequencyField);
    const std::size_t oneUsAt = header.find(OneUsField);
    const QString problem = QStringLiteral("the header record is damaged: %1").arg(quoted(header));
    // The frequency field must fill exactly the 23 characters between the two labels. The OneUs
    // value itself is not read.
    if (frequencyAt == std::string_view::npos || oneUsAt == std::string_view::npos ||
        oneUsAt != frequencyAt + FrequencyField.size() + 23)
        throw ReportError(fail(path, problem));
    const auto frequency = parseScientific(header.substr(frequencyAt + FrequencyField.size(), 23));
    if (!frequency || !std::isfinite(*frequency))
        throw ReportError(fail(path, problem));
    parsed.frequency = *frequency;
    return parsed;
}

struct StageLine {
    int stage;
};

std::optional<StageLine> parseStageLine(std::string_view record) {
    constexpr std::string_view Head = "Stage ";
    constexpr std::string_view Middle = "   Interval ";
    if (!record.starts_with(Head))
        return std::nullopt;
    const std::size_t middle = record.find(Middle);
    if (middle == std::string_view::npos)
        return std::nullopt;
    const auto stage = parseInteger(record.substr(Head.size(), middle - Head.size()));
    // The interval is checked for its form and then dropped: lengths are compared with
    // scheduledSeconds, not with the figure in the log.
    if (!stage || !isFixedOneDecimal(record.substr(middle + Middle.size())))
        return std::nullopt;
    return StageLine{*stage};
}

struct ShuttleLine {
    long double seconds;
    int kicks;
    int x;
};

std::optional<ShuttleLine> parseShuttleLine(std::string_view record) {
    // The shortest line is a blank, the 23-character field, a blank and two one-digit numbers with
    // a blank between, 28 in all. Testing the size first keeps the indexes 0 and 24 within the
    // record.
    if (record.size() < 1 + 23 + 4 || record[0] != ' ' || record[24] != ' ')
        return std::nullopt;
    const auto seconds = parseScientific(record.substr(1, 23));
    const std::string_view numbers = record.substr(25);
    const std::size_t blank = numbers.find(' ');
    if (!seconds || blank == std::string_view::npos)
        return std::nullopt;
    const auto kicks = parseInteger(numbers.substr(0, blank));
    // Takes everything after the first blank, so a third number or a doubled blank makes the parse
    // fail.
    const auto x = parseInteger(numbers.substr(blank + 1));
    if (!kicks || !x)
        return std::nullopt;
    return ShuttleLine{*seconds, *kicks, *x};
}

// Follows the tests through the stage and shuttle lines.
class TestTracker {
public:
    explicit TestTracker(RunLogContents& log) : m_log(log) {}

    void stageLine(int record, int stage) {
        if (m_test == nullptr) {
            // Only a start writes stage 1 when no test runs; a minute tick of
            // timers left running without a test may write any other number.
            if (stage == StageIntervalTable::FirstStage)
                begin(record);
            return;
        }
        // A stage 1 line during a test ends it without beginning another: the next test needs a
        // stage 1 line of its own.
        if (stage == StageIntervalTable::FirstStage)
            finish(record, LoggedTest::End::Stopped);
        else if (stage > StageIntervalTable::LastStage)
            finish(record, LoggedTest::End::Completed);
        else
            m_pending = stage; // takes effect after the next shuttle line
    }

    void shuttleLine(int record, const ShuttleLine& line) {
        if (m_test == nullptr) {
            // Only counted, as there is no test or stage to place the shuttle in.
            ++m_log.shuttlesOutsideTests;
            return;
        }
        LoggedShuttle shuttle;
        shuttle.record = record;
        shuttle.stage = m_stage;
        shuttle.inStage = ++m_inStage;
        shuttle.seconds = line.seconds;
        shuttle.kicks = line.kicks;
        shuttle.x = line.x;
        // Taken before this shuttle's length is added: three shuttles of 9 s start at 0, 9 and 18.
        shuttle.startSeconds = m_elapsed;
        m_elapsed += line.seconds;
        m_test->shuttles.push_back(shuttle);
        // Applied after the shuttle is stored. If a stage 2 line follows shuttle 7, shuttle 8
        // still belongs to stage 1, and the one after it is number 1 of stage 2.
        if (m_pending != 0) {
            m_stage = m_pending;
            m_pending = 0;
            m_inStage = 0;
        }
    }

    // Must be called after the last record, or a test still running would keep an endRecord of 0.
    void endOfLog(int lastRecord) {
        if (m_test != nullptr)
            finish(lastRecord, LoggedTest::End::EndOfLog);
    }

private:
    void begin(int record) {
        LoggedTest test;
        test.number = static_cast<int>(m_log.tests.size()) + 1;
        test.startRecord = record;
        m_log.tests.push_back(std::move(test));
        // Points into the vector, which may move its elements when it grows. That is harmless here
        // because begin runs only while no test is open, and finish clears the pointer.
        m_test = &m_log.tests.back();
        m_stage = StageIntervalTable::FirstStage;
        m_pending = 0;
        m_inStage = 0;
        m_elapsed = 0;
    }
    void finish(int record, LoggedTest::End end) {
        m_test->endRecord = record;
        m_test->end = end;
        m_test = nullptr;
    }

    RunLogContents& m_log;
    LoggedTest* m_test = nullptr;
    int m_stage = 0;
    // 0 means no stage change is waiting.
    int m_pending = 0;
    int m_inStage = 0;
    long double m_elapsed = 0;
};

} // namespace

long double scheduledSeconds(int stage) {
    // Filled afresh on each call, so no state is shared. The stage is used as an index without a
    // check here; callers pass a stage of the schedule.
    StageIntervalTable table;
    table.fill();
    return static_cast<long double>(timerIntervalMs(table[stage])) / 1000.0L;
}

RunLogContents readRunLog(const QString& path) {
    QFile file;
    // AutoCloseHandle gives the opened handle to the QFile, which closes it on every way out,
    // exceptions included.
    if (!file.open(openToRead(path), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        throw ReportError(fail(path, QStringLiteral("cannot be read: %1").arg(file.errorString())));
    if (file.size() > LargestRunLog)
        throw ReportError(fail(
            path, QStringLiteral("is %1 MB, larger than any run log the program writes (%2 MB at "
                                 "most): not a run log")
                      .arg(static_cast<double>(file.size()) / 1e6, 0, 'f', 1)
                      .arg(LargestRunLog / (1024 * 1024))));
    // Bounded again, since the file may have grown after its size was checked.
    const QByteArray bytes = file.read(LargestRunLog + 1);
    if (bytes.isEmpty())
        throw ReportError(fail(path, QStringLiteral("is empty: the program writes a header at "
                                                    "start-up, so it never ran with this log")));

    RunLogContents log;
    log.path = path;
    // A view without a copy: bytes must stay unchanged while rest and records are in use. What
    // goes into the result is copied into strings and numbers.
    std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    // Records end in CR LF; the header's own separators are LF CR.
    std::vector<std::string_view> records;
    while (!rest.empty()) {
        // The header's own LF CR separators hold a CR LF in their middle, so its
        // end is looked for after them.
        const std::size_t from =
            records.empty() && rest.starts_with(HeaderStart) ? HeaderStart.size() : 0;
        // Searching from 0 would find the CR LF at offset 1 of the header start and cut the header
        // down to a single line feed.
        const std::size_t end = rest.find(LineEnd, from);
        if (end == std::string_view::npos) {
            // Not fatal by itself, as the complete records are still used. When the cut record is
            // the header, records stays empty and the check below throws, quoting rest.
            log.truncation = QStringLiteral("the last record (record %1) is cut short, without "
                                            "its line end: %2; it is left out")
                                 .arg(records.size() + 1)
                                 .arg(quoted(rest));
            break;
        }
        records.push_back(rest.substr(0, end));
        rest.remove_prefix(end + LineEnd.size());
    }
    log.records = static_cast<int>(records.size());

    if (records.empty() || !records[0].starts_with(HeaderStart))
        throw ReportError(fail(path, QStringLiteral("is not a run log of the program: it does not "
                                                    "begin with the header record but with %1")
                                         .arg(quoted(records.empty() ? rest : records[0]))));
    const Header header = parseHeader(path, records[0]);
    log.precisionTimerOK = header.ok;
    log.counterFrequency = header.frequency;
    if (records.size() < 2 || records[1] != Marker)
        throw ReportError(fail(path, QStringLiteral("holds no test: the start-up never finished "
                                                    "(no \"TEK I/O\" after the header)")));

    TestTracker tracker(log);
    // Indexes 0 and 1 are the header and the marker. Record numbers count from 1, so index 2 is
    // record 3.
    for (std::size_t i = 2; i < records.size(); ++i) {
        const int record = static_cast<int>(i) + 1;
        if (const auto stage = parseStageLine(records[i])) {
            tracker.stageLine(record, stage->stage);
        } else if (const auto shuttle = parseShuttleLine(records[i])) {
            // An infinite or NaN length would spoil every sum and comparison made from it later.
            if (!std::isfinite(shuttle->seconds))
                throw ReportError(fail(path, QStringLiteral("record %1 holds no shuttle length "
                                                            "but %2: the counter failed")
                                                 .arg(record)
                                                 .arg(quoted(records[i]))));
            tracker.shuttleLine(record, *shuttle);
        } else {
            throw ReportError(fail(path, QStringLiteral("record %1 is neither a stage line nor a "
                                                        "shuttle line: %2")
                                             .arg(record)
                                             .arg(quoted(records[i]))));
        }
    }
    tracker.endOfLog(log.records);
    if (log.tests.empty())
        throw ReportError(fail(path, QStringLiteral("holds no test: StartGymTest was never pressed "
                                                    "while the program wrote this log")));
    return log;
}
