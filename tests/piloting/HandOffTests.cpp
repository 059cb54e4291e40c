// A pilot request inside the daemon's own code: resolution, log lines, pending value and the post.
#include "daemon/core/Application.h"
#include "daemon/log/Logger.h"
#include "daemon/piloting/Piloting.h"
#include "daemon/proxy/ProxyData.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace qxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The value every kind holds; "<mixed>" when the kinds hold different values.
std::string PendingValue() {
    // The lock is held for the whole walk, so no post can change a slot between two comparisons.
    // slots[0] is the reference: if every slot equals it, that value is returned, and one
    // differing slot gives the marker.
    auto guard = EnterSection(theProxyData.m_lock);
    const std::string& first = theProxyData.m_pending.slots[0].value;
    for (const PendingSlot& slot : theProxyData.m_pending.slots) {
        if (slot.value != first) return "<mixed>";
    }
    return first;
}

// Every kind's value, none pending.
void SetPendingValue(const std::string& value) {
    auto guard = EnterSection(theProxyData.m_lock);
    // Assigning a default PendingPilots first clears every pending flag, so a test starts with
    // nothing waiting. "before" then marks a value that no post has touched.
    theProxyData.m_pending = PendingPilots{};
    for (PendingSlot& slot : theProxyData.m_pending.slots) slot.value = value;
}

// True when at least one slot is flagged pending, read under the same lock that the posting code
// takes.
bool PilotPending() {
    auto guard = EnterSection(theProxyData.m_lock);
    return theProxyData.m_pending.anyPending();
}

// The pending slots as "<slot>=<value>".
std::vector<std::string> PendingSlots() {
    auto guard = EnterSection(theProxyData.m_lock);
    std::vector<std::string> slots;
    // The index is the slot's window-kind code, so "1=" is Vista, "2=" FullQuote and "6=" Chart,
    // the same numbers as the mask bits in the chosen-kinds test.
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        const PendingSlot& slot = theProxyData.m_pending.slots[i];
        if (slot.pending) slots.push_back(std::to_string(i) + "=" + slot.value);
    }
    return slots;
}

// What a piloting pass does first: it takes the pending values.
void TakePendingValue() {
    auto guard = EnterSection(theProxyData.m_lock);
    // Storing back the state that TakeValues returns clears the pending flags. The next post then
    // logs no replaced line for a value that was in fact taken.
    theProxyData.m_pending = TakeValues(theProxyData.m_pending).state;
}

class HandOffTest : public ::testing::Test {
protected:
    // Each test opens the logger in a fresh temp directory, so Lines reads only this test's
    // output. The ASSERT stops the test before any pilot if the log did not open.
    void SetUp() override {
        theLogger.open(logDir.path().c_str());
        ASSERT_TRUE(theLogger.isOpen());
        // Every slot is seeded with "before", so tests that expect nothing sent can check that the
        // value is untouched.
        SetPendingValue("before");
    }
    // Closing the logger here lets the next test open it on its own directory.
    void TearDown() override { theLogger.close(); }

    // Lines written since the header, as the 3-character tag or level, "|" and the text.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        // Starting at index 10 skips the ten header lines written on open. Each later line keeps
        // its first three characters and its text from column 18, with columns 3 to 17 dropped.
        // Lines shorter than 18 characters are kept whole.
        std::vector<std::string> all = SplitLines(ReadFileText(theLogger.path()));
        for (std::size_t i = 10; i < all.size(); ++i)
            lines.push_back(all[i].size() >= 18 ? all[i].substr(0, 3) + "|" + all[i].substr(18) : all[i]);
        return lines;
    }

    // The one key added sits on the given place and market, with DEFAULT credit class, underlying
    // and group, so a request carrying none of these matches it.
    void Configure(std::int32_t place, std::int32_t market, const char* keyType, const char* extension = ".P") {
        SetPilotingKey(app.config, place, market, "DEFAULT", "DEFAULT", "DEFAULT", extension, keyType);
    }

    // What the control window does with a pilot request.
    void Pilot(std::int32_t place, std::int32_t codeMiddle, std::int32_t market, const char* isin = "XS0000000017",
               const char* currency = "EUR", const char* symbol = "ABC") {
        // The current market and place are set before the call, as the control window does, so a
        // test can check what the call leaves in currentMarket.
        app.config.currentMarket = market;
        app.config.currentPlace = place;
        app.PilotInstrument(place, codeMiddle, market, "", isin, currency, symbol, "", "");
    }

    TempDir logDir;
    CApplication app;
};

// One row per key type: the type name given to Configure, the trace line it logs and the value it
// posts.
struct KeyTypeCase {
    const char* keyType;
    const char* trace;
    const char* value;
};

TEST_F(HandOffTest, WorkedExamplesReachThePendingValueWithTheirLines) {
    const KeyTypeCase cases[] = {
        {"ISIN", "Piloting using Isin value", "ISIN=XS0000000017.P"},
        {"ISIN_CURRENCY", "Piloting using Isin and Currency values", "ISINC=XS0000000017EUR.P"},
        {"KTVID", "Piloting using KTVID", "KTV=002500703000ABC.P"},
        {"SYMBOL", "Piloting using Symbol", "ABC.P"},
    };
    std::int32_t market = 3;
    std::vector<std::string> expected;
    for (const KeyTypeCase& c : cases) {
        // One market per key type, the KTVID one at market 3 so that its code is the worked example's.
        std::int32_t configured = std::string(c.keyType) == "KTVID" ? 3 : ++market;
        Configure(25, configured, c.keyType);
        Pilot(25, 7, configured);
        // Worked KTVID value: place 25 padded to "0025", code 7 to "007", market 3 to "03", then
        // "000" and the symbol, giving "002500703000ABC" before ".P". ISIN posts "ISIN=" plus the
        // ISIN, ISIN_CURRENCY posts "ISINC=" plus ISIN and currency, and SYMBOL posts the symbol
        // alone, each followed by the extension.
        EXPECT_EQ(PendingValue(), c.value);
        // Taking the value after each case keeps the next post from logging a replaced line, so
        // expected holds exactly three lines per case.
        TakePendingValue();
        // Level 3 records the key found and the route taken; level 1 records the value posted.
        expected.push_back(" 3 |Piloting key found on : place [25], market [" + std::to_string(configured) +
                           "], credit class [DEFAULT], underlying [DEFAULT] and group [DEFAULT]");
        expected.push_back(std::string(" 3 |") + c.trace);
        expected.push_back(std::string(" 1 |Value that had been sent to Quodrix : [") + c.value + "]");
    }
    EXPECT_EQ(Lines(), expected);
}

TEST_F(HandOffTest, IsinCurrencyWithoutCurrencySendsTheSymbol) {
    Configure(25, 3, "ISIN_CURRENCY");
    // With an empty currency the ISIN_CURRENCY route is still logged, but the value falls back to
    // the symbol and extension, "ABC.P".
    Pilot(25, 7, 3, "XS0000000017", "");
    EXPECT_EQ(PendingValue(), "ABC.P");
    // The wildcard skips the key-found line, whose text the worked-example test already checks.
    EXPECT_THAT(Lines(), ElementsAre(::testing::_, " 3 |Piloting using Isin and Currency values",
                                     " 1 |Value that had been sent to Quodrix : [ABC.P]"));
}

TEST_F(HandOffTest, NoKeyFoundSendsNothing) {
    Configure(25, 3, "SYMBOL");
    // Place 26 has no key, so only the error line is written, with no found line before it, and
    // the slots keep "before".
    Pilot(26, 7, 3);
    EXPECT_EQ(PendingValue(), "before");
    EXPECT_THAT(Lines(), ElementsAre("EE |The Verid was not found"));
}

TEST_F(HandOffTest, EmptyConfigurationSendsNothing) {
    // With no key configured at all, the request fails exactly as an unmatched place does.
    Pilot(25, 7, 3);
    EXPECT_EQ(PendingValue(), "before");
    EXPECT_THAT(Lines(), ElementsAre("EE |The Verid was not found"));
}

TEST_F(HandOffTest, UnknownKeyTypeSendsAndLogsNothing) {
    // "ISIN CURRENCY", with a blank, is not a known type. The key is found and logged, but no
    // route line, no value and no post follow.
    Configure(25, 3, "ISIN CURRENCY");
    Pilot(25, 7, 3);
    EXPECT_EQ(PendingValue(), "before");
    EXPECT_THAT(Lines(), ElementsAre(" 3 |Piloting key found on : place [25], market [3], credit class [DEFAULT], "
                                     "underlying [DEFAULT] and group [DEFAULT]"));
}

TEST_F(HandOffTest, EmptyValueIsStillHandedOff) {
    // An empty extension and an empty symbol make an empty value. It is still posted and logged as
    // "[]", not treated as a failure.
    Configure(25, 3, "SYMBOL", "");
    Pilot(25, 7, 3, "XS0000000017", "EUR", "");
    EXPECT_EQ(PendingValue(), "");
    EXPECT_THAT(Lines(), ElementsAre(::testing::_, " 3 |Piloting using Symbol",
                                     " 1 |Value that had been sent to Quodrix : []"));
}

TEST_F(HandOffTest, KtvidCarriesTheRequestMarketAfterAFallback) {
    // The only key is on AnyMarket, so a market-3 request falls back to it.
    Configure(25, AnyMarket, "KTVID");
    Pilot(25, 7, 3);
    // The code carries the request's market 3 as "03", not the key's -1. The found line and
    // currentMarket show the key's market, -1.
    EXPECT_EQ(PendingValue(), "KTV=002500703000ABC.P");
    EXPECT_EQ(app.config.currentMarket, AnyMarket);
    EXPECT_THAT(Lines(), ElementsAre(" 3 |Piloting key found on : place [25], market [-1], credit class [DEFAULT], "
                                     "underlying [DEFAULT] and group [DEFAULT]",
                                     " 3 |Piloting using KTVID",
                                     " 1 |Value that had been sent to Quodrix : [KTV=002500703000ABC.P]"));
}

TEST_F(HandOffTest, KtvidWideNumbersStillPilot) {
    // The widths are minimums, with no cutting: 12345 stays five digits, 1234 four, and -5 two
    // characters, then "000" and "S", giving "123451234-5000S" with the empty extension.
    Configure(12345, -5, "KTVID", "");
    Pilot(12345, 1234, -5, "", "", "S");
    EXPECT_EQ(PendingValue(), "KTV=123451234-5000S");
}

TEST_F(HandOffTest, SecondRequestUsesItsOwnMarket) {
    Configure(30, 1, "SYMBOL", ".B1");
    Configure(30, AnyMarket, "SYMBOL", ".ANY");
    // Only the place is set from outside: the market comes with the request itself.
    app.config.currentPlace = 30;
    // Market 2 has no exact key on place 30, so the AnyMarket key answers and currentMarket
    // becomes -1.
    app.PilotInstrument(30, 0, 2, "", "", "", "ABC", "", "");
    EXPECT_EQ(app.config.currentMarket, AnyMarket);
    EXPECT_EQ(PendingValue(), "ABC.ANY");
    TakePendingValue();
    // This request finds the exact market-1 key although the first call left currentMarket at -1.
    // The lookup therefore uses the market passed in, not the stored one.
    app.PilotInstrument(30, 0, 1, "", "", "", "ABC", "", "");
    EXPECT_EQ(app.config.currentMarket, 1);
    EXPECT_EQ(PendingValue(), "ABC.B1");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], " 3 |Piloting key found on : place [30], market [-1], credit class [DEFAULT], "
                        "underlying [DEFAULT] and group [DEFAULT]");
    EXPECT_EQ(lines[3], " 3 |Piloting key found on : place [30], market [1], credit class [DEFAULT], "
                        "underlying [DEFAULT] and group [DEFAULT]");
}

TEST_F(HandOffTest, NullValueDoesNothing) {
    // A null value leaves every slot at "before" and writes no line.
    PostPilotingValue(nullptr);
    EXPECT_EQ(PendingValue(), "before");
    EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(HandOffTest, WithoutProxyThreadTheValueWaits) {
    {
        // No proxy thread id is registered, so posts can only leave the value pending.
        // FakeProxyThread resets the id to 0 when destroyed, which keeps this true in later tests.
        auto guard = EnterSection(theProxyData.m_lock);
        ASSERT_EQ(theProxyData.m_threadId, 0u);
    }
    PostPilotingValue("ISIN=X");
    EXPECT_EQ(PendingValue(), "ISIN=X");
    EXPECT_TRUE(PilotPending());
    // The second post overwrites the still-pending first value and logs a level-2 line naming
    // both.
    PostPilotingValue("ISIN=Y");
    EXPECT_EQ(PendingValue(), "ISIN=Y");
    EXPECT_TRUE(PilotPending());
    // The next thread pilots the latest value; the first was never sent, and the log says so.
    EXPECT_THAT(Lines(), ElementsAre(" 2 |Pending value [ISIN=X] replaced by [ISIN=Y] before it was sent to Quodrix"));
}

// A value for chosen kinds goes to their slots only; a plain request's to every kind. The replaced line names
// only a value that no kind will get any more.
TEST_F(HandOffTest, AValueForChosenKindsIsPendingForThoseKindsOnly) {
    Configure(30, 1, "SYMBOL");
    app.config.currentPlace = 30;
    // Each bit sits at its kind's code: bit 1 Vista, bit 2 FullQuote, bit 6 Chart, the same as
    // slot indexes 1, 2 and 6.
    constexpr std::uint32_t vista = 1u << 1, fullQuote = 1u << 2, chart = 1u << 6;
    app.PilotInstrument(30, 0, 1, "", "", "", "Q1", "", "", vista | fullQuote);
    EXPECT_THAT(PendingSlots(), ElementsAre("1=Q1.P", "2=Q1.P"));
    app.PilotInstrument(30, 0, 1, "", "", "", "C1", "", "", chart);
    EXPECT_THAT(PendingSlots(), ElementsAre("1=Q1.P", "2=Q1.P", "6=C1.P"));
    // Replacing Vista's Q1.P with Q2.P writes no line, because FullQuote still holds Q1.P.
    app.PilotInstrument(30, 0, 1, "", "", "", "Q2", "", "", vista);
    EXPECT_THAT(PendingSlots(), ElementsAre("1=Q2.P", "2=Q1.P", "6=C1.P"));
    // With no mask, every slot gets ALL.P and is flagged pending.
    app.PilotInstrument(30, 0, 1, "", "", "", "ALL", "", "");
    EXPECT_EQ(PendingValue(), "ALL.P");
    EXPECT_EQ(PendingSlots().size(), kPendingSlots);
    std::vector<std::string> replaced;
    for (const std::string& line : Lines()) {
        if (line.find("|Pending value [") != std::string::npos) replaced.push_back(line);
    }
    // The three lines follow slot order 1, 2 and 6, one per old value that this post removes.
    EXPECT_THAT(replaced,
                ElementsAre(" 2 |Pending value [Q2.P] replaced by [ALL.P] before it was sent to Quodrix",
                            " 2 |Pending value [Q1.P] replaced by [ALL.P] before it was sent to Quodrix",
                            " 2 |Pending value [C1.P] replaced by [ALL.P] before it was sent to Quodrix"));
}

class OwnedEvent {
public:
    // The event is manual-reset and created unsignalled. Once set it stays set, so both drain and
    // the destructor may set it and a later wait still returns at once.
    OwnedEvent() : m_handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~OwnedEvent() {
        if (m_handle != nullptr) CloseHandle(m_handle);
    }
    // Copying is deleted so the one handle is never closed twice.
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Stands in for the proxy thread: registers its id, then, once told to, takes what is in its queue and reads
// the pending value for each pilot message, as a piloting pass does.
class FakeProxyThread {
public:
    FakeProxyThread()
        : m_thread([this] {
              MSG msg;
              // A PM_NOREMOVE peek makes Windows create this thread's message queue. The id is
              // published only after that, so no post can reach a thread that has no queue.
              PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists from here on
              {
                  auto guard = EnterSection(theProxyData.m_lock);
                  // Registering the id under the lock is what lets the posting code see a proxy
                  // thread.
                  theProxyData.m_threadId = GetCurrentThreadId();
              }
              // waitReady blocks on this event, so the test sends pilots only once the id is
              // visible.
              SetEvent(m_ready.get());
              // Until go is set, posts pile up unread in the queue, so the test sees how many
              // messages its requests made. After 30 s without go, the thread ends without reading
              // and received stays empty.
              if (WaitForSingleObject(m_go.get(), 30000) != WAIT_OBJECT_0) return;
              // A window handle of -1 retrieves only messages posted to the thread itself. The
              // loop stops at the first empty peek, and the thread then ends.
              while (PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) {
                  // A pilot message with zero parameters records the pending value as it is at
                  // reading time. Any other message is recorded as unexpected, so the ElementsAre
                  // check fails.
                  if (msg.message == QXPROXY_MSG_PILOT && msg.wParam == 0 && msg.lParam == 0)
                      received.push_back(PendingValue());
                  else
                      received.push_back("unexpected message " + std::to_string(msg.message));
              }
          }) {}
    ~FakeProxyThread() {
        // Setting go lets the thread end even if drain was never called. The id is reset to 0
        // after the join, so later tests see no proxy thread.
        SetEvent(m_go.get());
        if (m_thread.joinable()) m_thread.join();
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_threadId = 0;
    }
    // Waits at most 30 s and returns false on timeout.
    bool waitReady() { return WaitForSingleObject(m_ready.get(), 30000) == WAIT_OBJECT_0; }
    // The join ends the thread's writes to received before the test reads it; afterwards the
    // destructor finds the thread not joinable.
    void drain() {
        SetEvent(m_go.get());
        m_thread.join();
    }

    std::vector<std::string> received;

private:
    OwnedEvent m_ready;
    OwnedEvent m_go;
    // Declared after both events, so they are constructed before the thread starts and destroyed
    // after it.
    std::thread m_thread;
};

TEST_F(HandOffTest, RequestsBeforeTheProxyLooksMakeOnePilotMessageWithTheLastValue) {
    Configure(25, 3, "SYMBOL");
    FakeProxyThread proxy;
    ASSERT_TRUE(proxy.waitReady());
    // The three requests arrive while a value is already pending and the thread is not yet
    // reading. Only one message results; the later requests replace the value.
    Pilot(25, 7, 3, "", "", "FIRST");
    Pilot(25, 7, 3, "", "", "SECOND");
    Pilot(25, 7, 3, "", "", "THIRD");
    proxy.drain();
    EXPECT_THAT(proxy.received, ElementsAre("THIRD.P"));
    // The fake reads the value without taking it, so THIRD.P is still pending afterwards.
    EXPECT_EQ(PendingValue(), "THIRD.P");
    std::vector<std::string> replaced;
    for (const std::string& line : Lines())
        if (line.rfind(" 2 |", 0) == 0) replaced.push_back(line);
    EXPECT_THAT(replaced,
                ElementsAre(" 2 |Pending value [FIRST.P] replaced by [SECOND.P] before it was sent to Quodrix",
                            " 2 |Pending value [SECOND.P] replaced by [THIRD.P] before it was sent to Quodrix"));

    // Once a pass has taken the value, the next request posts again.
    TakePendingValue();
    // A new thread has a fresh queue and registers its id again, since the first one reset it to
    // 0.
    FakeProxyThread next;
    ASSERT_TRUE(next.waitReady());
    Pilot(25, 7, 3, "", "", "FOURTH");
    next.drain();
    EXPECT_THAT(next.received, ElementsAre("FOURTH.P"));
}

}  // namespace
