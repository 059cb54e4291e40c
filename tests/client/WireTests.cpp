// What the exports of IQXPilotSt.dll send, byte for byte, and what they return, against a recording window of
// the daemon's class.
#include "client/IQXPilotSt.h"
#include "common/QXRequests.h"
#include "tests/client/RecordingReceiver.h"
#include "tests/client/WireBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

using namespace qxtest;

namespace {

using wire::kModuleSize;
using wire::kPilotSize;
using wire::kPilotWindowsSize;
using wire::kStartSize;
using wire::kWindowKindsOffset;

// One export call, the request code it must send and the exact record. Empty bytes means the
// request must have cbData 0 and a null lpData, both of which SameRequest checks.
struct WireCase {
    const char* name;
    std::function<int32_t()> call;
    ULONG_PTR code;
    std::vector<std::uint8_t> bytes;  // empty: no record
};

class WireTest : public ::testing::Test {
protected:
    // The no-daemon tests need a session without any real daemon window, so a stray one is removed
    // first.
    void SetUp() override { KillStrayDaemon(); }

    // Each case must return IQXP_OK and produce exactly one WM_COPYDATA. clear() first drops what
    // the previous case sent.
    void RunCases(RecordingReceiver& receiver, const std::vector<WireCase>& cases) {
        for (const WireCase& c : cases) {
            SCOPED_TRACE(c.name);
            receiver.clear();
            EXPECT_EQ(c.call(), IQXP_OK);
            auto requests = receiver.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(SameRequest(requests[0], c.code, c.bytes));
        }
    }
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST_F(WireTest, EachSendingExportPutsItsExactRecordOnTheWire) {
    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.ready());

    // Each string is one character shorter than its field (64 and 256 for start, 32 for module and
    // kind), so it must arrive whole with the last byte left as the terminator.
    const std::string a63 = Repeat('a', 63), b255 = Repeat('b', 255);
    const std::string m31 = Repeat('m', 31), k31 = Repeat('k', 31);
    std::vector<WireCase> cases = {
        {"start, plain texts", [] { return StartQuodrix("127.0.0.1", 7001, "qxpilot.dat"); }, 1,
         WireBytes(kStartSize).text(0, 64, "127.0.0.1").int32(64, 7001).text(68, 256, "qxpilot.dat").bytes()},
        {"start, null texts are empty", [] { return StartQuodrix(nullptr, -5, nullptr); }, 1,
         WireBytes(kStartSize).int32(64, -5).bytes()},
        {"start, texts of width-1 arrive whole", [&] { return StartQuodrix(a63.c_str(), INT_MIN, b255.c_str()); },
         1, WireBytes(kStartSize).text(0, 64, a63).int32(64, INT_MIN).text(68, 256, b255).bytes()},
        {"start, longer texts are cut to width-1",
         [] { return StartQuodrix(Repeat('a', 64).c_str(), INT_MAX, Repeat('c', 400).c_str()); }, 1,
         WireBytes(kStartSize).text(0, 64, Repeat('a', 63)).int32(64, INT_MAX).text(68, 256, Repeat('c', 255)).bytes()},
        {"module, plain texts", [] { return AddPilotingModule("Trader", "Vista"); }, 2,
         WireBytes(kModuleSize).text(0, 32, "Trader").text(32, 32, "Vista").bytes()},
        {"module, width-1 whole", [&] { return AddPilotingModule(m31.c_str(), k31.c_str()); }, 2,
         WireBytes(kModuleSize).text(0, 32, m31).text(32, 32, k31).bytes()},
        {"module, 40 characters cut to 31",
         [] { return AddPilotingModule("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", Repeat('k', 32).c_str()); }, 2,
         WireBytes(kModuleSize).text(0, 32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234").text(32, 32, k31).bytes()},
        {"module, null texts", [] { return AddPilotingModule(nullptr, nullptr); }, 2, WireBytes(kModuleSize).bytes()},
        {"pilot, every field",
         [] {
             // Integers fill offsets 0, 4, 8 and 12, and the texts follow from 16 with widths 33,
             // 11, 6, 13, 4, 6 and 33. They end at 89 + 33 = 122, so bytes 122 and 123 of the
             // 124-byte record stay zero.
             return PilotQuodrix(25, 7, 1, 99, "ABC", "EXTRA", "GRP", "XS0000000017", "EUR", "CC1", "UNDER");
         },
         3,
         WireBytes(kPilotSize)
             .int32(0, 25).int32(4, 7).int32(8, 1).int32(12, 99)
             .text(16, 33, "ABC").text(49, 11, "EXTRA").text(60, 6, "GRP").text(66, 13, "XS0000000017")
             .text(79, 4, "EUR").text(83, 6, "CC1").text(89, 33, "UNDER")
             .bytes()},
        {"pilot, null texts and extreme integers",
         [] {
             // Through WireBytes::int32, 0x01020304 is expected as bytes 04 03 02 01 at offset 12,
             // and -1 and INT_MIN check that sign bits pass unchanged. Null texts leave their
             // fields all zero.
             return PilotQuodrix(-1, INT_MAX, INT_MIN, 0x01020304, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
         },
         3, WireBytes(kPilotSize).int32(0, -1).int32(4, INT_MAX).int32(8, INT_MIN).int32(12, 0x01020304).bytes()},
        {"pilot, texts of width-1 arrive whole",
         [] {
             // Every text is exactly its width minus one (32, 10, 5, 12, 3, 5, 32) and must arrive
             // whole.
             return PilotQuodrix(1, 2, 3, 4, Repeat('s', 32).c_str(), Repeat('e', 10).c_str(), Repeat('g', 5).c_str(),
                                 Repeat('i', 12).c_str(), Repeat('c', 3).c_str(), Repeat('k', 5).c_str(),
                                 Repeat('u', 32).c_str());
         },
         3,
         WireBytes(kPilotSize)
             .int32(0, 1).int32(4, 2).int32(8, 3).int32(12, 4)
             .text(16, 33, Repeat('s', 32)).text(49, 11, Repeat('e', 10)).text(60, 6, Repeat('g', 5))
             .text(66, 13, Repeat('i', 12)).text(79, 4, Repeat('c', 3)).text(83, 6, Repeat('k', 5)).text(89, 33, Repeat('u', 32))
             .bytes()},
        {"pilot, longer texts cut to width-1 without touching the next field",
         [] {
             // Every text is at least one character too long, for example 50 's' for a 33-byte
             // field. Each must be cut to width minus one with its last byte still zero, so no
             // text runs into the next field.
             return PilotQuodrix(1, 2, 3, 4, Repeat('s', 50).c_str(), Repeat('e', 11).c_str(), Repeat('g', 6).c_str(),
                                 Repeat('i', 13).c_str(), Repeat('c', 4).c_str(), Repeat('k', 60).c_str(),
                                 Repeat('u', 33).c_str());
         },
         3,
         WireBytes(kPilotSize)
             .int32(0, 1).int32(4, 2).int32(8, 3).int32(12, 4)
             .text(16, 33, Repeat('s', 32)).text(49, 11, Repeat('e', 10)).text(60, 6, Repeat('g', 5))
             .text(66, 13, Repeat('i', 12)).text(79, 4, Repeat('c', 3)).text(83, 6, Repeat('k', 5)).text(89, 33, Repeat('u', 32))
             .bytes()},
        {"stop, no record", [] { return StopDaemon(); }, 4, {}},
    };
    // The last case, stop, expects code 4 with no record at all.
    RunCases(receiver, cases);
}

// The pilot record of PilotQuodrix, byte for byte, then the kinds: one bit each, whatever the spelling.
TEST_F(WireTest, PilotQuodrixWindowsPutsThePilotRecordAndItsKindsOnTheWire) {
    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    // PilotQuodrixWindows returns IQXP_OK only for this answer (see the next test), and RunCases
    // requires IQXP_OK.
    receiver.answerWith(PILOT_ANSWER_ACCEPTED);
    using namespace wire;
    // The 128-byte expectation is the same pilot fields as PilotQuodrix, followed by the kinds
    // mask as a 32-bit little-endian value at offset 124.
    auto pilot = [](std::int32_t kinds) {
        return WireBytes(kPilotWindowsSize)
            .int32(0, 25).int32(4, 7).int32(8, 1).int32(12, 99)
            .text(16, 33, "ABC").text(49, 11, "EXTRA").text(60, 6, "GRP").text(66, 13, "XS0000000017")
            .text(79, 4, "EUR").text(83, 6, "CC1").text(89, 33, "UNDER")
            .int32(kWindowKindsOffset, kinds);
    };
    // Returns a callable that keeps only the pointer. `every` therefore lives until the end of the
    // test, past every call made by RunCases.
    auto call = [](const char* kinds) {
        return [kinds] {
            return PilotQuodrixWindows(kinds, 25, 7, 1, 99, "ABC", "EXTRA", "GRP", "XS0000000017", "EUR", "CC1",
                                       "UNDER");
        };
    };
    const std::string every = "All,Vista,FullQuote,OrderBook,TimeSales,News,Chart";
    // " news ,\tORDERBOOK, timesales,News" gives News|OrderBook|TimeSales = 32 | 8 | 16 = 56.
    // Blanks and tabs around names are ignored, letter case does not matter, and News named twice
    // still sets one bit. "All" sets bit 0 alone and does not expand into the other bits.
    std::vector<WireCase> cases = {
        {"Chart", call("Chart"), 5, pilot(kChartBit).bytes()},
        {"Vista,FullQuote", call("Vista,FullQuote"), 5, pilot(kVistaBit | kFullQuoteBit).bytes()},
        {"All", call("All"), 5, pilot(kAllBit).bytes()},
        {"every name", call(every.c_str()), 5,
         pilot(kAllBit | kVistaBit | kFullQuoteBit | kOrderBookBit | kTimeSalesBit | kNewsBit | kChartBit).bytes()},
        {"letter case, blanks and a duplicate", call(" news ,\tORDERBOOK, timesales,News"), 5,
         pilot(kNewsBit | kOrderBookBit | kTimeSalesBit).bytes()},
        {"null texts and extreme integers",
         [] {
             return PilotQuodrixWindows("Vista", -1, INT_MAX, INT_MIN, 0x01020304, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
         },
         5,
         WireBytes(kPilotWindowsSize)
             .int32(0, -1).int32(4, INT_MAX).int32(8, INT_MIN).int32(12, 0x01020304)
             .int32(kWindowKindsOffset, kVistaBit)
             .bytes()},
        {"longer texts cut to width-1 without touching the next field",
         [] {
             return PilotQuodrixWindows("Chart", 1, 2, 3, 4, Repeat('s', 50).c_str(), Repeat('e', 11).c_str(),
                                        Repeat('g', 6).c_str(), Repeat('i', 13).c_str(), Repeat('c', 4).c_str(),
                                        Repeat('k', 60).c_str(), Repeat('u', 33).c_str());
         },
         5,
         WireBytes(kPilotWindowsSize)
             .int32(0, 1).int32(4, 2).int32(8, 3).int32(12, 4)
             .text(16, 33, Repeat('s', 32)).text(49, 11, Repeat('e', 10)).text(60, 6, Repeat('g', 5))
             .text(66, 13, Repeat('i', 12)).text(79, 4, Repeat('c', 3)).text(83, 6, Repeat('k', 5)).text(89, 33, Repeat('u', 32))
             .int32(kWindowKindsOffset, kChartBit)
             .bytes()},
    };
    RunCases(receiver, cases);

    // The same instrument through PilotQuodrix: the first 124 bytes are its record exactly.
    receiver.clear();
    // The same instrument is sent both ways, so the two requests can be compared byte for byte.
    ASSERT_EQ(PilotQuodrix(25, 7, 1, 99, "ABC", "EXTRA", "GRP", "XS0000000017", "EUR", "CC1", "UNDER"), IQXP_OK);
    ASSERT_EQ(PilotQuodrixWindows("Chart", 25, 7, 1, 99, "ABC", "EXTRA", "GRP", "XS0000000017", "EUR", "CC1", "UNDER"),
              IQXP_OK);
    auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].bytes.size(), kPilotWindowsSize);
    // The first 124 bytes of the windows record must equal the whole pilot record. Only the 4
    // bytes at offset 124 are added.
    EXPECT_EQ(std::vector<std::uint8_t>(requests[1].bytes.begin(), requests[1].bytes.begin() + kPilotSize),
              requests[0].bytes);
}

// The daemon's answer decides the code: never 0 unless the daemon said it has the request. A daemon older than
// the request answers 0, as for every request it ignores.
TEST_F(WireTest, PilotQuodrixWindowsReturnsWhatTheDaemonAnswered) {
    // SameThread mode makes the window procedure run inside the library's send on this thread, so
    // the error it leaves is still set when the export returns.
    RecordingReceiver receiver(RecordingReceiver::Mode::SameThread);
    ASSERT_TRUE(receiver.ready());
    struct Case {
        const char* name;
        LRESULT answer;
        DWORD errorLeft;
        int32_t expected;
    };
    // Only the three PILOT_ANSWER values map to their own codes. 0, 1, -1 and ACCEPTED + 3 all
    // give IQXP_DAEMON_TOO_OLD, and a non-zero error left by the receiver does not change that.
    const Case cases[] = {
        {"accepted", PILOT_ANSWER_ACCEPTED, 0, IQXP_OK},
        {"a kind the daemon does not know", PILOT_ANSWER_UNKNOWN_KINDS, 0, IQXP_UNKNOWN_WINDOW_KIND},
        {"refused (malformed, or stopping)", PILOT_ANSWER_REFUSED, 0, IQXP_REQUEST_REFUSED},
        {"an older daemon: 0", 0, 0, IQXP_DAEMON_TOO_OLD},
        {"an older daemon, a stale thread error kept", 0, 14007, IQXP_DAEMON_TOO_OLD},
        {"not delivered: 0 and the platform's error", 0, ERROR_ACCESS_DENIED, IQXP_DAEMON_TOO_OLD},
        {"1 is no answer", 1, 0, IQXP_DAEMON_TOO_OLD},
        {"an answer of another request", static_cast<LRESULT>(PILOT_ANSWER_ACCEPTED) + 3, 0, IQXP_DAEMON_TOO_OLD},
        {"a negative value", -1, 0, IQXP_DAEMON_TOO_OLD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        receiver.answerWith(c.answer);
        receiver.leaveError(c.errorLeft);
        EXPECT_EQ(PilotQuodrixWindows("Chart", 25, 7, 1, 0, "ABC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.expected);
        // Whatever the answer, GetSystemLastError reports the error the receiver left, 0 when it
        // left none.
        EXPECT_EQ(static_cast<DWORD>(GetSystemLastError()), c.errorLeft) << "the send's error, as for the others";
        EXPECT_EQ(receiver.requests().size(), 1u);
    }
}

// Without a daemon: the list is read first (108), then the daemon looked for (100).
TEST_F(WireTest, PilotQuodrixWindowsReadsTheListBeforeLookingForTheDaemon) {
    // Without a daemon, the no-daemon code 100 must lose to a bad list, which shows that the list
    // is checked first.
    ASSERT_EQ(DaemonWindowPid(), 0u);
    auto callWith = [](const char* kinds) {
        return PilotQuodrixWindows(kinds, 25, 7, 1, 0, "ABC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(callWith("Bogus"), IQXP_UNKNOWN_WINDOW_KIND);
    // A null list counts as unreadable, like an unknown name.
    EXPECT_EQ(callWith(nullptr), IQXP_UNKNOWN_WINDOW_KIND);
    // A readable list gets past the check and only then fails the daemon lookup.
    EXPECT_EQ(callWith("Chart"), IQXP_NO_DAEMON);
}

TEST_F(WireTest, StartQuodrixUtf8ConvertsOnlyTheConfigurationFile) {
    // Every expected byte below assumes code page 1252, so any other page skips the test rather
    // than fail it.
    if (GetACP() != 1252) GTEST_SKIP() << "expectations are written for ANSI code page 1252, this one is " << GetACP();
    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.ready());

    // U+00E9 is 0xE9 in 1252; U+20AC is 0x80; U+4E2D and U+1F600 are missing (one '?' per UTF-16 unit);
    // malformed bytes become U+FFFD, then '?'.
    std::vector<WireCase> cases = {
        {"address passed byte for byte", [] { return StartQuodrix_Utf8("\xC3\xA9h\xFF", 7, "conf\xC3\xA9.dat"); }, 1,
         WireBytes(kStartSize).text(0, 64, "\xC3\xA9h\xFF").int32(64, 7).text(68, 256, "conf\xE9.dat").bytes()},
        {"euro sign", [] { return StartQuodrix_Utf8("h", 1, "\xE2\x82\xAC.dat"); }, 1,
         WireBytes(kStartSize).text(0, 64, "h").int32(64, 1).text(68, 256, "\x80.dat").bytes()},
        {"characters the code page lacks", [] { return StartQuodrix_Utf8("h", 1, "\xE4\xB8\xAD_\xF0\x9F\x98\x80"); },
         1, WireBytes(kStartSize).text(0, 64, "h").int32(64, 1).text(68, 256, "?_??").bytes()},
        {"malformed UTF-8", [] { return StartQuodrix_Utf8("h", 1, "x\xFF\xFEy\xC3"); }, 1,
         WireBytes(kStartSize).text(0, 64, "h").int32(64, 1).text(68, 256, "x??y?").bytes()},
        {"converted text cut to 255",
         [] {
             // 260 two-byte é become 260 bytes of 0xE9 in code page 1252. They are cut to 255,
             // leaving the field's last byte zero, and the null address leaves its field all zero.
             std::string twoHundredSixtyEAcute;
             for (int i = 0; i < 260; ++i) twoHundredSixtyEAcute += "\xC3\xA9";
             return StartQuodrix_Utf8(nullptr, 2, twoHundredSixtyEAcute.c_str());
         },
         1, WireBytes(kStartSize).int32(64, 2).text(68, 256, Repeat('\xE9', 255)).bytes()},
    };
    // Each case must send exactly one start request with code 1.
    RunCases(receiver, cases);
}

// Every sending export, as a callable.
std::vector<std::pair<const char*, std::function<int32_t()>>> SendingExports() {
    // All six sending exports, each with valid arguments so the call gets as far as the send. The
    // window list is "Vista", a readable one.
    return {
        {"StopDaemon", [] { return StopDaemon(); }},
        {"StartQuodrix", [] { return StartQuodrix("127.0.0.1", 7001, "qxpilot.dat"); }},
        {"StartQuodrix_Utf8", [] { return StartQuodrix_Utf8("127.0.0.1", 7001, "qxpilot.dat"); }},
        {"AddPilotingModule", [] { return AddPilotingModule("Trader", "Vista"); }},
        {"PilotQuodrix", [] { return PilotQuodrix(25, 7, 1, 0, "ABC", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr); }},
        {"PilotQuodrixWindows", [] { return PilotQuodrixWindows("Vista", 25, 7, 1, 0, "ABC", nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr); }},
    };
}

// Leaves a non-zero value in the library's last error, through a send that the receiver answers with an error.
void ProvokeLastError(DWORD error) {
    RecordingReceiver receiver(RecordingReceiver::Mode::SameThread);
    ASSERT_TRUE(receiver.ready());
    receiver.leaveError(error);
    // The receiver leaves `error` on this thread during the send, and the library reports it
    // afterwards. The receiver is destroyed when this function returns, so no window of its class
    // is left for the caller's next call.
    ASSERT_EQ(AddPilotingModule("m", "k"), IQXP_OK);
    ASSERT_EQ(static_cast<DWORD>(GetSystemLastError()), error);
}

TEST_F(WireTest, TheErrorLeftBySendMessageIsRecordedAndKeptUntilTheNextCall) {
    // The window procedure runs on the sending thread here, so the error it leaves is what SendMessageA leaves.
    RecordingReceiver receiver(RecordingReceiver::Mode::SameThread);
    ASSERT_TRUE(receiver.ready());
    // Answering ACCEPTED lets PilotQuodrixWindows return IQXP_OK like the other exports.
    receiver.leaveError(1234);
    receiver.answerWith(PILOT_ANSWER_ACCEPTED);
    for (const auto& [name, call] : SendingExports()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), IQXP_OK);
        // The value stays 1234 after the call, and the second read shows that reading it does not
        // reset it.
        EXPECT_EQ(GetSystemLastError(), 1234);
        EXPECT_EQ(GetSystemLastError(), 1234) << "reading it changes nothing";
    }
    // One request per export: none of them sent twice or skipped the send.
    ASSERT_EQ(receiver.requests().size(), SendingExports().size());
}

TEST_F(WireTest, AnOlderThreadErrorIsClearedBeforeTheSend) {
    RecordingReceiver receiver(RecordingReceiver::Mode::SameThread);
    ASSERT_TRUE(receiver.ready());
    receiver.answerWith(PILOT_ANSWER_ACCEPTED);
    for (const auto& [name, call] : SendingExports()) {
        SCOPED_TRACE(name);
        receiver.clear();
        // A stale error is set before each call. The receiver's errorAtEntry of 0 shows the export
        // cleared it before sending, and the 0 afterwards follows because this receiver leaves
        // none.
        SetLastError(ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(call(), IQXP_OK);
        auto requests = receiver.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].errorAtEntry, 0u);
        EXPECT_EQ(GetSystemLastError(), 0);
    }
}

TEST_F(WireTest, WithoutADaemonEverySendingExportReturns100AndClearsTheError) {
    ASSERT_EQ(DaemonWindowPid(), 0u);
    for (const auto& [name, call] : SendingExports()) {
        SCOPED_TRACE(name);
        // Each iteration first makes the library's last error 1234, so the 0 read after the
        // no-daemon call shows that path clears it instead of keeping the old value.
        ProvokeLastError(1234);
        EXPECT_EQ(call(), IQXP_NO_DAEMON);
        EXPECT_EQ(GetSystemLastError(), 0);
    }
}

TEST_F(WireTest, ArgumentFailuresSendNothingAndLeaveNoError) {
    RecordingReceiver receiver(RecordingReceiver::Mode::SameThread);
    ASSERT_TRUE(receiver.ready());
    // While this receiver exists, every send leaves 4321, which makes a stale error easy to spot.
    receiver.leaveError(4321);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;
    };
    const Case cases[] = {
        {"StartQuodrix_Utf8 null file", [] { return StartQuodrix_Utf8("127.0.0.1", 1, nullptr); }, -1},
        {"StartQuodrix_Utf8 empty file", [] { return StartQuodrix_Utf8("127.0.0.1", 1, ""); }, -1},
        {"StartDaemon null path", [] { return StartDaemon(nullptr, 0, "C:\\logs"); }, 101},
        {"StartDaemon_Utf8 null path", [] { return StartDaemon_Utf8(nullptr, 1, nullptr); }, 101},
        {"StartDaemon_Utf8 empty path", [] { return StartDaemon_Utf8("", 0, "C:\\logs"); }, 107},
        {"StartDaemon missing file", [] { return StartDaemon("C:\\nonexistent\\QXPilotSt.exe", 0, nullptr); }, 102},
        {"StartDaemon missing file, command line",
         [] { return StartDaemon("C:\\nonexistent\\QXPilotSt.exe", 0, "C:\\logs"); }, 102},
        {"StartDaemon missing file, labelled",
         [] { return StartDaemon("C:\\nonexistent\\QXPilotSt.exe", 1, "C:\\logs"); }, 102},
        {"StartDaemon_Utf8 missing file", [] { return StartDaemon_Utf8("C:\\nonexistent\\caf\xC3\xA9.exe", 0, nullptr); },
         102},
    };
    // The fixed cases are copied into a vector so the window-list cases can be appended.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Lists of window kinds the library cannot read: 108, nothing sent.
    static const std::string tooLong = std::string(300, ' ') + "Chart";
    // Unreadable lists: null, empty, blanks only, lone or doubled commas, a blank item, a
    // misspelled or split name, another separator, an unknown name, a non-ASCII byte and 300
    // blanks before a valid name.
    for (const char* list : {static_cast<const char*>(nullptr), "", "  ", ",", "Vista,", ",Vista", "Vista,,Chart",
                             "Vista, ,Chart", "Charts", "Full Quote", "Vista;Chart", "Kind9", "\xE9",
                             tooLong.c_str()}) {
        all.push_back({list ? list : "(null)",
                       [list] {
                           return PilotQuodrixWindows(list, 25, 7, 1, 0, "ABC", nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr);
                       },
                       IQXP_UNKNOWN_WINDOW_KIND});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        // A successful send first leaves 4321, and clear() afterwards drops it. The 0 and the
        // empty list checked below then show that a failing argument check clears the error and
        // sends nothing.
        ASSERT_EQ(AddPilotingModule("m", "k"), IQXP_OK);
        ASSERT_EQ(GetSystemLastError(), 4321);
        receiver.clear();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(GetSystemLastError(), 0);
        EXPECT_TRUE(receiver.requests().empty());
    }
}

}  // namespace
