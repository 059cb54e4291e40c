// The line that names the windows a value reached: one per group of the terminal and per value that at least
// one of the group's windows took, written at trace level 4 once the group's windows were piloted:
//   Value [ISIN=XS0000000017.PA] sent to group [Trader] (name of 6 bytes), window kinds [Vista,Chart]
// The kinds are those of the group's windows whose Pilot call succeeded with that value, each once, by name in
// ascending order of their codes, a code without a name as "Kind<code>" (qx::WindowKindCodesText). The group's
// name is the module's and may hold any byte, brackets and commas included; with its length the line reads
// without ambiguity from its end (qxpilot why: why::MatchGroupReached).
#pragma once

#include <set>
#include <string>

inline constexpr int kGroupReachedTraceLevel = 4;

std::string GroupReachedLine(const std::string& value, const std::string& group, const std::set<long>& kinds);
