// The bridge's and the links' logs on a shared machine: readable by their owner only, never a file someone else
// put there, within a size (two files at most), and refusals within a budget a flood cannot pass. What the files
// hold and how they are made is checked on real files; another account's file as a table (Wine names every file
// the user's own, but a hard link shows under Wine as it would under Windows).
#include "bridge/OwnerOnlyFile.h"
#include "bridge/listener/BridgeLog.h"

#include "tests/support/TestSupport.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxbridge {
namespace {

using qxtest::ReadFileText;
using qxtest::SplitLines;
using qxtest::TempDir;
using qxtest::WriteFileText;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// The SIDs the file's access list grants anything to.
std::vector<std::string> Grantees(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::string> sids;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
            sids.emplace_back(text);
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return sids;
}

// Nobody but the user (and the system itself, which Wine always names) may read it.
void ExpectOwnerOnly(const std::string& path) {
    const std::optional<std::wstring> user = CurrentUserSid();
    ASSERT_TRUE(user);
    const std::string mine(user->begin(), user->end());
    for (const std::string& sid : Grantees(path)) EXPECT_TRUE(sid == mine || sid == "S-1-5-18") << path << ": " << sid;
}

TEST(PrivateLogTest, AFileSomeoneElseCouldHaveMadeIsRefused) {
    const std::wstring me = L"S-1-5-21-1-2-3-1001";
    struct Case {
        const char* name;
        ExistingFile file;
        const char* problemHas;  // empty: used
    };
    const Case cases[] = {
        {"the user's own", {me, 1, false}, ""},
        {"another account's", {L"S-1-5-21-1-2-3-1002", 1, false}, "another account (S-1-5-21-1-2-3-1002) owns it"},
        {"the administrators'", {L"S-1-5-32-544", 1, false}, "another account (S-1-5-32-544)"},
        {"an owner that cannot be read", {L"", 1, false}, "owner cannot be told"},
        {"a second name of another file", {me, 2, false}, "it has 2 names"},
        {"a symbolic link", {me, 1, true}, "a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = ForeignFileProblem(c.file, me);
        if (*c.problemHas == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problemHas), std::string::npos) << problem;
        }
    }
    EXPECT_EQ(OwnerOnlySddl(me), L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(RotatedPath(L"C:\\logs\\QXBridge-47801.log"), L"C:\\logs\\QXBridge-47801.1.log");
    EXPECT_EQ(RotatedPath(L"C:\\lo.gs\\qxpilot-links"), L"C:\\lo.gs\\qxpilot-links.1");
}

TEST(PrivateLogTest, LogsAreTheOwnersAloneAndNeverAnotherFileUnderTheirName) {
    TempDir dir;
    // Made new: owner-only.
    const std::string log = dir.file("QXBridge-1.log");
    {
        BridgeLog bridgeLog;
        ASSERT_EQ(bridgeLog.Open(Wide(log)), "");
        bridgeLog.Write("first");
    }
    ExpectOwnerOnly(log);
    // Already there and private: appended to.
    {
        BridgeLog bridgeLog;
        ASSERT_EQ(bridgeLog.Open(Wide(log)), "");
        bridgeLog.Write("second");
    }
    ASSERT_EQ(SplitLines(ReadFileText(log)).size(), 2u);
    ExpectOwnerOnly(log);
    // Already there, the user's own, left readable by others by an older version: made owner-only again and
    // appended to, or, where the system will not make it so, not used at all (Wine widens rather than narrows
    // such a file's Unix mode).
    const std::string old = dir.file("old.log");
    WriteFileText(old, "older line\r\n");
    {
        BridgeLog bridgeLog;
        const std::string opened = bridgeLog.Open(Wide(old));
        if (opened.empty()) {
            bridgeLog.Write("newer line");
            ExpectOwnerOnly(old);
            EXPECT_EQ(SplitLines(ReadFileText(old)).size(), 2u);
        } else {
            EXPECT_EQ(opened, "others may read it, and it cannot be made readable by its owner only");
            EXPECT_FALSE(bridgeLog.IsOpen());
            bridgeLog.Write("newer line");
            EXPECT_EQ(ReadFileText(old), "older line\r\n");
        }
    }

    // Another name of the trader's own file, planted where the log goes: refused, and the file is untouched.
    const std::string trader = dir.file("orders.txt");
    WriteFileText(trader, "the trader's own file\r\n");
    const std::string planted = dir.file("QXBridge-2.log");
    ASSERT_TRUE(CreateHardLinkA(planted.c_str(), trader.c_str(), nullptr));
    BridgeLog bridgeLog;
    const std::string refused = bridgeLog.Open(Wide(planted));
    EXPECT_NE(refused.find("it has 2 names"), std::string::npos) << refused;
    EXPECT_FALSE(bridgeLog.IsOpen());
    bridgeLog.Write("must go nowhere");
    EXPECT_EQ(AppendSharedLogLine(Wide(planted), "must go nowhere\r\n", kLogFileCap, 1000).find("it has 2 names") !=
                  std::string::npos,
              true);
    EXPECT_EQ(ReadFileText(trader), "the trader's own file\r\n");
}

TEST(PrivateLogTest, ALogIsSetAsideAtItsCapAndTwoFilesAreKept) {
    TempDir dir;
    const std::string path = dir.file("QXBridge-3.log");
    const std::string aside = dir.file("QXBridge-3.1.log");
    {
        BridgeLog log(1000);
        ASSERT_EQ(log.Open(Wide(path)), "");
        for (int i = 0; i < 100; ++i) log.Write("line " + std::to_string(i) + " " + std::string(40, 'x'));
    }
    const std::string current = ReadFileText(path);
    const std::string previous = ReadFileText(aside);
    EXPECT_LE(current.size(), 1000u);
    EXPECT_LE(previous.size(), 1000u);
    EXPECT_GT(previous.size(), 900u);
    const std::vector<std::string> lines = SplitLines(current);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("line 99 "), std::string::npos) << lines.back();
    // The lines kept are whole and follow each other across the two files.
    std::vector<std::string> kept = SplitLines(previous);
    kept.insert(kept.end(), lines.begin(), lines.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NE(kept[i].find("line " + std::to_string(100 - kept.size() + i) + " " + std::string(40, 'x')),
                  std::string::npos)
            << kept[i];
    }
    ExpectOwnerOnly(path);
    ExpectOwnerOnly(aside);

    // The links' log, written by many processes, the same way.
    const std::string links = dir.file("qxpilot-links.log");
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(AppendSharedLogLine(Wide(links), "link " + std::to_string(i) + " " + std::string(40, 'y') + "\r\n",
                                      1000, 1000),
                  "");
    EXPECT_LE(ReadFileText(links).size(), 1000u);
    EXPECT_LE(ReadFileText(dir.file("qxpilot-links.1.log")).size(), 1000u);
    EXPECT_NE(SplitLines(ReadFileText(links)).back().find("link 99 "), std::string::npos);
    ExpectOwnerOnly(links);
}

TEST(PrivateLogTest, RefusalsTakeABudgetAMinuteAndTheRestIsCounted) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    LineBudget budget(3);
    const std::pair<int, bool> kTakes[] = {{0, true}, {1, true}, {59000, true}, {59500, false}, {59999, false},
                                           {60000, true}, {60001, true}, {61000, true}, {62000, false}};
    for (const auto& [ms, taken] : kTakes) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(budget.Take(t0 + std::chrono::milliseconds(ms)), taken);
    }
    EXPECT_EQ(budget.TakeLeftOut(), 3u);
    EXPECT_EQ(budget.TakeLeftOut(), 0u);

    // In the log: a flood of refusals leaves the budget's lines and one count.
    TempDir dir;
    const std::string path = dir.file("QXBridge-4.log");
    Clock::time_point now = t0;
    {
        BridgeLog log(kLogFileCap, [&now] { return now; });
        ASSERT_EQ(log.Open(Wide(path)), "");
        for (unsigned i = 0; i < BridgeLog::kRefusalLinesPerMinute + 250; ++i) log.Refusal("Refused " + std::to_string(i));
        // A line of the bridge's own is written at once, and the count of what was left out before it.
        log.Write("Request 1 sent");
        now += std::chrono::minutes(1);
        log.Refusal("Refused in the next minute");
        log.Refusal("Refused again");
        log.Flush();
    }
    const std::vector<std::string> lines = SplitLines(ReadFileText(path));
    const std::size_t perMinute = BridgeLog::kRefusalLinesPerMinute;
    ASSERT_EQ(lines.size(), perMinute + 4u);
    EXPECT_NE(lines[perMinute - 1].find("Refused " + std::to_string(perMinute - 1)), std::string::npos);
    EXPECT_NE(lines[perMinute].find("250 more refusals were not written one by one (more than 600 in a minute)"),
              std::string::npos)
        << lines[perMinute];
    EXPECT_NE(lines[perMinute + 1].find("Request 1 sent"), std::string::npos);
    EXPECT_NE(lines[perMinute + 2].find("Refused in the next minute"), std::string::npos);
    EXPECT_NE(lines[perMinute + 3].find("Refused again"), std::string::npos);
}

}  // namespace
}  // namespace qxbridge
