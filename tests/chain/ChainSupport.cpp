/*
 * Loads the client library from the bin folder, resolves its six exports into function pointers,
 * and gives the tests thin wrappers over them. Those wrappers call the pointers without checking
 * them, so loaded() must be confirmed first, as the fixture's SetUp does. The instrument builders
 * go with the sections of kChainConfiguration: each place (with the market for place 25) selects
 * one section, and the long extension is shared by the configuration and LongValue. The journal
 * and log helpers turn the simulator's journal and the daemon's log into comparable strings, and
 * the wait helpers poll them for up to 20 seconds.
 */
#include "tests/chain/ChainSupport.h"

#include "client/IQXPilotSt.h"

#include <algorithm>

namespace qxtest {

// Every pointer is null until the constructor resolves it. The struct is allocated before the load
// is attempted, so loaded() can read it even when the load fails.
struct ClientLibrary::Exports {
    IQXP_StartDaemon_Fn startDaemon = nullptr;
    IQXP_StopDaemon_Fn stopDaemon = nullptr;
    IQXP_StartQuodrix_Fn startQuodrix = nullptr;
    IQXP_AddPilotingModule_Fn addPilotingModule = nullptr;
    IQXP_PilotQuodrix_Fn pilotQuodrix = nullptr;
    IQXP_PilotQuodrixWindows_Fn pilotQuodrixWindows = nullptr;
};

namespace {

template <typename Function>
Function Export(HMODULE module, const char* name) {
    // The cast goes through void* to turn the FARPROC returned by GetProcAddress into the typed
    // export.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// 296 characters: with the symbol "LONG" the value has 300.
std::string LongExtension() {
    // Starts with the dot and appends letters that cycle A to Z, with i = 26 giving 'A' again,
    // until the string holds 296 characters: the dot plus 295 letters.
    std::string extension = ".";
    for (int i = 0; extension.size() < 296; ++i) extension += static_cast<char>('A' + i % 26);
    return extension;
}

}  // namespace

ClientLibrary::ClientLibrary() : m_exports(std::make_unique<Exports>()) {
    m_module = LoadLibraryA(BinPath("IQXPilotSt.dll").c_str());
    // If the load fails, every export pointer stays null and loaded() returns false.
    if (m_module == nullptr) return;
    m_exports->startDaemon = Export<IQXP_StartDaemon_Fn>(m_module, "StartDaemon");
    m_exports->stopDaemon = Export<IQXP_StopDaemon_Fn>(m_module, "StopDaemon");
    m_exports->startQuodrix = Export<IQXP_StartQuodrix_Fn>(m_module, "StartQuodrix");
    m_exports->addPilotingModule = Export<IQXP_AddPilotingModule_Fn>(m_module, "AddPilotingModule");
    m_exports->pilotQuodrix = Export<IQXP_PilotQuodrix_Fn>(m_module, "PilotQuodrix");
    m_exports->pilotQuodrixWindows = Export<IQXP_PilotQuodrixWindows_Fn>(m_module, "PilotQuodrixWindows");
}

ClientLibrary::~ClientLibrary() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

bool ClientLibrary::loaded() const {
    return m_module != nullptr && m_exports->startDaemon && m_exports->stopDaemon && m_exports->startQuodrix &&
           m_exports->addPilotingModule && m_exports->pilotQuodrix && m_exports->pilotQuodrixWindows;
}

int ClientLibrary::StartDaemon(const std::string& logDir) {
    return m_exports->startDaemon(BinPath("QXPilotSt.exe").c_str(), 0, logDir.c_str());
}

int ClientLibrary::StopDaemon() { return m_exports->stopDaemon(); }

int ClientLibrary::StartQuodrix(const std::string& address, std::int32_t port, const std::string& configFile) {
    return m_exports->startQuodrix(address.c_str(), port, configFile.c_str());
}

int ClientLibrary::AddPilotingModule(const std::string& moduleName, const std::string& windowKind) {
    return m_exports->addPilotingModule(moduleName.c_str(), windowKind.c_str());
}

int ClientLibrary::PilotQuodrix(const Instrument& i) {
    // Every builder leaves group empty. Place, codeMiddle and market pick the configuration
    // section, and symbol, isin and currency supply the value.
    return m_exports->pilotQuodrix(i.place, i.codeMiddle, i.market, 0, i.symbol.c_str(), "", i.group.c_str(),
                                   i.isin.c_str(), i.currency.c_str(), "", "");
}

int ClientLibrary::PilotQuodrixWindows(const std::string& windowKinds, const Instrument& i) {
    return m_exports->pilotQuodrixWindows(windowKinds.c_str(), i.place, i.codeMiddle, i.market, 0, i.symbol.c_str(),
                                          "", i.group.c_str(), i.isin.c_str(), i.currency.c_str(), "", "");
}

namespace {
// INI text with CRLF line ends. The Long section ends at "QXExtension=", and
// ChainConfigurationText appends the same extension LongValue uses, followed by the closing CRLF.
const char kChainConfiguration[] =
    "[Extension_Isin]\r\nPlace=25\r\nMarket=1\r\nQXExtension=.PA\r\nQXSymbol=ISIN\r\n"
    "[Extension_IsinCurrency]\r\nPlace=25\r\nMarket=2\r\nQXExtension=.PA\r\nQXSymbol=ISIN_CURRENCY\r\n"
    "[Extension_Ktvid]\r\nPlace=40\r\nQXSymbol=KTVID\r\n"
    "[Extension_Symbol]\r\nPlace=50\r\nQXExtension=.L\r\nQXSymbol=SYMBOL\r\n"
    "[Extension_Long]\r\nPlace=70\r\nQXSymbol=SYMBOL\r\nQXExtension=";
}  // namespace

// Place 25 with market 1 selects Extension_Isin, and with market 2 selects Extension_IsinCurrency.
// Place 40 selects Ktvid and place 50 selects Symbol, so VOD plus ".L" gives "VOD.L".
ClientLibrary::Instrument IsinInstrument() { return {25, 0, 1, "TTE", "", "FR0000120271", "EUR"}; }
ClientLibrary::Instrument IsinCurrencyInstrument() { return {25, 0, 2, "TTE", "", "FR0000120271", "EUR"}; }
ClientLibrary::Instrument KtvidInstrument() { return {40, 5, 1, "ENI", "", "IT0003132476", "EUR"}; }
ClientLibrary::Instrument SymbolInstrument() { return {50, 0, 3, "VOD", "", "GB00BH4HKS39", "GBP"}; }
// Only the symbol changes, so "S5" is sent as "S5.L".
ClientLibrary::Instrument SymbolInstrument(const std::string& symbol) {
    ClientLibrary::Instrument instrument = SymbolInstrument();
    instrument.symbol = symbol;
    return instrument;
}
ClientLibrary::Instrument LongValueInstrument() { return {70, 0, 1, "LONG", "", "", ""}; }
std::string LongValue() { return "LONG" + LongExtension(); }

std::string ChainConfigurationText() { return kChainConfiguration + LongExtension() + "\r\n"; }

std::vector<std::string> PilotCalls(const std::string& journal) {
    std::vector<std::string> calls;
    for (const JournalEntry& entry : ReadJournal(journal)) {
        const std::string& call = entry.call;
        if (call.size() < 6 || call.compare(call.size() - 6, 6, ".Pilot") != 0) continue;
        // Builds "call window (topic) value hr=…". The topic part is added only when the field is
        // present, so "()" means an empty topic. The hr part is added only when hr differs from
        // 0x00000000.
        std::string text = call + " " + entry.get("window");
        if (entry.has("topic")) text += " (" + entry.get("topic") + ")";
        text += " " + entry.get("value");
        if (entry.get("hr") != "0x00000000") text += " hr=" + entry.get("hr");
        calls.push_back(text);
    }
    return calls;
}

std::vector<std::string> CallFields(const std::string& journal, const std::string& call,
                                    const std::vector<std::string>& fields) {
    std::vector<std::string> lines;
    // Produces one line per matching journal call, in journal order, with the fields joined as
    // name=value in the order requested.
    for (const JournalEntry& entry : JournalCalls(journal, call)) {
        std::string line;
        for (const std::string& field : fields) {
            if (!line.empty()) line += ' ';
            line += field + "=" + entry.get(field);
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t PilotCount(const std::string& journal) { return PilotCalls(journal).size(); }

bool WaitForPilotCount(const std::string& journal, std::size_t count) {
    // Uses ">=" so that extra calls do not keep the wait running for the full 20 seconds; exact
    // counts are asserted separately.
    return WaitUntil([&] { return PilotCount(journal) >= count; }, std::chrono::seconds(20));
}

std::size_t CountLogText(const std::string& logDir, const std::string& text) {
    std::vector<std::string> lines = LogTexts(logDir);
    // Matches whole lines only, so surrounding text, such as a leading space, must be part of the
    // search text.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

bool WaitForLogCount(const std::string& logDir, const std::string& text, std::size_t count) {
    return WaitUntil([&] { return CountLogText(logDir, text) >= count; }, std::chrono::seconds(20));
}

std::vector<std::string> LogLinesStartingWith(const std::string& logDir, const std::vector<std::string>& starts) {
    std::vector<std::string> lines;
    for (const std::string& line : LogTexts(logDir)) {
        for (const std::string& start : starts) {
            // rfind at position 0 is a prefix test. The break adds a line only once, even when it
            // matches several prefixes.
            if (line.rfind(start, 0) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

}  // namespace qxtest
