// A desk's bridge configuration and instrument builders shared by the bridge's tests.
#pragma once

#include "bridge/BridgeConfig.h"
#include "bridge/InstrumentMapping.h"

#include <gtest/gtest.h>

#include <string>

namespace qxbridge::testing {

// Paris, Frankfurt, Milan and London as examples/desk.dat configures them, two country rules, currency pairs
// on a London market, and defaults for instruments that name no market.
inline constexpr char kDeskBridge[] =
    "[Bridge]\n"
    "Daemon=C:\\QXPilot\\QXPilotSt.exe\n"
    "LogDir=C:\\QXPilot\\logs\n"
    "Address=127.0.0.1\n"
    "TerminalPort=7001\n"
    "Configuration=desk.dat\n"
    "[Modules]\n"
    "Trader=Vista,FullQuote\n"
    "Charts=Chart\n"
    "[Identifiers]\n"
    "Isin=ISIN\n"
    "Symbol=ticker,RIC,BBG\n"
    "[Markets]\n"
    "XPAR=25,1\n"
    "XETR=30,1\n"
    "XMIL=40,1\n"
    "XLON=50,1\n"
    "FR=25,2\n"
    "DE=30,1\n"
    "[FX]\n"
    "Place=50\n"
    "Market=3\n"
    "[Defaults]\n"
    "Place=25\n"
    "Market=1\n"
    "CodeMiddle=7\n"
    "Currency=EUR\n"
    "CreditClass=ACT\n";

// The configuration of `text`, which must hold no problem.
inline BridgeConfig ParseClean(const std::string& text) {
    ConfigParse parsed = ParseBridgeConfig(text);
    for (const ConfigProblem& p : parsed.problems) ADD_FAILURE() << "line " << p.line << ": " << p.reason;
    return parsed.config;
}

// An fdc3.instrument with these ids and, when not empty, a market MIC, a country and a name.
inline Instrument Equity(TextMap ids, const std::string& mic = {}, const std::string& country = {},
                         const std::string& name = {}) {
    Instrument i;
    i.type = kInstrumentType;
    i.id = std::move(ids);
    if (!mic.empty()) i.market.emplace_back("MIC", mic);
    if (!country.empty()) i.market.emplace_back("COUNTRY_ISOALPHA2", country);
    i.name = name;
    return i;
}

}  // namespace qxbridge::testing
