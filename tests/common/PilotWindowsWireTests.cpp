// The pilot-windows request's wire as values: the list of kinds an application gives, the set of kinds it
// becomes, and the daemon's verdict on a received record, with the reason it logs and the answer it returns.
#include "common/PilotWindowsDecode.h"
#include "common/WindowKinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using qx::WindowKindList;
using Status = WindowKindList::Status;

// Bit n stands for the kind of code n for codes 1 to 6, and All, code -1, takes bit 0, as the
// WindowKindBit checks below confirm; the seven known bits make 0x7F.
constexpr std::uint32_t kAll = 1u << 0, kVista = 1u << 1, kFullQuote = 1u << 2, kOrderBook = 1u << 3,
                        kTimeSales = 1u << 4, kNews = 1u << 5, kChart = 1u << 6;

TEST(ParseWindowKindList, AcceptsTheNamesOfAddPilotingModuleAndRefusesAnythingElse) {
    const std::string longest = "All,Vista,FullQuote,OrderBook,TimeSales,News,Chart";
    std::string atBound;
    while (atBound.size() + 6 <= qx::kMaxWindowKindList) atBound += "Chart,";
    // The gap left, 256 - 252 - 4 = 0 here, becomes blanks before "News", which are trimmed, so
    // the list ends exactly at the bound with News as its last item.
    atBound += std::string(qx::kMaxWindowKindList - atBound.size() - 4, ' ') + "News";
    ASSERT_EQ(atBound.size(), qx::kMaxWindowKindList);
    struct Case {
        const char* name;
        const char* list;
        Status status;
        std::uint32_t bits;
        std::string item;  // the item refused
    };
    // Empty means the whole list is null or blank, EmptyItem that a comma leaves a blank item;
    // every refusal expects no bits, so one bad item loses the good ones too.
    const Case cases[] = {
        {"one kind", "Chart", Status::Ok, kChart, ""},
        {"two kinds", "Vista,FullQuote", Status::Ok, kVista | kFullQuote, ""},
        {"every kind by name", longest.c_str(), Status::Ok,
         kAll | kVista | kFullQuote | kOrderBook | kTimeSales | kNews | kChart, ""},
        {"All", "All", Status::Ok, kAll, ""},
        {"letter case aside", "cHART,vista,ALL,timesales,orderbook", Status::Ok,
         kChart | kVista | kAll | kTimeSales | kOrderBook, ""},
        {"blanks and tabs around names", " Vista ,\tNews\t, Chart", Status::Ok, kVista | kNews | kChart, ""},
        {"a kind named twice counts once", "Chart,chart,CHART", Status::Ok, kChart, ""},
        {"a list of 256 characters", atBound.c_str(), Status::Ok, kChart | kNews, ""},
        {"null", nullptr, Status::Empty, 0, ""},
        {"empty", "", Status::Empty, 0, ""},
        {"blanks only", " \t ", Status::Empty, 0, ""},
        {"a comma alone", ",", Status::EmptyItem, 0, ""},
        {"an empty item inside", "Vista,,Chart", Status::EmptyItem, 0, ""},
        {"a blank item", "Vista, ,Chart", Status::EmptyItem, 0, ""},
        {"a trailing comma", "Vista,", Status::EmptyItem, 0, ""},
        {"a leading comma", ",Vista", Status::EmptyItem, 0, ""},
        {"an unknown name", "Vista,Charts", Status::UnknownKind, 0, "Charts"},
        {"a blank inside a name", "Full Quote", Status::UnknownKind, 0, "Full Quote"},
        {"another separator", "Vista;Chart", Status::UnknownKind, 0, "Vista;Chart"},
        {"a line break is no blank", "Vista\n", Status::UnknownKind, 0, "Vista\n"},
        {"a high byte", "Vista,\xC9", Status::UnknownKind, 0, "\xC9"},
        {"the unknown kind of a daemon log", "Kind9", Status::UnknownKind, 0, "Kind9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowKindList parsed = qx::ParseWindowKindList(c.list);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.bits, c.bits);
        EXPECT_EQ(parsed.ok(), c.status == Status::Ok);
        if (c.status == Status::UnknownKind) {
            // The offset and length mark the refused item in the caller's text with blanks and
            // tabs trimmed; a line break stays in the item, and with no comma the whole text is
            // the item.
            EXPECT_EQ(std::string(c.list).substr(parsed.itemOffset, parsed.itemLength), c.item);
        }
    }
}

TEST(ParseWindowKindList, AListLongerThanItsBoundIsRefusedWithoutReadingOn) {
    // 257 characters, then no terminator for as long as the test owns memory: only 257 are read.
    std::vector<char> list(qx::kMaxWindowKindList + 1, ' ');
    // Starting with a valid name makes the refusal rest on the length alone, not on an unknown
    // item.
    std::memcpy(list.data(), "Chart", 5);
    const WindowKindList parsed = qx::ParseWindowKindList(list.data());
    EXPECT_EQ(parsed.status, Status::TooLong);
    EXPECT_EQ(parsed.bits, 0u);
}

TEST(WindowKindBits, EachKindItsBitAndTheTextNamesThemInCodeOrder) {
    EXPECT_EQ(qx::WindowKindBit(-1), kAll);
    EXPECT_EQ(qx::WindowKindBit(1), kVista);
    EXPECT_EQ(qx::WindowKindBit(6), kChart);
    // Any code outside -1 and 1 to 6 maps to no bit, including 0, the next code 7 and codes at or
    // past the width of the mask.
    for (std::int32_t unknown : {0, 7, 31, 32, -2}) EXPECT_EQ(qx::WindowKindBit(unknown), 0u) << unknown;
    EXPECT_EQ(qx::kWindowKindBitsKnown, kAll | kVista | kFullQuote | kOrderBook | kTimeSales | kNews | kChart);
    // Names come in bit order, not in the order the bits were given, joined by commas without
    // blanks; bits with no kind are dropped.
    EXPECT_EQ(qx::WindowKindBitsText(kChart | kVista), "Vista,Chart");
    EXPECT_EQ(qx::WindowKindBitsText(kAll | kNews), "All,News");
    EXPECT_EQ(qx::WindowKindBitsText(0), "");
    EXPECT_EQ(qx::WindowKindBitsText(1u << 9 | kFullQuote), "FullQuote");
    // The text reads back as the same set.
    for (std::uint32_t bits = 1; bits <= qx::kWindowKindBitsKnown; ++bits) {
        EXPECT_EQ(qx::ParseWindowKindList(qx::WindowKindBitsText(bits).c_str()).bits, bits) << bits;
    }
}

TEST(WindowKindCodesText, NamesKnownCodesAndNumbersTheOthers) {
    // A std::set orders its codes ascending, so the text follows numeric order: -3, then 2, then
    // 9, with unnamed codes written as Kind and the decimal number.
    EXPECT_EQ(qx::WindowKindCodesText(std::set<long>{6, 1}), "Vista,Chart");
    EXPECT_EQ(qx::WindowKindCodesText(std::set<long>{2, 9, -3}), "Kind-3,FullQuote,Kind9");
    // Here -1 and 0 are both numbered, so this naming knows codes 1 to 6 only, unlike
    // WindowKindBit, which maps -1 to All.
    EXPECT_EQ(qx::WindowKindCodesText(std::set<long>{-1, 0}), "Kind-1,Kind0");
    EXPECT_EQ(qx::WindowKindCodesText(std::set<long>{}), "");
}

// ---- The daemon's reading of a received record.

struct Received {
    // Zero-filled and larger than any size the cases pass, so a decode reading size bytes stays
    // inside it; an accepted record is this buffer itself.
    alignas(8) unsigned char bytes[200] = {};
    qx::PilotWindowsDecoding decode(std::size_t size, bool withData = true) const {
        return qx::DecodePilotWindows(withData ? bytes : nullptr, size);
    }
    // Writes the window kinds at byte 124, where the decoder reads them in a 128-byte record, as
    // the accepted cases' windowKinds checks confirm.
    void kinds(std::uint32_t bits) { std::memcpy(bytes + 124, &bits, 4); }
};

TEST(DecodePilotWindows, SizeAndKindsAreCheckedBeforeTheRecordIsUsed) {
    using Verdict = qx::PilotWindowsDecoding::Verdict;
    struct Case {
        const char* name;
        bool withData;
        std::size_t size;
        std::uint32_t kinds;
        Verdict verdict;
        PilotWindowsAnswer answer;
        const char* problem;
    };
    // A null record is refused as "no record" whatever its size, then the size must be exactly
    // 128, and only then are kinds judged; zero kinds gets its own message under the same verdict.
    // Unknown kinds are kinds & ~0x7F in eight hex digits: 0x40 | 0x80 gives 0x000000C0 holding
    // 0x00000080.
    const Case cases[] = {
        {"one kind", true, 128, kChart, Verdict::Accepted, PILOT_ANSWER_ACCEPTED, ""},
        {"every known bit", true, 128, 0x7F, Verdict::Accepted, PILOT_ANSWER_ACCEPTED, ""},
        {"All alone", true, 128, kAll, Verdict::Accepted, PILOT_ANSWER_ACCEPTED, ""},
        {"no record", false, 128, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED, "no record"},
        {"no record, no size", false, 0, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED, "no record"},
        {"empty", true, 0, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED, "0 bytes received, 128 expected"},
        {"a pilot record of code 3", true, 124, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED,
         "124 bytes received, 128 expected"},
        {"one byte short", true, 127, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED,
         "127 bytes received, 128 expected"},
        {"one byte more", true, 129, kChart, Verdict::Malformed, PILOT_ANSWER_REFUSED,
         "129 bytes received, 128 expected"},
        {"no kind", true, 128, 0, Verdict::UnknownKinds, PILOT_ANSWER_UNKNOWN_KINDS, "no window kind"},
        {"the next kind's bit", true, 128, kChart | 1u << 7, Verdict::UnknownKinds, PILOT_ANSWER_UNKNOWN_KINDS,
         "window kinds 0x000000C0 hold unknown kinds 0x00000080"},
        {"the top bit", true, 128, 0x80000000u, Verdict::UnknownKinds, PILOT_ANSWER_UNKNOWN_KINDS,
         "window kinds 0x80000000 hold unknown kinds 0x80000000"},
        {"every bit", true, 128, 0xFFFFFFFFu, Verdict::UnknownKinds, PILOT_ANSWER_UNKNOWN_KINDS,
         "window kinds 0xFFFFFFFF hold unknown kinds 0xFFFFFF80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        received.kinds(c.kinds);
        const qx::PilotWindowsDecoding decoded = received.decode(c.size, c.withData);
        EXPECT_EQ(decoded.verdict, c.verdict);
        EXPECT_EQ(decoded.answer(), c.answer);
        EXPECT_EQ(decoded.problem, c.problem);
        if (c.verdict == Verdict::Accepted) {
            EXPECT_EQ(static_cast<const void*>(decoded.record), static_cast<const void*>(received.bytes));
            EXPECT_EQ(decoded.windowKinds, c.kinds);
        } else {
            // A refusal never hands out a record, so a caller cannot act on a record that failed
            // its checks.
            EXPECT_EQ(decoded.record, nullptr);
        }
    }
}

TEST(DecodePilotWindows, ThePilotRecordIsCodeThreesByteForByte) {
    // The request begins with a pilot request of code 3, the 124-byte record refused above,
    // followed by the window kinds.
    PilotWindowsRequest record{};
    record.pilot.place = 25;
    record.pilot.market = 1;
    CopyField(record.pilot.symbol, "ABC");
    record.windowKinds = kVista | kChart;
    // Passing sizeof record is accepted, so the request type is the 128 bytes the decoder demands.
    const qx::PilotWindowsDecoding decoded = qx::DecodePilotWindows(&record, sizeof record);
    ASSERT_EQ(decoded.verdict, qx::PilotWindowsDecoding::Verdict::Accepted);
    EXPECT_EQ(std::memcmp(&decoded.record->pilot, &record.pilot, sizeof(PilotRequest)), 0);
    EXPECT_EQ(FieldText(decoded.record->pilot.symbol), "ABC");
}

TEST(PilotWindowsAnswers, AreDistinctNonZeroAndFitA32BitResult) {
    const std::uint32_t answers[] = {PILOT_ANSWER_ACCEPTED, PILOT_ANSWER_UNKNOWN_KINDS, PILOT_ANSWER_REFUSED};
    for (std::uint32_t a : answers) {
        EXPECT_NE(a, 0u);
        // Every answer stays below 2^31, so it reads the same whether the 32-bit result is taken
        // as signed or unsigned.
        EXPECT_LT(a, 0x80000000u);
    }
    EXPECT_EQ(std::set<std::uint32_t>(std::begin(answers), std::end(answers)).size(), 3u);
}

}  // namespace
