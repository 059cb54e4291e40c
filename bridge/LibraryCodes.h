// What IQXPilotSt.dll's return codes mean, in words for a log line, an HTTP answer and a link's refusal. Pure.
#pragma once

#include <string>

namespace qxbridge {

// "0 (sent)", "109 (the daemon is older than ...)", or the bare number for a code the library does not give.
std::string DescribeLibraryCode(int code);

}  // namespace qxbridge
