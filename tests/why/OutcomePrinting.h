// Outcomes by name in the why tests' failure messages.
#pragma once

#include "tools/qxpilot/WhyAnalysis.h"

#include <ostream>

namespace why {
inline void PrintTo(Outcome outcome, std::ostream* out) {
    static const char* const kNames[] = {"Reached",         "NoRule",     "UnknownKeyType", "Malformed",
                                         "RefusedStopping", "Superseded", "NotDelivered",   "Unknown"};
    *out << kNames[static_cast<int>(outcome)];
}
}  // namespace why
