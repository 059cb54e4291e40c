/*
 * Serves a simulated terminal through COM: an application object leads to a connection, a
 * collection of groups, each group's windows, and a connection point for frame events. Every
 * interface method first asks Terminal::fault whether the call should hang, pause or fail, then
 * reads or changes the shared model under Terminal::lock, and journals the calls that change
 * state. Objects reached by the client are made through HandedObjects, which keeps one object per
 * identity string so repeated lookups return the same COM identity until Terminal's destructor
 * disconnects them all. Terminal::fire copies the advised sinks under the lock and calls them
 * outside it, and ClassFactory hands every client the same application object.
 */
#include "tools/velo/VeloServer.h"

#include "tools/velo/VeloSettings.h"

#include <olectl.h>

#include <array>
#include <cstdio>

namespace velo {

namespace {

// Reference counting and QueryInterface for an object implementing the interfaces Is.
template <class... Is>
class ComObject : public Is... {
public:
    // Only QueryInterface adds a reference; find returns a bare pointer, so a derived find must
    // not AddRef.
    IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = find(iid);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The count starts at 1, which the creator owns; HandedObjects::handOut adopts that reference
    // rather than adding one.
    IFACEMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    IFACEMETHODIMP_(ULONG) Release() override {
        ULONG count = --m_refs;
        // The destructor is virtual, so deleting through the base runs the most derived
        // destructor.
        if (count == 0) delete this;
        return count;
    }

protected:
    virtual ~ComObject() = default;
    // Returns the interface pointer for iid, or null for E_NOINTERFACE; each derived class lists
    // IUnknown itself.
    virtual void* find(REFIID iid) = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

// Hands the client the object of `identity`, made by `make` on first use (see HandedObjects).
template <class I, class Make>
HRESULT Hand(Terminal& t, const std::wstring& identity, REFIID iid, I** out, Make make) {
    // The lambda casts through I* first so an object deriving from several interfaces converts to
    // a single IUnknown without ambiguity.
    return t.objects.handOut(identity, iid, reinterpret_cast<void**>(out),
                             [&]() -> IUnknown* { return static_cast<I*>(make()); });
}

// An empty text still gives a zero-length BSTR, not null, so null here only means the allocation
// failed.
HRESULT NewBstr(const std::wstring& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// One cell of a three-column list row: text, or a number when isNumber is set, or a forced variant
// type when odd is set.
struct ListCell {
    std::wstring text;
    bool isNumber = false;
    long number = 0;
    std::optional<CellType> odd;  // --list-cell: no text at all
};
using ListRow = std::array<ListCell, 3>;

// Marks the cells that --list-cell empties in the rows of `list`.
void ApplyListCells(const VeloOptions& options, const char* list, std::vector<ListRow>& rows) {
    // Several rules may hit the same cell; the last one listed sets its type.
    for (const ListCellRule& rule : options.listCells) {
        // Rows and columns were checked when parsed; a row past this list's end marks nothing.
        const auto row = static_cast<std::size_t>(rule.row);
        if (rule.list != list || row >= rows.size()) continue;
        // Only the cell's type is forced; BuildList ignores its text and number when odd is set
        // unless the list is built as BSTRs.
        rows[row][static_cast<std::size_t>(rule.column)].odd = rule.type;
    }
}

// Destroys the array on every early return from BuildList, freeing the elements already stored,
// until release hands it to the caller.
class SafeArrayOwner {
public:
    explicit SafeArrayOwner(SAFEARRAY* array) : m_array(array) {}
    ~SafeArrayOwner() {
        if (m_array) SafeArrayDestroy(m_array);
    }
    SafeArrayOwner(const SafeArrayOwner&) = delete;
    SafeArrayOwner& operator=(const SafeArrayOwner&) = delete;
    SAFEARRAY* get() const { return m_array; }
    SAFEARRAY* release() { return std::exchange(m_array, nullptr); }

private:
    SAFEARRAY* m_array;
};

// A 2-D array, index (row, column), of VARIANT (or of BSTR when the list is to be of the wrong type).
HRESULT BuildList(const std::vector<ListRow>& rows, bool asBstr, SAFEARRAY** out) {
    // Each bound is {element count, lower bound}, so three rows give 3 by 3 cells, indexed from 0.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows.size()), 0}, {3, 0}};
    SafeArrayOwner array(SafeArrayCreate(asBstr ? VT_BSTR : VT_VARIANT, 2, bounds));
    if (array.get() == nullptr) return E_OUTOFMEMORY;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (LONG column = 0; column < 3; ++column) {
            const ListCell& cell = rows[row][static_cast<std::size_t>(column)];
            LONG index[2] = {static_cast<LONG>(row), column};
            // Numbers become decimal text here for the BSTR form, so 12 is stored as "12" when the
            // list is of strings.
            std::wstring text = cell.isNumber ? std::to_wstring(cell.number) : cell.text;
            // The cell owns its BSTR until VariantClear; SafeArrayPutElement stores copies.
            VARIANT value;
            VariantInit(&value);
            // In a BSTR list a forced type cannot be expressed, so such a cell falls through and
            // keeps its ordinary text.
            if (cell.odd && !asBstr) {
                V_VT(&value) = *cell.odd == CellType::Empty ? VT_EMPTY : *cell.odd == CellType::Null ? VT_NULL : VT_I4;
                // An Int cell holds 7 regardless of the row's real number, so a client sees an
                // integer where it expects text.
                if (*cell.odd == CellType::Int) V_I4(&value) = 7;
            } else if (cell.isNumber && !asBstr) {
                V_VT(&value) = VT_I4;
                V_I4(&value) = cell.number;
            } else {
                V_VT(&value) = VT_BSTR;
                if (FAILED(NewBstr(text, &V_BSTR(&value)))) return E_OUTOFMEMORY;
            }
            // The BSTR array takes the string pointer itself and the VARIANT array takes the
            // variant; both store copies, so clearing value afterwards frees only the local one.
            HRESULT hr = asBstr ? SafeArrayPutElement(array.get(), index, V_BSTR(&value))
                                : SafeArrayPutElement(array.get(), index, &value);
            VariantClear(&value);
            if (FAILED(hr)) return hr;
        }
    }
    *out = array.release();
    return S_OK;
}

std::wstring Text(BSTR bstr) { return WideFromBstr(bstr); }

// ---- windows ----

IWindow* NewWindowObject(Terminal& t, const std::wstring& groupKey, const std::wstring& key, long kind);

template <class I>
class WindowObject : public ComObject<I> {
public:
    WindowObject(Terminal& t, std::wstring groupKey, std::wstring key, long kind, REFIID kindIid)
        : m_t(t), m_groupKey(std::move(groupKey)), m_key(std::move(key)), m_kind(kind), m_kindIid(kindIid) {}

    IFACEMETHODIMP get_Kind(LONG* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = 0;
        // A fired fault leaves *kind at 0; a fault that yields S_OK returns that zero as a
        // success.
        if (auto hr = m_t.fault("IWindow.get_Kind", m_key)) return *hr;
        *kind = m_kind;
        return S_OK;
    }
    IFACEMETHODIMP get_Key(BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        if (auto hr = m_t.fault("IWindow.get_Key", m_key)) return *hr;
        return NewBstr(m_key, key);
    }
    IFACEMETHODIMP get_GroupKey(BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        if (auto hr = m_t.fault("IWindow.get_GroupKey", m_key)) return *hr;
        return NewBstr(m_groupKey, key);
    }
    IFACEMETHODIMP get_Caption(BSTR* caption) override {
        if (caption == nullptr) return E_POINTER;
        *caption = nullptr;
        if (auto hr = m_t.fault("IWindow.get_Caption", m_key)) return *hr;
        // The caption is the kind's name, a space and the key, for example a kind named Chart with
        // key 7 gives "Chart 7".
        return NewBstr(WideFromUtf8(KindName(m_kind)) + L" " + m_key, caption);
    }
    IFACEMETHODIMP get_PilotCount(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        if (auto hr = m_t.fault("IWindow.get_PilotCount", m_key)) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        // A window removed from the model is not an error: the count stays 0 and the call
        // succeeds.
        if (WindowState* w = m_t.model.window(m_key)) *count = w->pilotCount;
        return S_OK;
    }

protected:
    void* find(REFIID iid) override {
        IWindow* self = this;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWindow)) return self;
        // The kind interface is hidden for kinds listed in bareKinds, so the object then answers
        // only IUnknown and IWindow even though it implements more.
        if (!IsEqualIID(m_kindIid, IID_IWindow) && IsEqualIID(iid, m_kindIid) && !m_t.options.bareKinds.count(m_kind))
            return static_cast<I*>(this);
        return nullptr;
    }

    // Shared body of the Pilot methods: unlike the getters, a fired fault does not skip the
    // journal, it only stops the model update.
    HRESULT pilot(const char* call, BSTR topic, bool hasTopic, BSTR value) {
        // A fault that yields S_OK counts as success here, so the window is still piloted.
        HRESULT result = m_t.fault(call, m_key).value_or(S_OK);
        JournalLine line(call);
        line.wide("group", m_groupKey).wide("window", m_key).number("kind", m_kind);
        if (hasTopic) line.wide("topic", Text(topic));
        line.wide("value", Text(value)).hr(result);
        if (SUCCEEDED(result)) {
            // Each successful pilot raises pilotCount by one and keeps the latest value, which
            // TimeSalesWindow reads back as its Value and Rows.
            std::lock_guard<std::mutex> hold(m_t.lock);
            if (WindowState* w = m_t.model.window(m_key)) {
                ++w->pilotCount;
                w->lastValue = Text(value);
            }
        }
        // The journal is written after the model lock is released, so journal file locking never
        // waits inside the model lock.
        m_t.journal.write(line);
        return result;
    }

    Terminal& m_t;
    const std::wstring m_groupKey;
    const std::wstring m_key;
    const long m_kind;
    const IID m_kindIid;
};

class PlainWindow final : public WindowObject<IWindow> {
public:
    PlainWindow(Terminal& t, std::wstring g, std::wstring k, long kind)
        : WindowObject(t, std::move(g), std::move(k), kind, IID_IWindow) {}
};

// Defines a window class whose only extra method is Pilot(value), journaled under
// "<Interface>.Pilot".
#define VELO_SIMPLE_KIND(Class, Interface)                                                                  \
    class Class final : public WindowObject<Interface> {                                                    \
    public:                                                                                                 \
        Class(Terminal& t, std::wstring g, std::wstring k, long kind)                                       \
            : WindowObject(t, std::move(g), std::move(k), kind, IID_##Interface) {}                         \
        IFACEMETHODIMP Pilot(BSTR value) override { return pilot(#Interface ".Pilot", nullptr, false, value); } \
    };

VELO_SIMPLE_KIND(VistaWindow, IVistaWindow)
VELO_SIMPLE_KIND(FullQuoteWindow, IFullQuoteWindow)
VELO_SIMPLE_KIND(OrderBookWindow, IOrderBookWindow)
VELO_SIMPLE_KIND(ChartWindow, IChartWindow)
#undef VELO_SIMPLE_KIND

class TimeSalesWindow final : public WindowObject<ITimeSalesWindow> {
public:
    TimeSalesWindow(Terminal& t, std::wstring g, std::wstring k, long kind)
        : WindowObject(t, std::move(g), std::move(k), kind, IID_ITimeSalesWindow) {}
    IFACEMETHODIMP get_Value(BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        if (auto hr = m_t.fault("ITimeSalesWindow.get_Value", m_key)) return *hr;
        std::wstring text;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // Copied under the lock and turned into a BSTR after it, so the allocation happens
            // outside the lock.
            if (WindowState* w = m_t.model.window(m_key)) text = w->lastValue;
        }
        return NewBstr(text, value);
    }
    IFACEMETHODIMP get_Rows(LONG* rows) override {
        if (rows == nullptr) return E_POINTER;
        *rows = 0;
        if (auto hr = m_t.fault("ITimeSalesWindow.get_Rows", m_key)) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        // Rows mirrors the number of successful pilots, not any stored table.
        if (WindowState* w = m_t.model.window(m_key)) *rows = w->pilotCount;
        return S_OK;
    }
    IFACEMETHODIMP Pilot(BSTR value) override { return pilot("ITimeSalesWindow.Pilot", nullptr, false, value); }
};

class NewsWindow final : public WindowObject<INewsWindow> {
public:
    NewsWindow(Terminal& t, std::wstring g, std::wstring k, long kind)
        : WindowObject(t, std::move(g), std::move(k), kind, IID_INewsWindow) {}
    IFACEMETHODIMP Pilot(BSTR topic, BSTR value) override { return pilot("INewsWindow.Pilot", topic, true, value); }
};

// Maps the kind number to its class; kinds other than 1 to 6 still get an object, one that exposes
// only IWindow.
IWindow* NewWindowObject(Terminal& t, const std::wstring& groupKey, const std::wstring& key, long kind) {
    switch (kind) {
    case 1: return new VistaWindow(t, groupKey, key, kind);
    case 2: return new FullQuoteWindow(t, groupKey, key, kind);
    case 3: return new OrderBookWindow(t, groupKey, key, kind);
    case 4: return new TimeSalesWindow(t, groupKey, key, kind);
    case 5: return new NewsWindow(t, groupKey, key, kind);
    case 6: return new ChartWindow(t, groupKey, key, kind);
    default: return new PlainWindow(t, groupKey, key, kind);
    }
}

// The windows of one group, found by group key each call, so a group removed from the model makes
// most calls return E_UNEXPECTED.
class WindowsObject final : public ComObject<IWindows> {
public:
    WindowsObject(Terminal& t, std::wstring groupKey) : m_t(t), m_groupKey(std::move(groupKey)) {}

    IFACEMETHODIMP get_Count(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        if (auto hr = m_t.fault("IWindows.get_Count", m_groupKey)) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        GroupState* group = m_t.model.group(m_groupKey);
        if (group == nullptr) return E_UNEXPECTED;
        *count = static_cast<LONG>(group->windows.size());
        return S_OK;
    }
    IFACEMETHODIMP get_GroupKey(BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        if (auto hr = m_t.fault("IWindows.get_GroupKey", m_groupKey)) return *hr;
        return NewBstr(m_groupKey, key);
    }
    IFACEMETHODIMP get_List(SAFEARRAY** list) override {
        if (list == nullptr) return E_POINTER;
        *list = nullptr;
        if (auto hr = m_t.fault("IWindows.get_List", m_groupKey)) return *hr;
        std::vector<ListRow> rows;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            GroupState* group = m_t.model.group(m_groupKey);
            if (group == nullptr) return E_UNEXPECTED;
            // Columns are kind name, kind number and window key, in the model's order.
            for (const auto& w : group->windows) {
                ListRow row;
                row[0].text = WideFromUtf8(KindName(w.kind));
                row[1].isNumber = true;
                row[1].number = w.kind;
                row[2].text = w.key;
                rows.push_back(std::move(row));
            }
        }
        ApplyListCells(m_t.options, "IWindows", rows);
        // A list named in badLists is returned as a BSTR array instead of a VARIANT array.
        return BuildList(rows, m_t.options.badLists.count("IWindows") != 0, list);
    }
    IFACEMETHODIMP get_Item(BSTR key, IWindow** window) override {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        std::wstring wanted = Text(key);
        // The fault here is keyed by the requested window key rather than the group key.
        if (auto hr = m_t.fault("IWindows.get_Item", wanted)) return *hr;
        long kind = 0;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            GroupState* group = m_t.model.group(m_groupKey);
            if (group == nullptr) return E_UNEXPECTED;
            const WindowState* found = nullptr;
            // With duplicate keys the last match wins, since the loop does not stop at the first.
            for (const auto& w : group->windows)
                if (w.key == wanted) found = &w;
            // A key not in this group is E_INVALIDARG, checked before any object is made.
            if (found == nullptr) return E_INVALIDARG;
            kind = found->kind;
        }
        // The object is cached by window key, so kind and group only matter the first time that
        // key is handed out.
        return Hand(m_t, L"window:" + wanted, IID_IWindow, window,
                    [&] { return NewWindowObject(m_t, m_groupKey, wanted, kind); });
    }
    IFACEMETHODIMP Add(LONG kind, SAFEARRAY* settings, IWindow** window) override {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        // Settings are encoded before the fault check so the journal records them even when the
        // add is refused.
        std::string settingsText = EncodeSettings(settings);
        auto fault = m_t.fault("IWindows.Add", m_groupKey);
        std::wstring key;
        HRESULT result = fault.value_or(S_OK);
        // Any fired fault skips the add, even one that yields S_OK; key then stays empty and the
        // call returns S_OK with a null window.
        if (!fault) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            WindowState* added = m_t.model.addWindow(m_groupKey, kind, settingsText);
            // addWindow returns null when it cannot add, for example when the group key is
            // unknown.
            if (added == nullptr) result = E_UNEXPECTED;
            else key = added->key;
        }
        // Written for every call, with an empty key when nothing was added.
        m_t.journal.write(JournalLine("IWindows.Add")
                              .wide("group", m_groupKey)
                              .number("kind", kind)
                              .raw("settings", JournalEscape(settingsText))
                              .wide("key", key)
                              .hr(result));
        if (key.empty()) return result;
        return Hand(m_t, L"window:" + key, IID_IWindow, window,
                    [&] { return NewWindowObject(m_t, m_groupKey, key, kind); });
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWindows)) return static_cast<IWindows*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
    const std::wstring m_groupKey;
};

// ---- groups ----

class GroupObject final : public ComObject<IGroup> {
public:
    GroupObject(Terminal& t, std::wstring key) : m_t(t), m_key(std::move(key)) {}

    // The name is read from the model on each call, so a rename there shows up without a new
    // object.
    IFACEMETHODIMP get_Name(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        if (auto hr = m_t.fault("IGroup.get_Name", m_key)) return *hr;
        std::wstring text;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            GroupState* group = m_t.model.group(m_key);
            if (group == nullptr) return E_UNEXPECTED;
            text = group->name;
        }
        return NewBstr(text, name);
    }
    IFACEMETHODIMP get_Key(BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        if (auto hr = m_t.fault("IGroup.get_Key", m_key)) return *hr;
        return NewBstr(m_key, key);
    }
    IFACEMETHODIMP get_IsActive(VARIANT_BOOL* active) override {
        if (active == nullptr) return E_POINTER;
        *active = VARIANT_FALSE;
        if (auto hr = m_t.fault("IGroup.get_IsActive", m_key)) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        *active = m_t.model.activeGroup == m_key ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    IFACEMETHODIMP get_Windows(IWindows** windows) override {
        if (windows == nullptr) return E_POINTER;
        *windows = nullptr;
        if (auto hr = m_t.fault("IGroup.get_Windows", m_key)) return *hr;
        // Each group has one windows collection object, cached under "windows:" plus the group
        // key.
        return Hand(m_t, L"windows:" + m_key, IID_IWindows, windows, [&] { return new WindowsObject(m_t, m_key); });
    }
    IFACEMETHODIMP Activate() override {
        // The group's name is journaled even when the fault refuses the activation.
        HRESULT result = m_t.fault("IGroup.Activate", m_key).value_or(S_OK);
        std::wstring name;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            if (GroupState* group = m_t.model.group(m_key)) name = group->name;
            // A fault that yields S_OK counts as success, so the group still becomes active.
            if (SUCCEEDED(result)) m_t.model.activeGroup = m_key;
        }
        m_t.journal.write(JournalLine("IGroup.Activate").wide("group", m_key).wide("name", name).hr(result));
        return result;
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGroup)) return static_cast<IGroup*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
    const std::wstring m_key;
};

class GroupsObject final : public ComObject<IGroups> {
public:
    explicit GroupsObject(Terminal& t) : m_t(t) {}

    IFACEMETHODIMP get_Count(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        // Collection-level calls pass no key, so their faults can only match by call name.
        if (auto hr = m_t.fault("IGroups.get_Count")) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        *count = static_cast<LONG>(m_t.model.groups().size());
        return S_OK;
    }
    IFACEMETHODIMP get_ActiveKey(BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        if (auto hr = m_t.fault("IGroups.get_ActiveKey")) return *hr;
        std::wstring text;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            text = m_t.model.activeGroup;
        }
        return NewBstr(text, key);
    }
    IFACEMETHODIMP get_List(SAFEARRAY** list) override {
        if (list == nullptr) return E_POINTER;
        *list = nullptr;
        if (auto hr = m_t.fault("IGroups.get_List")) return *hr;
        std::vector<ListRow> rows;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            for (const auto& g : m_t.model.groups()) {
                ListRow row;
                // Columns are group name, number of windows and group key.
                row[0].text = g.name;
                row[1].isNumber = true;
                row[1].number = static_cast<long>(g.windows.size());
                row[2].text = g.key;
                rows.push_back(std::move(row));
            }
        }
        ApplyListCells(m_t.options, "IGroups", rows);
        return BuildList(rows, m_t.options.badLists.count("IGroups") != 0, list);
    }
    IFACEMETHODIMP get_Item(BSTR key, IGroup** group) override {
        if (group == nullptr) return E_POINTER;
        *group = nullptr;
        std::wstring wanted = Text(key);
        if (auto hr = m_t.fault("IGroups.get_Item", wanted)) return *hr;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // The lookup is only a check; the GroupObject itself reads the model again on each
            // call.
            if (m_t.model.group(wanted) == nullptr) return E_INVALIDARG;
        }
        return Hand(m_t, L"group:" + wanted, IID_IGroup, group, [&] { return new GroupObject(m_t, wanted); });
    }
    IFACEMETHODIMP Find(BSTR name, BSTR* key) override {
        if (key == nullptr) return E_POINTER;
        *key = nullptr;
        std::wstring wanted = Text(name);
        if (auto hr = m_t.fault("IGroups.Find", wanted)) return *hr;
        std::wstring found;
        {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // With several groups of the same name the first in model order wins; no match returns
            // an empty string with S_OK, not an error.
            for (const auto& g : m_t.model.groups())
                if (g.name == wanted && found.empty()) found = g.key;
        }
        return NewBstr(found, key);
    }
    IFACEMETHODIMP Add(BSTR name, LONG flags, IGroup** group) override {
        if (group == nullptr) return E_POINTER;
        *group = nullptr;
        std::wstring text = Text(name);
        auto fault = m_t.fault("IGroups.Add", text);
        HRESULT result = fault.value_or(S_OK);
        std::wstring key;
        if (!fault) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // addGroup returns the new group's state, whose key names it from then on; flags are
            // only journaled.
            key = m_t.model.addGroup(text).key;
        }
        m_t.journal.write(
            JournalLine("IGroups.Add").wide("name", text).number("flags", flags).wide("key", key).hr(result));
        // An empty key means the add was skipped by a fault, so the fault's result is returned
        // with a null group.
        if (key.empty()) return result;
        return Hand(m_t, L"group:" + key, IID_IGroup, group, [&] { return new GroupObject(m_t, key); });
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGroups)) return static_cast<IGroups*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
};

// ---- connection ----

class ConnectionObject final : public ComObject<IConnection> {
public:
    explicit ConnectionObject(Terminal& t) : m_t(t) {}

    // The arguments are not used to connect; they are written to the journal as given, and done is
    // true whenever the fault result is a success.
    IFACEMETHODIMP Init(BSTR address, LONG port, BSTR user, BSTR password, BSTR options, VARIANT_BOOL* done) override {
        if (done == nullptr) return E_POINTER;
        *done = VARIANT_FALSE;
        HRESULT result = m_t.fault("IConnection.Init").value_or(S_OK);
        if (SUCCEEDED(result)) *done = VARIANT_TRUE;
        m_t.journal.write(JournalLine("IConnection.Init")
                              .wide("address", Text(address))
                              .number("port", port)
                              .wide("user", Text(user))
                              .wide("password", Text(password))
                              .wide("options", Text(options))
                              .hr(result));
        return result;
    }
    IFACEMETHODIMP get_Connected(VARIANT_BOOL* connected) override {
        if (connected == nullptr) return E_POINTER;
        *connected = VARIANT_FALSE;
        if (auto hr = m_t.fault("IConnection.get_Connected")) return *hr;
        *connected = m_t.options.notConnected ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    IFACEMETHODIMP get_Mode(LONG* mode) override {
        if (mode == nullptr) return E_POINTER;
        *mode = 0;
        if (auto hr = m_t.fault("IConnection.get_Mode")) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        *mode = m_t.mode;
        return S_OK;
    }
    IFACEMETHODIMP put_Mode(LONG mode) override {
        HRESULT result = m_t.fault("IConnection.put_Mode").value_or(S_OK);
        if (SUCCEEDED(result)) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            m_t.mode = mode;
        }
        m_t.journal.write(JournalLine("IConnection.put_Mode").number("mode", mode).hr(result));
        return result;
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnection)) return static_cast<IConnection*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
};

// ---- application and its connection point ----

class ConnectionPointObject final : public ComObject<IConnectionPoint> {
public:
    // The container gets its own reference here, so adopt takes that one and the point keeps the
    // container alive.
    ConnectionPointObject(Terminal& t, IConnectionPointContainer* container) : m_t(t) {
        container->AddRef();
        m_container = ComRef<IConnectionPointContainer>::adopt(container);
    }

    // No fault is consulted; the point always reports ITFrameWndEvents.
    IFACEMETHODIMP GetConnectionInterface(IID* iid) override {
        if (iid == nullptr) return E_POINTER;
        *iid = IID_ITFrameWndEvents;
        return S_OK;
    }
    IFACEMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (container == nullptr) return E_POINTER;
        *container = m_container.get();
        m_container->AddRef();
        return S_OK;
    }
    IFACEMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (cookie == nullptr) return E_POINTER;
        *cookie = 0;
        HRESULT result = m_t.fault("IConnectionPoint.Advise").value_or(S_OK);
        // Checks use == S_OK rather than SUCCEEDED, so a fault yielding any other success code
        // skips registration and returns that code with cookie 0.
        if (result == S_OK && sink == nullptr) result = E_POINTER;
        ComRef<ITFrameWndEvents> events;
        // A sink that does not implement ITFrameWndEvents is refused with CONNECT_E_CANNOTCONNECT.
        if (result == S_OK && FAILED(sink->QueryInterface(IID_ITFrameWndEvents, reinterpret_cast<void**>(events.put()))))
            result = CONNECT_E_CANNOTCONNECT;
        if (result == S_OK && events) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            *cookie = m_t.nextCookie++;
            m_t.sinks.push_back({*cookie, std::move(events)});
        }
        m_t.journal.write(JournalLine("IConnectionPoint.Advise").number("cookie", *cookie).hr(result));
        return result;
    }
    IFACEMETHODIMP Unadvise(DWORD cookie) override {
        HRESULT result = m_t.fault("IConnectionPoint.Unadvise").value_or(S_OK);
        ComRef<ITFrameWndEvents> removed;  // released after the lock, since it calls out of the process
        if (result == S_OK) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // Stays CONNECT_E_NOCONNECTION unless the cookie is found, so an unknown or repeated
            // cookie fails.
            result = CONNECT_E_NOCONNECTION;
            for (auto it = m_t.sinks.begin(); it != m_t.sinks.end(); ++it) {
                if (it->cookie == cookie) {
                    removed = std::move(it->events);
                    m_t.sinks.erase(it);
                    result = S_OK;
                    break;
                }
            }
        }
        m_t.journal.write(JournalLine("IConnectionPoint.Unadvise").number("cookie", cookie).hr(result));
        return result;
    }
    IFACEMETHODIMP EnumConnections(IEnumConnections** connections) override {
        // The out pointer is cleared before reporting the method as unimplemented.
        if (connections) *connections = nullptr;
        return E_NOTIMPL;
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint))
            return static_cast<IConnectionPoint*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
    ComRef<IConnectionPointContainer> m_container;
};

class ApplicationObject final : public ComObject<IApplication, IConnectionPointContainer> {
public:
    explicit ApplicationObject(Terminal& t) : m_t(t) {}

    IFACEMETHODIMP get_Connection(IConnection** connection) override {
        if (connection == nullptr) return E_POINTER;
        *connection = nullptr;
        if (auto hr = m_t.fault("IApplication.get_Connection")) return *hr;
        // One connection object for the whole process, cached under the fixed identity
        // "connection".
        return Hand(m_t, L"connection", IID_IConnection, connection, [&] { return new ConnectionObject(m_t); });
    }
    IFACEMETHODIMP get_Groups(IGroups** groups) override {
        if (groups == nullptr) return E_POINTER;
        *groups = nullptr;
        if (auto hr = m_t.fault("IApplication.get_Groups")) return *hr;
        // One groups collection for the whole process, cached under "groups".
        return Hand(m_t, L"groups", IID_IGroups, groups, [&] { return new GroupsObject(m_t); });
    }
    IFACEMETHODIMP get_Active(VARIANT_BOOL* active) override {
        if (active == nullptr) return E_POINTER;
        *active = VARIANT_FALSE;
        if (auto hr = m_t.fault("IApplication.get_Active")) return *hr;
        std::lock_guard<std::mutex> hold(m_t.lock);
        *active = m_t.active;
        return S_OK;
    }
    IFACEMETHODIMP put_Active(VARIANT_BOOL active) override {
        HRESULT result = m_t.fault("IApplication.put_Active").value_or(S_OK);
        if (SUCCEEDED(result)) {
            std::lock_guard<std::mutex> hold(m_t.lock);
            // Stored as passed, so any nonzero VARIANT_BOOL is kept as it is.
            m_t.active = active;
        }
        m_t.journal.write(JournalLine("IApplication.put_Active").number("active", active).hr(result));
        return result;
    }

    IFACEMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    IFACEMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (point == nullptr) return E_POINTER;
        *point = nullptr;
        if (auto hr = m_t.fault("IConnectionPointContainer.FindConnectionPoint")) return *hr;
        // Only the frame events interface has a point; any other iid is CONNECT_E_NOCONNECTION.
        if (!IsEqualIID(iid, IID_ITFrameWndEvents)) return CONNECT_E_NOCONNECTION;
        // Cached under "point", so every client shares one connection point and one sink list.
        return Hand(m_t, L"point", IID_IConnectionPoint, point, [&] { return new ConnectionPointObject(m_t, this); });
    }

protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IApplication)) return static_cast<IApplication*>(this);
        if (IsEqualIID(iid, IID_IConnectionPointContainer)) return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }

private:
    Terminal& m_t;
};

}  // namespace

void WarnIfFalse(BOOL done, const char* call) {
    // GetLastError must still hold the error of the failed call, so this is called straight after
    // it.
    if (!done) std::fprintf(stderr, "Velo.exe: warning: %s failed (error %lu)\n", call, GetLastError());
}

void WarnIfFailed(HRESULT hr, const char* call) {
    if (FAILED(hr))
        std::fprintf(stderr, "Velo.exe: warning: %s failed 0x%08lX\n", call, static_cast<unsigned long>(hr));
}

bool Journal::open(const std::string& path) {
    // OPEN_ALWAYS creates the file or opens it without truncating, and the share flags let other
    // processes write and delete it too.
    m_file.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

// Appends one journal line; lines are dropped when open was not called or failed.
void Journal::write(const JournalLine& line) {
    std::string text = line.str();
    text += "\r\n";
    // The mutex orders writers inside this process; the file lock below orders them across
    // processes.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_file) return;
    // Other processes may append to the same file: lock, go to its end, write the whole line. Without the lock
    // the line is still written, as whole as the platform makes it.
    qx::FileRangeLock range;
    OVERLAPPED whole{};
    // Locks the largest possible range, both offset words at MAXDWORD, so the whole file is
    // covered whatever its size.
    if (LockFileEx(m_file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) range.reset(m_file.get());
    else WarnIfFalse(FALSE, "LockFileEx on the journal");
    LARGE_INTEGER zero{};
    // Seeking to the end on every write is needed because other processes may have appended since
    // the last write.
    WarnIfFalse(SetFilePointerEx(m_file.get(), zero, nullptr, FILE_END), "SetFilePointerEx on the journal");
    DWORD written = 0;
    WarnIfFalse(WriteFile(m_file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr),
                "WriteFile on the journal");
    // Only unlocks when the lock was taken.
    if (range) WarnIfFalse(qx::UnlockWholeFile(range.release()), "UnlockFileEx on the journal");
}

// Builds a per-process name, for example what "Release" and pid 4242 give "VeloSim_Release_4242",
// so another process knowing the pid can open the same event.
std::string TriggerName(const char* what, DWORD pid) {
    return std::string("VeloSim_") + what + "_" + std::to_string(pid);
}

// Returns the object cached under identity, creating it with make on first use, then queries it
// for iid.
HRESULT HandedObjects::handOut(const std::wstring& identity, REFIID iid, void** out,
                               const std::function<IUnknown*()>& make) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // make runs while this mutex is held, so it must not hand out another object itself.
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_objects.find(identity);
    if (found == m_objects.end()) {
        // Adopts the reference make's new object starts with; a null result is reported as
        // E_OUTOFMEMORY.
        ComRef<IUnknown> object = ComRef<IUnknown>::adopt(make());
        if (!object) return E_OUTOFMEMORY;
        // The strong external lock keeps the object's stubs whatever its clients release.
        HRESULT hr = CoLockObjectExternal(object.get(), TRUE, FALSE);
        // When the lock fails the object is released here and nothing is cached, so the next call
        // tries again.
        if (FAILED(hr)) return hr;
        found = m_objects.emplace(identity, std::move(object)).first;
    }
    // An iid the object lacks gives E_NOINTERFACE, but the object stays cached for later calls.
    return found->second->QueryInterface(iid, out);
}

void HandedObjects::disconnectAll() {
    // Swapping the map out under the lock lets the disconnect calls run without it, and a later
    // handOut starts a fresh set.
    std::map<std::wstring, ComRef<IUnknown>> objects;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        objects.swap(m_objects);
    }
    // Disconnecting withdraws the stubs without waiting for calls on them, and drops the locks.
    for (const auto& [identity, object] : objects)
        WarnIfFailed(CoDisconnectObject(object.get(), 0), "CoDisconnectObject");
}

// A manual-reset, unnamed, unsignaled event, shared so that holders still waiting on an old step
// keep its handle alive after step replaces it.
std::shared_ptr<qx::UniqueHandle> HangGate::NewStep() {
    auto step = std::make_shared<qx::UniqueHandle>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    WarnIfFalse(static_cast<bool>(*step), "CreateEventA(step)");
    return step;
}

void HangGate::hold(const std::function<void()>& announce) {
    // Passes at once when there is no release event or it is already signaled; WAIT_TIMEOUT with a
    // zero wait means still unsignaled.
    if (m_release == nullptr || WaitForSingleObject(m_release, 0) != WAIT_TIMEOUT) return;
    std::shared_ptr<qx::UniqueHandle> step;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        step = m_step;
    }
    // The announce runs before blocking, so the hang is journaled while the call is still held.
    announce();
    HANDLE waits[] = {m_release, step->get()};
    // If the step event could not be created only the release event is waited on, since a count of
    // 1 uses just the first handle.
    WaitForMultipleObjects(*step ? 2 : 1, waits, FALSE, INFINITE);
}

// Swaps in a fresh step before signaling the old one, so this lets through exactly the calls
// already held, while later calls wait on the new step.
void HangGate::step() {
    std::shared_ptr<qx::UniqueHandle> done;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        done = std::exchange(m_step, NewStep());
    }
    if (*done) WarnIfFalse(SetEvent(done->get()), "SetEvent(step)");
}

void HangGate::release() {
    // Manual reset, so once set every current and later hold passes.
    if (m_release != nullptr) WarnIfFalse(SetEvent(m_release), "SetEvent(Release)");
}

// active starts from options, and the named Release event lets another process, via TriggerName
// and this pid, signal this terminal.
Terminal::Terminal(const VeloOptions& opts)
    : options(opts), faults(opts.faults), active(opts.inactive ? VARIANT_FALSE : VARIANT_TRUE),
      m_released(CreateEventA(nullptr, TRUE, FALSE, TriggerName("Release", GetCurrentProcessId()).c_str())) {
    // Seeds the model with the configured groups, in order, each with its windows and empty
    // settings.
    for (const auto& layout : options.groups) {
        GroupState& group = model.addGroup(WideFromUtf8(layout.name));
        std::wstring key = group.key;
        for (long kind : layout.kinds) model.addWindow(key, kind, "");
    }
}

// Disconnecting first withdraws every handed-out object from its clients before the terminal they
// refer to goes away.
Terminal::~Terminal() { objects.disconnectAll(); }

// Returns nothing when the call should run normally, otherwise the HRESULT it should return;
// callers test the optional, not the value.
std::optional<HRESULT> Terminal::fault(const char* call, const std::wstring& key) {
    const std::string keyText = Utf8FromWide(key);
    FaultTable::Pacing pacing = faults.pacing(call, keyText);
    // Hang, then delay, then the failure check: a held call's delay starts only after it is
    // released.
    if (pacing.hang)
        m_hangs.hold([&] { journal.write(JournalLine("Velo.Hang").text("call", call).text("key", keyText)); });
    if (pacing.delayMs > 0) Sleep(pacing.delayMs);
    auto fired = faults.check(call, keyText);
    if (!fired) return std::nullopt;
    // A null fault yields an engaged S_OK, so methods using "if (auto hr = ...)" return success
    // early with their zeroed outputs.
    return fired->null ? S_OK : fired->hr;
}

// Sends one event to every sink advised at the moment of the call.
void Terminal::fire(Event event) {
    std::vector<ComRef<ITFrameWndEvents>> targets;
    std::wstring groupKey;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Copies the sinks and the active group under the lock and calls them after it, so a sink
        // calling back, for example Unadvise, does not deadlock.
        for (const auto& sink : sinks) targets.push_back(sink.events);
        groupKey = model.activeGroup;
    }
    // Indexed by the Event value, so this order must match the order of the Event enumerators.
    static const char* const names[] = {"FrameActivated", "FrameDeactivated", "FrameResized", "FrameMoved",
                                        "FrameClosing",   "GroupActivated",   "WindowPiloted"};
    long failed = 0;
    HRESULT first = S_OK;
    for (const auto& sink : targets) {
        // E_UNEXPECTED stays only for an event the switch does not handle, which is then counted
        // as failed.
        HRESULT hr = E_UNEXPECTED;
        BSTR text = nullptr;
        switch (event) {
        case Event::Activated: hr = sink->FrameActivated(); break;
        case Event::Deactivated: hr = sink->FrameDeactivated(); break;
        case Event::Resized: hr = sink->FrameResized(1024, 768); break;
        case Event::Moved: hr = sink->FrameMoved(0, 0); break;
        case Event::Closing: hr = sink->FrameClosing(0); break;
        case Event::GroupActivated:
            text = SysAllocStringLen(groupKey.data(), static_cast<UINT>(groupKey.size()));
            hr = sink->GroupActivated(text);
            break;
        case Event::WindowPiloted:
            text = SysAllocString(L"");
            hr = sink->WindowPiloted(text);
            break;
        }
        // text is null for events without a string, and freeing null does nothing.
        SysFreeString(text);
        if (FAILED(hr)) {
            ++failed;
            // Keeps the first failure; for three sinks where the second returns E_FAIL and the
            // third also fails, failed is 2 and the journal shows E_FAIL.
            if (first == S_OK) first = hr;
        }
    }
    JournalLine line(std::string("ITFrameWndEvents.") + names[static_cast<int>(event)]);
    if (event == Event::Closing) line.number("reason", 0);
    journal.write(line.number("sinks", static_cast<long long>(targets.size())).number("failed", failed).hr(first));
}

// The swapped-out sinks are released when the function returns, after the lock, since releasing
// them may call into other processes.
void Terminal::dropSinks() {
    std::vector<Sink> dropped;
    {
        std::lock_guard<std::mutex> hold(lock);
        dropped.swap(sinks);
    }
}

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Creates or returns the single application object, journaling every attempt with its result.
HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    m_t.waitStarted();
    HRESULT result = m_t.fault("IClassFactory.CreateInstance").value_or(S_OK);
    // Aggregation is refused with CLASS_E_NOAGGREGATION, as ApplicationObject does not delegate to
    // an outer unknown.
    if (result == S_OK && outer != nullptr) result = CLASS_E_NOAGGREGATION;
    if (result == S_OK) {
        // One application object, as the terminal has one.
        result = m_t.objects.handOut(L"app", iid, out, [&]() -> IUnknown* {
            return static_cast<IApplication*>(new ApplicationObject(m_t));
        });
    }
    m_t.journal.write(JournalLine("IClassFactory.CreateInstance").hr(result));
    return result;
}

}  // namespace velo
