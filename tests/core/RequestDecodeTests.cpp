/*
 * Tests the request decoder on its own, with no window or daemon. DecodeRequest turns a copy-data
 * code, a record pointer and a size into a kind, a problem text, an answer and, when accepted, a
 * pointer into the sender's record. FieldText reads a fixed-width field only within that width.
 * Cases are tables checked one by one, and each failure message carries the code, size and data
 * flag.
 */
#include "daemon/core/RequestDecode.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Kind = DecodedRequest::Kind;

// The table sets each code's rule. Codes 2, 3 and 5 need exactly their record size (64, 124, 128).
// Code 1 takes 324 bytes or more, so 400 is a start but 323 is not. Code 4 stops whatever it
// carries. Codes 0, 6 and 99 are ignored even without data.
TEST(DecodeRequest, CodesSizesAndNullRecords) {
    // The decoder reads records in place, so the buffer is aligned as the record structs need.
    alignas(8) unsigned char record[400] = {};
    const struct {
        ULONG_PTR code;
        bool withData;
        DWORD size;
        Kind kind;
    } cases[] = {
        {0, true, 324, Kind::Ignored},     {6, true, 324, Kind::Ignored},     {99, false, 0, Kind::Ignored},
        {1, true, 324, Kind::Start},       {1, true, 400, Kind::Start},       {1, true, 323, Kind::Malformed},
        {1, false, 324, Kind::Malformed},  {1, true, 0, Kind::Malformed},     {2, true, 64, Kind::AddModule},
        {2, true, 63, Kind::Malformed},    {2, false, 64, Kind::Malformed},   {3, true, 124, Kind::Pilot},
        {3, true, 122, Kind::Malformed},   {3, false, 0, Kind::Malformed},    {4, false, 0, Kind::Stop},
        {4, true, 324, Kind::Stop},        {5, true, 128, Kind::PilotWindows}, {5, true, 124, Kind::Malformed},
        {5, true, 324, Kind::Malformed},   {5, false, 128, Kind::Malformed},
    };
    // The pilot record takes the first 124 bytes and the kinds word follows it, so byte 124 is the
    // kinds' low byte. Setting Chart's bit lets the 128-byte case pass the kinds check instead of
    // failing as "no window kind".
    record[124] = 1 << 6;  // a pilot-windows record's kinds: Chart
    for (const auto& c : cases) {
        DecodedRequest r = DecodeRequest(c.code, c.withData ? record : nullptr, c.size);
        EXPECT_EQ(r.kind, c.kind) << "code " << c.code << " size " << c.size << " data " << c.withData;
        // Every malformed result carries a non-empty problem text, which the daemon writes as its
        // one log line.
        if (c.kind == Kind::Malformed) {
            EXPECT_FALSE(r.problem.empty());
        }
    }
}

TEST(DecodeRequest, MalformedTextsNameTheProblem) {
    unsigned char record[64] = {};
    // The text names the code, the bytes received and the bytes expected.
    EXPECT_EQ(DecodeRequest(3, record, 64).problem, "Malformed request 3 ignored: 64 bytes received, 124 expected");
    // A null record is reported as "no record" whatever size is claimed; the size is not
    // mentioned.
    EXPECT_EQ(DecodeRequest(2, nullptr, 64).problem, "Malformed request 2 ignored: no record");
}

// A pilot-windows record: its pilot record read in place as code 3's, its kinds checked; a refusal is one log
// line and an answer that tells the sender why, never 0 (an older daemon's answer).
TEST(DecodeRequest, PilotWindowsRecordsAreCheckedAndAnswered) {
    // Bits 1 and 6 are Vista and Chart, both known kinds.
    PilotWindowsRequest record{};
    record.pilot.place = 25;
    record.windowKinds = 1u << 1 | 1u << 6;
    DecodedRequest accepted = DecodeRequest(5, &record, sizeof record);
    ASSERT_EQ(accepted.kind, Kind::PilotWindows);
    // An accepted record is pointed to, not copied: pilot is the address inside the sender's
    // record.
    EXPECT_EQ(accepted.pilot, &record.pilot);
    EXPECT_EQ(accepted.windowKinds, record.windowKinds);
    EXPECT_EQ(accepted.answer, static_cast<LRESULT>(PILOT_ANSWER_ACCEPTED));

    // Size and null-record problems answer REFUSED, and kinds problems answer UNKNOWN_KINDS. Only
    // the low seven bits are known kinds, so 0x80, the bit after Chart, is reported whole as
    // unknown.
    const struct {
        const void* data;
        DWORD size;
        std::uint32_t kinds;
        const char* problem;
        PilotWindowsAnswer answer;
    } refused[] = {
        {nullptr, 128, 1u << 6, "Malformed request 5 ignored: no record", PILOT_ANSWER_REFUSED},
        {&record, 124, 1u << 6, "Malformed request 5 ignored: 124 bytes received, 128 expected", PILOT_ANSWER_REFUSED},
        {&record, 128, 0, "Malformed request 5 ignored: no window kind", PILOT_ANSWER_UNKNOWN_KINDS},
        {&record, 128, 1u << 7,
         "Malformed request 5 ignored: window kinds 0x00000080 hold unknown kinds 0x00000080",
         PILOT_ANSWER_UNKNOWN_KINDS},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.problem);
        // The kinds are written into the shared record before each case; the null-record case
        // never reads them.
        record.windowKinds = c.kinds;
        DecodedRequest r = DecodeRequest(5, c.data, c.size);
        EXPECT_EQ(r.kind, Kind::Malformed);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.answer, static_cast<LRESULT>(c.answer));
        // A refusal never hands out the pilot record, so no caller can act on a refused value.
        EXPECT_EQ(r.pilot, nullptr);
    }
    // The other requests answer 0, served or not.
    EXPECT_EQ(DecodeRequest(3, nullptr, 0).answer, 0);
    // A well-formed code-3 record also answers 0: only code 5 has answers of its own.
    EXPECT_EQ(DecodeRequest(3, &record, 124).answer, 0);
    // AnswerWhenNotServed gives 0 for every code but 5, which gets REFUSED rather than the 0 a
    // daemon unaware of the request would give.
    for (ULONG_PTR code : {0u, 1u, 2u, 3u, 4u, 6u}) EXPECT_EQ(AnswerWhenNotServed(code), 0) << code;
    EXPECT_EQ(AnswerWhenNotServed(5), static_cast<LRESULT>(PILOT_ANSWER_REFUSED));
}

// The pilot pointer equals the caller's own struct, proving the record is read in place.
TEST(DecodeRequest, RecordsAreReadInPlace) {
    PilotRequest pilot{};
    pilot.place = 25;
    DecodedRequest r = DecodeRequest(3, &pilot, sizeof pilot);
    ASSERT_EQ(r.kind, Kind::Pilot);
    EXPECT_EQ(r.pilot, &pilot);
}

// FieldText stops at a NUL or at the field's width: with no NUL, group gives 6 characters and
// underlying 33. CopyField keeps one byte for the terminator, so "ABCDEFGH" becomes "ABCDE" in the
// 6-byte group. A null source leaves an empty field.
TEST(FieldText, BoundedByTheFieldWidth) {
    PilotRequest pilot{};
    std::memset(&pilot, 'A', sizeof pilot);  // no terminator anywhere
    EXPECT_EQ(FieldText(pilot.group), std::string(6, 'A'));
    EXPECT_EQ(FieldText(pilot.underlying), std::string(33, 'A'));
    CopyField(pilot.group, "ABCDEFGH");
    EXPECT_EQ(FieldText(pilot.group), "ABCDE");
    CopyField(pilot.isin, nullptr);
    EXPECT_EQ(FieldText(pilot.isin), "");
}

}  // namespace
