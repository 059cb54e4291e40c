// why: what became of each pilot request, read from a daemon log. The reading and the explaining are in
// WhyLog and WhyAnalysis; this only finds the file, streams it through them and prints the report.
#include "common/UniqueResource.h"
#include "daemon/log/LogFormat.h"
#include "tools/qxpilot/Commands.h"
#include "tools/qxpilot/WhyAnalysis.h"

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Requests reported when --last is not given.
constexpr std::size_t kDefaultLast = 10;
// Bounds what is kept: 10,000 requests cost about 10 MB (measured).
constexpr unsigned long kMaxLast = 10000;
// Bytes asked of each ReadFile; the buffer is allocated once on the heap in RunWhy.
constexpr DWORD kChunkBytes = 64 * 1024;

// out is stdout for --help and stderr after a usage error.
void WhyUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qxpilot why [--log FILE | --log-dir DIR] [--last N]\n"
                 "\n"
                 "Reads a daemon log and tells, for each of the last N pilot requests (default %u, at most %lu), in\n"
                 "plain words: the instrument as the log knows it, the rule that matched (or why none did), the\n"
                 "value built, and how many windows received it (with their groups and kinds when the daemon\n"
                 "names them), or why none did. Without --log it reads today's log, qxpilotst_YYYYMMDD.log, in DIR\n"
                 "(default: the current folder).\n"
                 "Exit status: 0 when the last request reached at least one window, 1 otherwise (or no log),\n"
                 "2 on a usage error.\n",
                 static_cast<unsigned>(kDefaultLast), kMaxLast);
}

// haveLog and haveDir tell an option given with an empty value apart from one not given at all.
struct WhyArguments {
    std::string log;
    std::string logDir;
    bool haveLog = false;
    bool haveDir = false;
    std::size_t last = kDefaultLast;
};

// Every option takes a value, so arguments are read in pairs, and a repeated option keeps its last
// value. --last must be decimal: from_chars takes no sign or leading blank, so "+5" and " 5" are
// refused, as are 0 and values above kMaxLast.
bool ParseArguments(int argc, char** argv, WhyArguments& args) {
    for (int i = 0; i < argc; ++i) {
        const char* option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qxpilot why: %s needs a value\n", option);
            return false;
        }
        const char* value = argv[++i];
        if (std::strcmp(option, "--log") == 0) {
            args.log = value;
            args.haveLog = true;
        } else if (std::strcmp(option, "--log-dir") == 0) {
            args.logDir = value;
            args.haveDir = true;
        } else if (std::strcmp(option, "--last") == 0) {
            const char* end = value + std::strlen(value);
            unsigned long n = 0;
            auto [rest, error] = std::from_chars(value, end, n);
            if (error != std::errc() || rest != end || n == 0 || n > kMaxLast) {
                std::fprintf(stderr, "qxpilot why: --last takes a number from 1 to %u, not '%s'\n",
                             static_cast<unsigned>(kMaxLast), value);
                return false;
            }
            args.last = n;
        } else {
            std::fprintf(stderr, "qxpilot why: unknown option '%s'\n", option);
            return false;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (args.haveLog && args.haveDir) {
        std::fprintf(stderr, "qxpilot why: give --log or --log-dir, not both\n");
        return false;
    }
    return true;
}

}  // namespace

int RunWhy(int argc, char** argv) {
    // Help only when it is the sole argument. Elsewhere, --help is read as an option needing a
    // value.
    if (argc == 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
        WhyUsage(stdout);
        return 0;
    }
    WhyArguments args;
    if (!ParseArguments(argc, argv, args)) {
        WhyUsage(stderr);
        return 2;
    }
    std::string path = args.log;
    // Without --log, the name comes from today's local date. A log from an earlier day needs
    // --log.
    if (!args.haveLog) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        path = LogFileName(args.logDir, now.wYear, now.wMonth, now.wDay);
    }

    // The daemon keeps its log open for writing: share everything so that reading never disturbs it.
    qx::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::fprintf(stderr, "qxpilot why: cannot open the log %s (system error %lu)\n", path.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }

    // Streamed: memory stays bounded whatever the file's size (one chunk, one line of at most
    // why::kMaxLineBytes, and the requests the analyzer keeps).
    why::Analyzer analyzer(std::max<std::size_t>(args.last, 64));
    why::LineSplitter splitter;
    std::vector<why::LineSplitter::Line> lines;
    // Each physical line may yield several log lines or none, and all are fed in file order. The
    // batch is then emptied so the vector does not grow with the file.
    auto feedLines = [&]() {
        for (const auto& physical : lines)
            for (const why::LogLine& line : why::ParseLogLine(physical.text, physical.cut)) analyzer.feed(line);
        lines.clear();
    };
    std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    for (;;) {
        DWORD read = 0;
        // A failed read ends with status 1, the same as a missing log.
        if (!ReadFile(file.get(), chunk.get(), kChunkBytes, &read, nullptr)) {
            std::fprintf(stderr, "qxpilot why: cannot read %s (system error %lu)\n", path.c_str(),
                         static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        // Zero bytes read from a synchronous file handle marks the end of the file.
        if (read == 0) break;
        splitter.feed(std::string_view(chunk.get(), read), lines);
        feedLines();
    }
    // Hands over what remains after the last chunk, then feeds it like the rest.
    splitter.finish(lines);
    feedLines();

    // The report covers the last args.last requests. The exit status depends only on whether the
    // last request reached a window.
    const why::Report report = why::BuildReport(analyzer, args.last, path);
    std::fwrite(report.text.data(), 1, report.text.size(), stdout);
    std::fflush(stdout);
    return report.lastReached ? 0 : 1;
}
