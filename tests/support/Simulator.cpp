#include "tests/support/Simulator.h"

#include "common/UniqueResource.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace qxtest {

namespace {

std::string VeloCommand(const std::vector<std::string>& arguments, const std::string& program = {}) {
    std::string command = Quoted(program.empty() ? BinPath("Velo.exe") : program);
    std::string tail = SimulatorArguments(arguments);
    if (!tail.empty()) {
        command += ' ';
        command += tail;
    }
    return command;
}

// Under Wine a COM server's apartment id, and with it the pipe its clients call it on, is made of its process id
// (a multithreaded apartment's is pid << 32 | 0xcafe). A client that held proxies to a terminal when it exited keeps
// RPC state for that pipe, and once Wine hands a later terminal the same process id (it reuses the ids freed
// first, once 256 are free), unmarshalling the new terminal's class object goes down that dead connection:
// RemAddRef fails with 0x800706BF, which CoCreateInstance reports as 0x80040154 (a context with
// CLSCTX_REMOTE_SERVER turns every local failure into that). No process id is reused while a handle to its
// process is open, so this program keeps one to every terminal it has seen, until it ends.
void KeepProcessIdTaken(DWORD pid) {
    static std::mutex lock;
    static std::set<DWORD> taken;
    static std::vector<qx::UniqueHandle> handles;
    std::lock_guard<std::mutex> hold(lock);
    // A pid in the set is still that process's: its handle keeps it from being reused.
    if (taken.count(pid) != 0) return;
    qx::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Already gone: its id may be anyone's now, and there is nothing left to hold.
    if (!process) return;
    handles.reserve(handles.size() + 1);
    taken.insert(pid);
    handles.push_back(std::move(process));
}

void KillPid(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return;
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

}  // namespace

std::string SimulatorArguments(const std::vector<std::string>& options) {
    std::string tail;
    for (const auto& option : options) {
        if (!tail.empty()) tail += ' ';
        tail += velo::QuoteArgument(option);
    }
    return tail;
}

SimulatorRegistration::SimulatorRegistration(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"/RegServer"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunResult result = RunProgram(VeloCommand(arguments));
    m_ok = result.finished && result.exitCode == 0;
    m_output = result.output;
}

SimulatorRegistration::~SimulatorRegistration() { UnregisterSimulator(); }

bool UnregisterSimulator() {
    RunResult result = RunProgram(VeloCommand({"/UnregServer"}));
    return result.finished && result.exitCode == 0;
}

std::vector<DWORD> TerminalPids() {
    std::vector<DWORD> pids = ProcessesNamed("Velo.exe");
    // Those that COM started are seen here first.
    for (DWORD pid : pids) KeepProcessIdTaken(pid);
    return pids;
}

void PrintLogAndJournalEnds(const std::string& logDir, const std::string& journal, std::size_t logChars,
                            std::size_t journalChars) {
    auto end = [](std::string text, std::size_t chars) {
        return text.size() > chars ? "..." + text.substr(text.size() - chars) : text;
    };
    const std::string log = end(ReadFileText(FindLogFile(logDir)), logChars);
    const std::string journalEnd = end(ReadFileText(journal), journalChars);
    std::printf("---- end of log\n%s\n---- end of journal\n%s\n----\n", log.c_str(), journalEnd.c_str());
}

bool SignalTerminal(DWORD pid, const std::string& trigger) {
    std::string name = "VeloSim_";
    name += trigger;
    name += '_';
    name += std::to_string(pid);
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) return false;
    BOOL set = SetEvent(event);
    CloseHandle(event);
    return set != FALSE;
}

void StopTerminals(std::chrono::milliseconds bound) {
    // Quit, never kill a terminal that may still be on its way out: one killed before it has revoked its class
    // object leaves COM refusing the class (0x80040154) to every later creation in this Wine session, a new
    // server's too. The quit is pulled again at every look, so that a terminal COM started meanwhile, or one
    // that had no trigger yet when first asked, quits as well.
    WaitUntil(
        [] {
            const std::vector<DWORD> pids = TerminalPids();
            for (DWORD pid : pids) SignalTerminal(pid, "Quit");
            return pids.empty();
        },
        bound, std::chrono::milliseconds(100));
    for (DWORD pid : TerminalPids()) {
        std::printf("[terminal] Velo.exe pid %lu did not quit within %lld s: killed. Until this Wine session ends, COM "
                    "may refuse to create the terminal's class (0x80040154)\n",
                    static_cast<unsigned long>(pid), static_cast<long long>(bound.count() / 1000));
        KillPid(pid);
    }
}

std::optional<DWORD> EndSessionProcesses(Daemon& daemon, Simulator& simulator, std::chrono::milliseconds stopTimeout) {
    std::optional<DWORD> stopped;
    if (daemon.process().running()) stopped = daemon.stop(stopTimeout);
    KillStrayDaemon();
    simulator.quit();
    StopTerminals();
    return stopped;
}

void EndStrayProcesses() {
    KillStrayDaemon();
    StopTerminals();
}

Simulator::~Simulator() {
    // Killed only when it will not quit at all (see StopTerminals).
    if (m_process.running() && !quit(kTerminalQuitBound)) {
        std::printf("[terminal] Velo.exe pid %lu did not quit within %lld s: killed. Until this Wine session ends, COM "
                    "may refuse to create the terminal's class (0x80040154)\n",
                    static_cast<unsigned long>(m_process.pid()),
                    static_cast<long long>(kTerminalQuitBound.count() / 1000));
        m_process.kill();
    }
    m_process.kill();
}

bool Simulator::start(const std::string& journal, const std::vector<std::string>& options,
                      const std::string& program) {
    std::vector<std::string> arguments{"--journal", journal};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (!m_process.start(VeloCommand(arguments, program))) return false;
    KeepProcessIdTaken(m_process.pid());
    std::string pid = std::to_string(m_process.pid());
    return WaitUntil(
        [&] {
            if (!m_process.running()) return true;
            for (const auto& entry : JournalCalls(journal, "Velo.Start"))
                if (entry.get("pid") == pid) return true;
            return false;
        },
        std::chrono::seconds(20)) &&
           m_process.running();
}

std::optional<DWORD> Simulator::quit(std::chrono::milliseconds timeout) {
    if (!m_process.running()) return m_process.wait(std::chrono::milliseconds(0));
    SignalTerminal(pid(), "Quit");
    return m_process.wait(timeout);
}

std::string CopySimulator(const std::string& dir, const std::string& imageName) {
    std::string copy = dir + "\\" + imageName;
    return CopyFileA(BinPath("Velo.exe").c_str(), copy.c_str(), FALSE) ? copy : std::string();
}

std::vector<JournalEntry> ReadJournal(const std::string& path) {
    std::vector<JournalEntry> entries;
    std::string text = ReadFileText(path);
    // Only whole lines: a line still being written has no CR LF yet.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        if (auto entry = velo::ParseJournalLine(text.substr(start, end - start))) entries.push_back(std::move(*entry));
        start = end + 2;
    }
    return entries;
}

std::vector<JournalEntry> JournalCalls(const std::string& path, const std::string& call) {
    std::vector<JournalEntry> calls;
    for (auto& entry : ReadJournal(path))
        if (entry.call == call) calls.push_back(std::move(entry));
    return calls;
}

bool WaitForJournalCall(const std::string& path, const std::string& call, std::size_t count,
                        std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return JournalCalls(path, call).size() >= count; }, timeout);
}

}  // namespace qxtest
