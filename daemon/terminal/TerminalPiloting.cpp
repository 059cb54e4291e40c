#include "daemon/terminal/TerminalPiloting.h"

#include "daemon/log/Logger.h"
#include "daemon/piloting/GroupReachedLine.h"
#include "daemon/proxy/ComError.h"
#include "daemon/proxy/QXLink.h"
#include "daemon/terminal/AutomationData.h"
#include "daemon/terminal/PilotingText.h"

#include <map>
#include <set>
#include <vector>

using ComHelper::Bstr;
using ComHelper::ComPtr;

namespace {

// A pass gives way to a later value: when a newer value is pending for a kind the pass carries, the pass stops
// after the terminal call it is in, so that the latest value reaches the windows one pass after it was asked
// for, not two. Not after the Pilot calls themselves, so that what was sent is always logged. Set for one pass
// on the proxy thread.
thread_local const PassValues* passValues = nullptr;

// Thrown out of a pass that gives way; not a COM error, so no window's catch takes it.
struct PassSuperseded {};

void StopIfSuperseded() {
    if (passValues != nullptr && theProxyData.pendingSupersedes(*passValues)) throw PassSuperseded{};
}

// A terminal call of the pass: its failure is a COM error, and after it the pass may give way.
void PassCall(HRESULT hr, const IID& iid, IUnknown* object = nullptr) {
    CheckCom(hr, iid, object);
    StopIfSuperseded();
}

template <class T>
void PassCallResult(HRESULT hr, const ComHelper::ComPtr<T>& result, const IID& iid, IUnknown* object = nullptr) {
    CheckComResult(hr, result, iid, object);
    StopIfSuperseded();
}

// Marks the calling thread's pass as one that gives way, for its lifetime.
class SupersedablePass {
public:
    SupersedablePass(const PassValues& values, bool enabled) noexcept {
        if (enabled) passValues = &values;
    }
    ~SupersedablePass() { passValues = nullptr; }
    SupersedablePass(const SupersedablePass&) = delete;
    SupersedablePass& operator=(const SupersedablePass&) = delete;
};

// A collection's list with its row count, read in that order.
template <class Collection>
long ReadList(Collection* collection, const IID& iid, SafeArray& list) {
    PassCall(collection->get_List(list.put()), iid, collection);
    CheckTerminalList(list, iid);
    LONG count = 0;
    PassCall(collection->get_Count(&count), iid, collection);
    return count;
}

ComPtr<IWindow> WindowOfRow(IWindows* windows, const SafeArray& list, long row) {
    Variant key;
    ReadListCell(list, row, 2, IID_IWindows, key);
    ComPtr<IWindow> window;
    PassCallResult(windows->get_Item(V_BSTR(key.get()), window.put()), window, IID_IWindows, windows);
    return window;
}

long KindOf(IWindow* window) {
    LONG kind = 0;
    PassCall(window->get_Kind(&kind), IID_IWindow, window);
    return kind;
}

// Queries the window for its kind's interface and makes the kind's Pilot call; nothing is sent to a window
// that lacks the interface.
template <class KindWindow, class Call>
WindowPiloted PilotThrough(IWindow* window, const IID& iid, Call call) {
    ComPtr<KindWindow> specific;
    const HRESULT asked = window->QueryInterface(iid, specific.putVoid());
    NoteProxyProgress();
    if (FAILED(asked) || !specific) return WindowPiloted::NoInterface;
    CheckCom(call(specific.get()), iid, specific.get());
    return WindowPiloted::Sent;
}

// What the pass tells of a failure it cannot pin on one of its values: its only value, or all of them.
std::string PassValueText(const PassValues& values) {
    std::string text;
    for (const std::string& value : CarriedValues(values)) {
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

// The windows of one group that took a value, kind by kind, for the lines that name them.
class GroupReach {
public:
    void note(const std::string& value, long kind) { m_kinds[value].insert(kind); }
    // One line per value the group's windows took, in the order the pass carries the values.
    void log(const std::string& group, const PassValues& values) const {
        for (const std::string& value : CarriedValues(values)) {
            const auto reached = m_kinds.find(value);
            if (reached == m_kinds.end()) continue;
            theLogger.trace(kGroupReachedTraceLevel, "%s", GroupReachedLine(value, group, reached->second).c_str());
        }
    }

private:
    std::map<std::string, std::set<long>> m_kinds;
};

// True when the terminal answers that it can be piloted; the calls' failures are COM errors.
bool TerminalConnected(IApplication* app) {
    if (!app) return false;
    ComPtr<IConnection> connection;
    PassCallResult(app->get_Connection(connection.put()), connection, IID_IApplication, app);
    VARIANT_BOOL connected = VARIANT_FALSE;
    PassCall(connection->get_Connected(&connected), IID_IConnection, connection.get());
    return connected != VARIANT_FALSE;
}

void PilotModule(IApplication* app, const std::string& moduleName, const WindowKindSet& kinds,
                 const PassValues& values) {
    // A module none of whose kinds has a value in this pass is not touched.
    if (!PassReachesModule(kinds, values)) return;
    const bool allWindows = IsAllWindowsModule(kinds);
    ComPtr<IGroup> group = FindGroup(app, moduleName, !allWindows);
    if (!group) return;
    PassCall(group->Activate(), IID_IGroup, group.get());
    ComPtr<IWindows> windows;
    PassCallResult(group->get_Windows(windows.put()), windows, IID_IGroup, group.get());
    // Only windows of the kinds that have a value now: a chart request creates no quote window.
    CreateMissingWindows(windows.get(), KindsToCreate(kinds, values));

    // Read after the creation, so that the new windows are piloted in this pass.
    SafeArray list;
    const long count = ReadList(windows.get(), IID_IWindows, list);
    GroupReach reach;
    try {
        for (long row = 0; row < count; ++row) {
            ComPtr<IWindow> window = WindowOfRow(windows.get(), list, row);
            if (!allWindows && ValueForModuleWindow(kinds, values, KindOf(window.get())) == nullptr) continue;
            const std::string* sent = nullptr;
            try {
                // The kind as the window tells it now, and that kind's value.
                const long kind = KindOf(window.get());
                const CarriedValue* value = ValueForModuleWindow(kinds, values, kind);
                if (value == nullptr) continue;
                sent = &value->value;
                const WindowPiloted piloted = PilotWindowOfKind(window.get(), kind, *sent);
                theLogger.trace(5, "Value sent to quodrix : [%s]", sent->c_str());
                if (piloted == WindowPiloted::Sent) reach.note(*sent, kind);
            } catch (const ComError& error) {
                theLogger.message(LogError,
                                  "Piloting Quodrix by Symbol (%s): a COM Exception occured while pilotinga service "
                                  "(%s), continuing to pilot other services",
                                  sent != nullptr ? sent->c_str() : PassValueText(values).c_str(),
                                  error.text().c_str());
            }
        }
    } catch (...) {
        // Abandoned or given way: what the group's windows took is told all the same.
        reach.log(moduleName, values);
        throw;
    }
    reach.log(moduleName, values);
}

}  // namespace

ComPtr<IGroup> FindGroup(IApplication* app, const std::string& moduleName, bool mayCreate) {
    ComPtr<IGroups> groups;
    PassCallResult(app->get_Groups(groups.put()), groups, IID_IApplication, app);
    SafeArray list;
    const long count = ReadList(groups.get(), IID_IGroups, list);

    ComPtr<IGroup> group;
    for (long row = 0; row < count; ++row) {
        Variant name;
        ReadListCell(list, row, 0, IID_IGroups, name);
        if (!IsModuleGroup(CellText(name), moduleName)) continue;
        Variant key;
        ReadListCell(list, row, 2, IID_IGroups, key);
        PassCallResult(groups->get_Item(V_BSTR(key.get()), group.put()), group, IID_IGroups, groups.get());
    }
    if (!group && mayCreate) {
        Bstr name = BstrFromAnsi(moduleName, IID_IGroups);
        PassCallResult(groups->Add(name.get(), 0, group.put()), group, IID_IGroups, groups.get());
    }
    return group;
}

void CreateMissingWindows(IWindows* windows, const WindowKindSet& kinds) {
    if (IsAllWindowsModule(kinds)) return;
    SafeArray list;
    const long count = ReadList(windows, IID_IWindows, list);
    std::set<long> present;
    for (long row = 0; row < count; ++row) present.insert(KindOf(WindowOfRow(windows, list, row).get()));

    for (std::int32_t kind : MissingWindowKinds(kinds, present)) {
        SafeArray properties = BuildWindowProperties();
        ComPtr<IWindow> created;
        PassCall(windows->Add(kind, properties.get(), created.put()), IID_IWindows, windows);
    }
}

WindowPiloted PilotWindowOfKind(IWindow* window, long kind, const std::string& value) {
    if (kind < 1 || kind > 6) return WindowPiloted::UnknownKind;
    Bstr text = BstrFromWide(PilotingWideText(value), IID_IWindow);
    BSTR v = text.get();
    switch (kind) {
    case 1: return PilotThrough<IVistaWindow>(window, IID_IVistaWindow, [v](IVistaWindow* w) { return w->Pilot(v); });
    case 2:
        return PilotThrough<IFullQuoteWindow>(window, IID_IFullQuoteWindow,
                                              [v](IFullQuoteWindow* w) { return w->Pilot(v); });
    case 3:
        return PilotThrough<IOrderBookWindow>(window, IID_IOrderBookWindow,
                                              [v](IOrderBookWindow* w) { return w->Pilot(v); });
    case 4:
        return PilotThrough<ITimeSalesWindow>(window, IID_ITimeSalesWindow,
                                              [v](ITimeSalesWindow* w) { return w->Pilot(v); });
    case 5: {
        Bstr topic = BstrFromWide(std::wstring(), IID_INewsWindow);
        BSTR t = topic.get();
        return PilotThrough<INewsWindow>(window, IID_INewsWindow, [t, v](INewsWindow* w) { return w->Pilot(t, v); });
    }
    default: return PilotThrough<IChartWindow>(window, IID_IChartWindow, [v](IChartWindow* w) { return w->Pilot(v); });
    }
}

bool PilotWindow(IWindow* window, const std::string& value) {
    return PilotWindowOfKind(window, KindOf(window), value) != WindowPiloted::UnknownKind;
}

bool CQXLink::Pilot(const std::string& value, const ModuleRegistry& modules, bool givesWay) {
    return Pilot(ValueForEveryKind(value), modules, givesWay);
}

bool CQXLink::Pilot(const PassValues& values, const ModuleRegistry& modules, bool givesWay) {
    ++m_passes;
    // Until the pass says otherwise: an exception other than a terminal's failure leaves it here.
    m_lastPass = PassEnd::Threw;
    try {
        SupersedablePass pass(values, givesWay);
        if (!TerminalConnected(m_app.get())) {
            theLogger.message(LogError, "Quodrix found not connected, piloting request will not be sent");
            m_lastPass = m_app ? PassEnd::NotConnected : PassEnd::LinkLetGo;
            return false;
        }
        for (const auto& [moduleName, kinds] : modules) PilotModule(m_app.get(), moduleName, kinds, values);
        m_lastPass = PassEnd::Delivered;
    } catch (const PassSuperseded&) {
        m_lastPass = PassEnd::GaveWay;
        // Named: the values a later one replaces. The others are put back and go with the next pass.
        for (const std::string& value : theProxyData.supersededOf(values)) {
            theLogger.trace(2, "Piloting pass with [%s] stopped: a later value is pending", value.c_str());
        }
    } catch (const ComError& error) {
        m_lastPass = PassEnd::Failed;
        for (const std::string& value : CarriedValues(values)) {
            theLogger.message(LogError, "Piloting Quodrix by Symbol (%s): a COM Exception occured (%s)", value.c_str(),
                              error.text().c_str());
        }
        ++reconnectCount;
        theLogger.message(LogError, "RPC Error, trying to disconnect from Quodrix and connect again...");
        // The proxy thread posts to itself, naming this pass: a pass run before the request is handled makes it
        // stale. A failed post is logged; the values, put back, go to the next pass or a successor thread.
        if (const DWORD id = theProxyData.threadId(); id != 0) PostProxyMessage(id, QXPROXY_MSG_RECONNECT, m_passes);
    }
    return true;
}
