// The client library's logic as values: command-line composition, integrity mapping, UTF-8 conversion and the
// UTF-8 entry points' decisions, without any daemon.
#include "client/ClientCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

namespace {

// With this path the prefix a composed line starts with (opening quote, the 19-character path,
// closing quote and " -log_path=") is 32 characters long, which the truncation cases below rely
// on.
const char kExe[] = "C:\\QX\\QXPilotSt.exe";

// Turns a launch into one comparable value: nothing when the program is passed only as application
// name, otherwise the text of commandLine up to its first NUL. One EXPECT_EQ then checks both
// whether a command line is used and what it says.
std::optional<std::string> CommandLineOf(const DaemonLaunch& launch) {
    if (!launch.useCommandLine) return std::nullopt;
    return std::string(launch.commandLine.data());
}

// The table shows the composition rule: the quoted program, " -log_path=", then the directory
// exactly as given, blanks and quotes included. The whole line is cut to 519 characters, and a
// null directory drops the option entirely while an empty one keeps it.
TEST(ComposeDaemonLaunch, QuotesTheProgramAndPassesTheDirectoryUnchanged) {
    const std::string prefix = std::string("\"") + kExe + "\" -log_path=";
    // With kExe this is 519 - 32 = 487 characters, so prefix + fits is exactly 519 long and one
    // more character is the first to be cut.
    const std::string fits(519 - prefix.size(), 'd');
    struct Case {
        const char* name;
        const char* exe;
        std::optional<std::string> logDir;
        // An empty expectation means useCommandLine is false.
        std::optional<std::string> expected;  // nothing: application name, no command line
    };
    const Case cases[] = {
        {"no directory: no option at all", kExe, std::nullopt, std::nullopt},
        {"directory", kExe, "C:\\logs", prefix + "C:\\logs"},
        {"empty directory keeps the option", kExe, "", prefix},
        {"blank kept as given", kExe, "C:\\my logs", prefix + "C:\\my logs"},
        {"quotes kept as given", kExe, "\"C:\\my logs\"", prefix + "\"C:\\my logs\""},
        {"519 characters fit", kExe, fits, prefix + fits},
        {"520 characters are cut to 519", kExe, fits + "X", prefix + fits},
        {"far too long", kExe, std::string(2000, 'z'), prefix + std::string(519 - prefix.size(), 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing directory is passed as nullptr, which behaves differently from the empty
        // string "".
        DaemonLaunch launch = ComposeDaemonLaunch(c.exe, c.logDir ? c.logDir->c_str() : nullptr);
        EXPECT_EQ(CommandLineOf(launch), c.expected);
        // The last byte of the buffer stays NUL in every case, the cut ones included.
        EXPECT_EQ(launch.commandLine[kCommandLineSize - 1], '\0');
    }

    // A program path alone can fill the buffer: the closing quote and the option are lost with the rest.
    const std::string longExe(600, 'p');
    DaemonLaunch launch = ComposeDaemonLaunch(longExe.c_str(), "x");
    // 600 characters of path: the opening quote plus 518 of them already fill the 519 characters,
    // so nothing after them survives.
    EXPECT_EQ(CommandLineOf(launch), "\"" + std::string(518, 'p'));
}

TEST(DaemonServesAfterEnd, ZeroWhenADaemonWindowIsThereAndTheErrorClearedEitherWay) {
    for (bool found : {true, false}) {
        SCOPED_TRACE(found);
        // The error is seeded with a nonzero value so that the zero checked afterwards shows the
        // function cleared it.
        SetLastSystemError(1234);
        EXPECT_EQ(DaemonServesAfterEnd(found), found ? kClientOk : kClientNotIdle);
        EXPECT_EQ(LastSystemError(), 0u);
    }
}

// A Ready result succeeds whether or not the process went idle. An Idle result succeeds only when
// the process went idle in time, and it reports WAIT_TIMEOUT otherwise, even when a window was
// found. An Ended result succeeds only when a daemon window was found, and it leaves the error at
// 0.
TEST(StartResult, WhatTheWaitsFoundGivesTheCodeAndTheSystemError) {
    struct Case {
        bool idle;
        Readiness readiness;
        bool windowFound;
        std::int32_t code;
        std::uint32_t error;
    };
    const Case cases[] = {
        {true, Readiness::Ready, true, kClientOk, 0},
        {false, Readiness::Ready, true, kClientOk, 0},  // not idle in time, but its window came: a daemon
        {true, Readiness::Idle, false, kClientOk, 0},   // idle, not a daemon: taken as started
        {false, Readiness::Idle, false, kClientNotIdle, WAIT_TIMEOUT},  // neither idle nor a window
        {false, Readiness::Idle, true, kClientNotIdle, WAIT_TIMEOUT},   // another daemon's window says nothing of it
        {true, Readiness::Ended, true, kClientOk, 0},
        {false, Readiness::Ended, false, kClientNotIdle, 0},
    };
    for (const Case& c : cases) {
        // The cases have no names, so the trace shows the three inputs, for example "0 1 1".
        SCOPED_TRACE(std::to_string(c.idle) + " " + std::to_string(static_cast<int>(c.readiness)) + " " +
                     std::to_string(c.windowFound));
        SetLastSystemError(1234);
        EXPECT_EQ(StartResult(c.idle, c.readiness, c.windowFound), c.code);
        EXPECT_EQ(LastSystemError(), c.error);
    }
}

// The caller's value is rounded down to the nearest of 0x0000, 0x1000, 0x2000, 0x2100, 0x3000,
// 0x4000 and 0x5000. For example, 0x20FF gives 0x2000 and 0x2FFF gives 0x2100. The text is
// "S-1-16-" followed by that level in decimal, so 0x2100 = 8448.
TEST(IntegrityLevels, TheDaemonGetsTheHighestStandardLevelNotAboveTheCaller) {
    struct Case {
        std::uint32_t caller;
        std::uint32_t level;
        const char* text;
    };
    const Case cases[] = {
        {0x0000, 0x0000, "S-1-16-0"},     {0x0FFF, 0x0000, "S-1-16-0"},     {0x1000, 0x1000, "S-1-16-4096"},
        {0x1FFF, 0x1000, "S-1-16-4096"},  {0x2000, 0x2000, "S-1-16-8192"},  {0x20FF, 0x2000, "S-1-16-8192"},
        {0x2100, 0x2100, "S-1-16-8448"},  {0x2FFF, 0x2100, "S-1-16-8448"},  {0x3000, 0x3000, "S-1-16-12288"},
        {0x3FFF, 0x3000, "S-1-16-12288"}, {0x4000, 0x4000, "S-1-16-16384"}, {0x4FFF, 0x4000, "S-1-16-16384"},
        {0x5000, 0x5000, "S-1-16-20480"}, {0xFFFFFFFF, 0x5000, "S-1-16-20480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        EXPECT_EQ(StandardIntegrityLevel(c.caller), c.level);
        // The raw caller value is passed here too, so the text function has to do the same
        // rounding: 0xFFFFFFFF yields S-1-16-20480.
        EXPECT_EQ(IntegritySidTextForLevel(c.caller), c.text);
    }
}

TEST(IntegritySidText, ReadsTheCallersLabelAndNothingForOtherHandles) {
    // This reads the real token of the test process, so the label depends on how the tests were
    // run.
    std::string own = IntegritySidText(GetCurrentProcess());
    ::testing::Test::RecordProperty("caller_integrity_label", own);
    // The label is both recorded in the test report and printed, so each run shows which level the
    // launch tests ran at.
    std::printf("integrity label of the test process: %s\n", own.c_str());
    const char* known[] = {"S-1-16-0",     "S-1-16-4096",  "S-1-16-8192", "S-1-16-8448",
                           "S-1-16-12288", "S-1-16-16384", "S-1-16-20480"};
    // The label passes only if it is one of the seven standard labels from the table above.
    EXPECT_NE(std::find(std::begin(known), std::end(known), own), std::end(known)) << own;

    // A null handle gives an empty string rather than a failure.
    EXPECT_EQ(IntegritySidText(nullptr), "");
    // A handle that is no process: no token to open.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // An event handle has no process token, so the result is also an empty string.
    EXPECT_EQ(IntegritySidText(event), "");
    CloseHandle(event);
}

TEST(Utf8ToAnsi, ConvertsAndSubstitutesWithoutFailing) {
    if (GetACP() != 1252) GTEST_SKIP() << "expectations are written for ANSI code page 1252, this one is " << GetACP();
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"qxpilot.dat", "qxpilot.dat"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xE2\x82\xAC", "\x80"},
        {"\xE4\xB8\xAD", "?"},
        {"\xF0\x9F\x98\x80", "??"},
        {"x\xFF\xFEy", "x??y"},
        {"\xC3", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input ? c.input : "(null)");
        TextConversion converted = Utf8ToAnsi(c.input);
        // Substitution counts as success: every case, null and empty included, is ok with error 0.
        EXPECT_TRUE(converted.ok);
        EXPECT_EQ(converted.text, c.expected);
        EXPECT_EQ(converted.error, 0u);
    }
}

TEST(Utf8ToCodePage, AFailingStepReportsItsError) {
    // A failed conversion returns the system's error and no partial text.
    TextConversion converted = Utf8ToCodePage("abc", 12345);  // no such code page
    EXPECT_FALSE(converted.ok);
    EXPECT_EQ(converted.error, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(converted.text, "");
}

// ---- The UTF-8 entry points, with a converter and a starter that the test controls.

constexpr std::uint32_t kConversionError = ERROR_NO_UNICODE_TRANSLATION;
// This differs from every code the flows return on their own (101, 107, 1, -1), so a 42 shows that
// the starter was reached.
constexpr std::int32_t kStarterResult = 42;

// "bad" fails, "empty" converts to nothing, anything else is marked as converted.
TextConversion FakeConvert(const char* text) {
    TextConversion result;
    std::string input = text;
    if (input == "bad") {
        result.error = kConversionError;
        return result;
    }
    result.ok = true;
    // The angle brackets mark converted text, so the recorded starter arguments show which inputs
    // went through the converter and which were passed through untouched.
    result.text = input == "empty" ? "" : "<" + input + ">";
    return result;
}

// Holds what a fake starter received. number is the 0/1 flag or the port. errorAtCall is the
// library's system error at the moment of the call.
struct StarterCall {
    std::string first;
    std::int32_t number = 0;
    std::string last;
    std::uint32_t errorAtCall = 0;
};
// Shared by the fakes and CheckFlow. It is reset before each case, so its presence alone tells
// whether the starter ran.
std::optional<StarterCall> lastCall;

std::int32_t FakeStartDaemon(const char* exePath, bool integrityLaunch, const char* logDir) {
    // A null directory would be recorded as "(null)", so an expected "" proves the flow passed an
    // empty string instead.
    lastCall = StarterCall{exePath, integrityLaunch ? 1 : 0, logDir ? logDir : "(null)", LastSystemError()};
    return kStarterResult;
}

std::int32_t FakeStartQuodrix(const char* address, std::int32_t port, const char* configFile) {
    lastCall = StarterCall{address ? address : "(null)", port, configFile ? configFile : "(null)", LastSystemError()};
    return kStarterResult;
}

// first, number and last are the inputs; result and error are the expected outcome; call is the
// expected starter call, or nothing when the flow must stop before the starter.
struct FlowCase {
    const char* name;
    const char* first;
    std::int32_t number;
    const char* last;
    std::int32_t result;
    std::uint32_t error;
    std::optional<StarterCall> call;
};

void CheckFlow(const FlowCase& c, std::int32_t result) {
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(LastSystemError(), c.error);
    // The ASSERT stops the check before lastCall is dereferenced when the starter ran unexpectedly
    // or did not run.
    ASSERT_EQ(lastCall.has_value(), c.call.has_value());
    if (c.call) {
        EXPECT_EQ(lastCall->first, c.call->first);
        EXPECT_EQ(lastCall->number, c.call->number);
        EXPECT_EQ(lastCall->last, c.call->last);
        // The flow must have cleared the seeded 999 before calling the starter, or the starter
        // would see a stale error.
        EXPECT_EQ(lastCall->errorAtCall, 0u);
    }
}

// A null path returns 101 and a path that converts to nothing returns 107. Either text failing to
// convert returns 1 with the converter's error. Only when both convert is the starter called.
TEST(StartDaemonUtf8Flow, ConvertsBothTextsAndNeverPassesANullDirectory) {
    const FlowCase cases[] = {
        {"null path", nullptr, 1, "d", 101, 0, std::nullopt},
        {"path fails to convert", "bad", 1, "d", 1, kConversionError, std::nullopt},
        {"path converts to nothing", "empty", 1, "d", 107, 0, std::nullopt},
        {"directory fails to convert", "p", 0, "bad", 1, kConversionError, std::nullopt},
        {"null directory becomes empty", "p", 1, nullptr, kStarterResult, 0, StarterCall{"<p>", 1, ""}},
        {"directory converted", "p", 0, "d", kStarterResult, 0, StarterCall{"<p>", 0, "<d>"}},
        {"directory converting to nothing", "p", 0, "empty", kStarterResult, 0, StarterCall{"<p>", 0, ""}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        lastCall.reset();
        // A 0 expected in the error column then means the flow cleared this value, not that it was
        // never set.
        SetLastSystemError(999);
        CheckFlow(c, StartDaemonUtf8Flow(c.first, c.number != 0, c.last, FakeConvert, FakeStartDaemon));
    }
}

// Only the configuration file is converted. The address "bad" arrives as "bad", not "<bad>", and
// the port goes through as given, even a negative one. A null file, or one that converts to
// nothing, returns -1 without a call.
TEST(StartQuodrixUtf8Flow, ConvertsTheFileOnlyAndRefusesAMissingOne) {
    const FlowCase cases[] = {
        {"null file", "a", 1, nullptr, -1, 0, std::nullopt},
        {"file fails to convert", "a", 1, "bad", 1, kConversionError, std::nullopt},
        {"file converts to nothing", "a", 1, "empty", -1, 0, std::nullopt},
        {"address passed as it is", "bad", 7001, "c", kStarterResult, 0, StarterCall{"bad", 7001, "<c>"}},
        {"null address passed on", nullptr, -3, "c", kStarterResult, 0, StarterCall{"(null)", -3, "<c>"}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        lastCall.reset();
        SetLastSystemError(999);
        CheckFlow(c, StartQuodrixUtf8Flow(c.first, c.number, c.last, FakeConvert, FakeStartQuodrix));
    }
}

}  // namespace
