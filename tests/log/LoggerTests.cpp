/*
 * Checks the daemon's Logger by reading back the file it writes. A closed or unopenable logger
 * refuses every write. An open one starts a dated file with a ten-line header, puts each line's
 * text at column 19 after a tag and time, cuts overlong text, and writes a closing line on reopen
 * or close. Two threads or two processes writing at once leave only whole lines, with none lost.
 * Each test uses the fixture's fresh TempDir and Logger, so every file starts empty and begins
 * with its own header.
 */
#include "daemon/log/LogFormat.h"
#include "daemon/log/Logger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

using namespace qxtest;

namespace {

// localtime_s counts tm_year from 1900 and tm_mon from 0, so the +1900 and +1 turn them into the
// calendar year and month that LogFileName takes, giving the name the logger should have chosen
// for today.
std::string TodaysName(const std::string& dir) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_s(&t, &now);
    return LogFileName(dir, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// A message line is a two-character tag ("  " info, WW, EE, FF or --), a space, a twelve-character
// HH:MM:SS:mmm time and three spaces: 2+1+12+3 = 18 characters, so the text starts at index 18. A
// trace line puts its level, right-aligned in two characters, where the tag goes.
const std::regex kMessageLine(R"((  |WW|EE|FF|--) \d\d:\d\d:\d\d:\d\d\d   .*)");
const std::regex kTraceLine(R"([ \d]\d \d\d:\d\d:\d\d:\d\d\d   .*)");

class LoggerTest : public ::testing::Test {
protected:
    TempDir dir;
    Logger logger;
    // Rereads the whole file on each call, so every count includes the 10 header lines.
    std::vector<std::string> lines() { return SplitLines(ReadFileText(logger.path())); }
};

// A default-constructed Logger is closed, and each of the three write calls reports failure by
// returning false.
TEST_F(LoggerTest, ClosedLoggerWritesNothing) {
    EXPECT_FALSE(logger.isOpen());
    EXPECT_FALSE(logger.message(LogInfo, "x"));
    EXPECT_FALSE(logger.trace(5, "x"));
    EXPECT_FALSE(logger.plainLine("x"));
}

// open does not create missing directories: the logger stays closed and no log file appears
// anywhere under the temp dir.
TEST_F(LoggerTest, MissingDirectoryLeavesLoggerClosed) {
    logger.open((dir.path() + "\\does\\not\\exist").c_str());
    EXPECT_FALSE(logger.isOpen());
    EXPECT_FALSE(logger.message(LogError, "nothing"));
    EXPECT_TRUE(FindLogFile(dir.path()).empty());
}

// Only the first header line carries a tag and time. The other nine are indented by 18 blanks so
// their text lines up with message text. The seventh line's content is checked only for the
// current year.
TEST_F(LoggerTest, FileNameAndHeader) {
    logger.open(dir.path().c_str());
    ASSERT_TRUE(logger.isOpen());
    EXPECT_EQ(ReadFileText(TodaysName(dir.path())).empty(), false);
    auto all = lines();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_TRUE(std::regex_match(all[0], kMessageLine)) << all[0];
    EXPECT_EQ(all[0].substr(0, 2), "  ");
    EXPECT_EQ(all[0].substr(18), "<start-header>");
    const std::string blanks(18, ' ');
    const std::string rule = "#" + std::string(44, '-');
    EXPECT_EQ(all[1], blanks + rule);
    EXPECT_EQ(all[2], blanks + "# Product Name          : [qxpilotst]");
    EXPECT_EQ(all[3], blanks + "#");
    EXPECT_EQ(all[4], blanks + "# ProcessID             : [" + std::to_string(GetCurrentProcessId()) + "]");
    EXPECT_TRUE(std::regex_match(all[5], std::regex(blanks + R"(# Process Started       : \[\d{4}/[ 1]\d/[ 123]\d - \d\d:\d\d:\d\d\])")))
        << all[5];
    EXPECT_EQ(all[6], blanks + rule);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(all[7].substr(0, 20), blanks + "# ");
    EXPECT_NE(all[7].find(std::to_string(now.wYear)), std::string::npos) << all[7];
    EXPECT_EQ(all[8], blanks + rule);
    EXPECT_EQ(all[9], blanks + "<end-header>");
}

// After the 10 header lines, indexes 10 to 16 are the seven writes in order. Severity 7 is not a
// known level and gets the "--" tag. plainLine has no tag or time, only the 18 blanks.
TEST_F(LoggerTest, LineLayoutsPutTheTextInColumn19) {
    logger.open(dir.path().c_str());
    ASSERT_TRUE(logger.message(LogError, "error %d", 1));
    ASSERT_TRUE(logger.message(LogWarning, "warning"));
    ASSERT_TRUE(logger.message(7, "odd severity"));
    ASSERT_TRUE(logger.trace(5, "\tCredit Class [%s]", "BOND"));
    ASSERT_TRUE(logger.trace(0, "level zero"));
    ASSERT_TRUE(logger.plainLine("plain %s", "text"));
    ASSERT_TRUE(logger.trace(5, "End Dumping\n"));
    std::string text = ReadFileText(logger.path());
    auto all = SplitLines(text);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_TRUE(std::regex_match(all[10], kMessageLine));
    EXPECT_EQ(all[10].substr(0, 3), "EE ");
    EXPECT_EQ(all[10].substr(18), "error 1");
    EXPECT_EQ(all[11].substr(0, 3), "WW ");
    EXPECT_EQ(all[12].substr(0, 3), "-- ");
    EXPECT_TRUE(std::regex_match(all[13], kTraceLine));
    EXPECT_EQ(all[13].substr(0, 3), " 5 ");
    EXPECT_EQ(all[13].substr(18), "\tCredit Class [BOND]");
    EXPECT_EQ(all[14].substr(0, 3), " 0 ");
    EXPECT_EQ(all[15], std::string(18, ' ') + "plain text");
    // The text's own line feed comes before the line end: "End Dumping\n\r\n".
    EXPECT_EQ(all[16].substr(18), "End Dumping\n");
    EXPECT_EQ(text.substr(text.size() - 3), "\n\r\n");
}

TEST_F(LoggerTest, OverlongTextIsCutAndTheLineStillEnds) {
    logger.open(dir.path().c_str());
    std::string huge(20000, 'z');
    logger.message(LogInfo, "%s", huge.c_str());
    logger.message(LogInfo, "after");
    auto all = lines();
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[10].size(), 18 + kLogTextMaxChars);
    EXPECT_EQ(all[11].substr(18), "after");
}

// 10 header + "first run" + "Closing log file." + 10 header + "second run" = 23. Reopening the
// same directory closes the first file with its closing line and appends to the same dated file.
TEST_F(LoggerTest, ReopeningClosesTheOldFileWithItsLineAndAppends) {
    logger.open(dir.path().c_str());
    logger.message(LogInfo, "first run");
    logger.open(dir.path().c_str());
    logger.message(LogInfo, "second run");
    auto all = lines();
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all[10].substr(18), "first run");
    EXPECT_EQ(all[11].substr(18), "Closing log file.");
    EXPECT_EQ(all[12].substr(18), "<start-header>");
    EXPECT_EQ(all[22].substr(18), "second run");
}

// The path is read while the logger is open. After close, the last line is the closing line and
// further writes return false.
TEST_F(LoggerTest, CloseWritesTheClosingLine) {
    logger.open(dir.path().c_str());
    std::string path = logger.path();
    logger.close();
    auto all = SplitLines(ReadFileText(path));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().substr(18), "Closing log file.");
    EXPECT_FALSE(logger.message(LogInfo, "closed"));
}

// Every line of `lines` after the header must be one whole "<tag> <n>" line; returns the set of them.
std::set<std::string> WholeLines(const std::vector<std::string>& all) {
    // A set drops order and duplicates, so callers check both the total line count and membership.
    // Header lines pass the check through their blank prefix.
    std::set<std::string> seen;
    for (const std::string& line : all) {
        EXPECT_TRUE(std::regex_match(line, kMessageLine) || line.substr(0, 18) == std::string(18, ' '))
            << "torn line: [" << line << "]";
        if (line.size() > 18) seen.insert(line.substr(18));
    }
    return seen;
}

// 10 + 2 × 3000 = 6010 lines. The count catches merged or lost lines, WholeLines catches torn
// ones, and the set lookups catch any that are missing.
TEST_F(LoggerTest, TwoThreadsNeverTearOrLoseLines) {
    logger.open(dir.path().c_str());
    constexpr int kLines = 3000;
    auto writer = [&](const char* tag) {
        for (int i = 0; i < kLines; ++i) logger.message(LogInfo, "%s %d", tag, i);
    };
    std::thread a(writer, "thread-a"), b(writer, "thread-b");
    a.join();
    b.join();
    auto all = lines();
    ASSERT_EQ(all.size(), 10u + 2 * kLines);
    auto seen = WholeLines(all);
    for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(seen.count("thread-a " + std::to_string(i))) << i;
        EXPECT_TRUE(seen.count("thread-b " + std::to_string(i))) << i;
    }
}

// Each qx_logwriter process takes the directory, a tag and a count, and opens the same dated file.
// Each adds its own header and closing line, so the total is 2 × (10 + 1 + 2000) = 4022.
TEST_F(LoggerTest, TwoProcessesSharingTheFileNeverTearOrLoseLines) {
    constexpr int kLines = 2000;
    std::string tool = "\"" + BinPath("qx_logwriter.exe") + "\" \"" + dir.path() + "\" ";
    ChildProcess a, b;
    ASSERT_TRUE(a.start(tool + "proc-a " + std::to_string(kLines)));
    ASSERT_TRUE(b.start(tool + "proc-b " + std::to_string(kLines)));
    ASSERT_EQ(a.wait(std::chrono::seconds(120)), 0u);
    ASSERT_EQ(b.wait(std::chrono::seconds(120)), 0u);
    auto all = SplitLines(ReadFileText(FindLogFile(dir.path())));
    // Two headers, two closing lines, every line of both writers.
    ASSERT_EQ(all.size(), 2u * (10 + 1 + kLines));
    auto seen = WholeLines(all);
    for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(seen.count("proc-a " + std::to_string(i))) << i;
        EXPECT_TRUE(seen.count("proc-b " + std::to_string(i))) << i;
    }
}

}  // namespace

namespace {

// Another process's hold on the whole file, as a second daemon writing a line takes it.
class ForeignRangeLock {
public:
    // Both share flags let this handle coexist with the logger's own handle. The exclusive
    // LockFileEx from offset 0 over MAXDWORD:MAXDWORD bytes covers the whole file, so the logger
    // cannot take its lock.
    explicit ForeignRangeLock(const std::string& path)
        : m_file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (m_file != INVALID_HANDLE_VALUE)
            m_locked = LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &m_overlapped) != FALSE;
    }
    ~ForeignRangeLock() {
        unlock();
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }
    ForeignRangeLock(const ForeignRangeLock&) = delete;
    ForeignRangeLock& operator=(const ForeignRangeLock&) = delete;
    bool locked() const { return m_locked; }
    // m_locked is cleared so the destructor's unlock does nothing after an explicit unlock.
    void unlock() {
        if (m_locked) UnlockFileEx(m_file, 0, MAXDWORD, MAXDWORD, &m_overlapped);
        m_locked = false;
    }

private:
    HANDLE m_file;
    OVERLAPPED m_overlapped{};
    bool m_locked = false;
};

// A file that stays locked (a stuck writer elsewhere, a share that stopped answering) must not hold the
// daemon's writers for ever: lines that cannot get the lock in time are counted and reported once it can.
TEST_F(LoggerTest, AFileLockedElsewhereCostsLinesNotAHangAndTheLossIsReported) {
    logger.open(dir.path().c_str());
    ASSERT_TRUE(logger.isOpen());
    {
        ForeignRangeLock held(logger.path());
        ASSERT_TRUE(held.locked());
        // While the lock is held, both writes give up and return false. After the unlock, the next
        // write first reports the two lost lines as a warning, then writes "after".
        EXPECT_FALSE(logger.message(LogError, "lost one"));
        EXPECT_FALSE(logger.trace(3, "lost two"));
        held.unlock();
        EXPECT_TRUE(logger.message(LogInfo, "after"));
    }
    const std::string path = logger.path();
    logger.close();
    std::vector<std::string> texts;
    // Keeps the three-character tag field and the text and drops the time, so lines compare
    // exactly: an info line becomes "   after". Lines of 18 characters or fewer are kept whole.
    for (const std::string& line : SplitLines(ReadFileText(path))) texts.push_back(line.size() > 18 ? line.substr(0, 3) + line.substr(18) : line);
    ASSERT_GE(texts.size(), 3u);
    const std::vector<std::string> tail(texts.end() - 3, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "WW 2 log line(s) could not be written: the log file stayed locked by another process for "
                        "more than 2000 ms",
                        "   after", "   Closing log file."}));
    // No "lost" text appears anywhere, so the failed lines were dropped, not written late.
    for (const std::string& text : texts) EXPECT_EQ(text.find("lost"), std::string::npos) << text;
}

// The emergency exit closes the log only if it can get hold of the logger at once: a writer stuck in a write (a
// log on a share that stopped answering; here a pipe nobody reads) holds the writer lock for as long as it is
// stuck, and waiting for it would keep the process from ending.
TEST_F(LoggerTest, AWriterStuckInAWriteKeepsTheEmergencyCloseFromWaiting) {
    // Nobody reads the pipe at first, so once its buffer fills, a write blocks inside the logger
    // while holding the writer lock.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    logger.attach(writeEnd);
    std::atomic<int> written{0};
    std::thread writer([&] {
        const std::string text(15000, 'x');
        for (int i = 0; i < 64; ++i) {
            logger.message(LogInfo, "%s", text.c_str());
            ++written;
        }
    });
    // Stuck once neither the lines written nor the bytes in the pipe move any more.
    auto inPipe = [&] {
        DWORD available = 0;
        PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
        return available;
    };
    // Sampled every 300 ms. The writer counts as stuck when two samples in a row see the same line
    // count and the same non-zero byte count. Starting lines at -1 means the first sample never
    // matches.
    int lines = -1;
    DWORD bytes = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const int nowLines = written;
            const DWORD nowBytes = inPipe();
            const bool still = nowLines == lines && nowBytes == bytes && nowBytes > 0;
            lines = nowLines;
            bytes = nowBytes;
            return still;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(300)));
    // If all 64 writes finished, the pipe absorbed everything and no writer was stuck.
    ASSERT_LT(written.load(), 64) << "the pipe never filled up";

    // -1 means closeWithin has not returned yet. It must return false within the 20 s, not block
    // behind the stuck writer.
    std::atomic<int> closed{-1};
    std::thread closer([&] { closed = logger.closeWithin(200) ? 1 : 0; });
    const bool returned = WaitUntil([&] { return closed != -1; }, std::chrono::seconds(20));
    EXPECT_TRUE(returned) << "the close waited for the stuck writer";
    EXPECT_EQ(closed.load(), 0);

    // Unstuck: the writer goes on and ends, and the close can be done.
    std::thread reader([&] {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
    });
    writer.join();
    closer.join();
    // With the writer finished the lock is free, and closeWithin succeeds within its 200 ms.
    EXPECT_TRUE(logger.closeWithin(200));
    CloseHandle(writeEnd);
    reader.join();
    CloseHandle(readEnd);
}

}  // namespace
