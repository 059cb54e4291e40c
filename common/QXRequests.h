// Control request records exchanged between IQXPilotSt.dll and QXPilotSt.exe through WM_COPYDATA.
// The layouts are a wire format shared by both deliverables: never reorder, resize or pad a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// COPYDATASTRUCT::dwData values.
enum RequestCode : std::uint32_t {
    PILOT_REQ_START_TERMINAL = 1,
    PILOT_REQ_ADD_MODULE = 2,
    PILOT_REQ_PILOT = 3,
    PILOT_REQ_STOP = 4,
    PILOT_REQ_PILOT_WINDOWS = 5,  // a pilot request for chosen window kinds (PilotWindowsRequest)
};

// What the daemon's window procedure returns for a pilot-windows request (code 5). It returns 0 for every
// other request, and a daemon older than code 5 ignores it and returns 0 as well: any value but these three
// tells the sender that the daemon does not know the request. All below 2^31, so that they cross between
// 32- and 64-bit processes unchanged.
enum PilotWindowsAnswer : std::uint32_t {
    PILOT_ANSWER_ACCEPTED = 0x51580501,       // handed on to piloting, as a pilot request is
    PILOT_ANSWER_UNKNOWN_KINDS = 0x51580502,  // refused: the set of window kinds holds a kind the daemon does not know, or none
    PILOT_ANSWER_REFUSED = 0x51580503,        // refused: the record is malformed, or the daemon is stopping
};

// Window class of the daemon's control window: the only rendezvous between client and daemon.
inline constexpr char kControlWindowClass[] = "TarvelQXPilot";

#pragma pack(push, 1)

struct StartRequest {
    char address[64];
    std::int32_t port;
    char configFile[256];
};

struct ModuleRequest {
    char moduleName[32];
    char windowKind[32];
};

struct PilotRequest {
    std::int32_t place;
    std::int32_t codeMiddle;
    std::int32_t market;
    std::int32_t extraNumber;
    char symbol[33];
    char extraCode[11];
    char group[6];
    char isin[13];
    char currency[4];
    char creditClass[6];
    char underlying[33];
    char padding[2];  // not set by the sender, never read
};

// Code 5: the pilot record of code 3, byte for byte (the sender zero-fills its padding), then the window kinds
// the value is meant for, as one bit per kind (common/WindowKinds.h: bit n for the terminal's kind n, bit 0
// for every kind). Exactly 128 bytes: a record of any other size is refused, so that a later, longer record
// is never taken for this one.
struct PilotWindowsRequest {
    PilotRequest pilot;
    std::uint32_t windowKinds;
};

#pragma pack(pop)

static_assert(sizeof(StartRequest) == 324);
static_assert(offsetof(StartRequest, address) == 0);
static_assert(offsetof(StartRequest, port) == 64);
static_assert(offsetof(StartRequest, configFile) == 68);

static_assert(sizeof(ModuleRequest) == 64);
static_assert(offsetof(ModuleRequest, moduleName) == 0);
static_assert(offsetof(ModuleRequest, windowKind) == 32);

static_assert(sizeof(PilotRequest) == 124);
static_assert(offsetof(PilotRequest, place) == 0);
static_assert(offsetof(PilotRequest, codeMiddle) == 4);
static_assert(offsetof(PilotRequest, market) == 8);
static_assert(offsetof(PilotRequest, extraNumber) == 12);
static_assert(offsetof(PilotRequest, symbol) == 16);
static_assert(offsetof(PilotRequest, extraCode) == 49);
static_assert(offsetof(PilotRequest, group) == 60);
static_assert(offsetof(PilotRequest, isin) == 66);
static_assert(offsetof(PilotRequest, currency) == 79);
static_assert(offsetof(PilotRequest, creditClass) == 83);
static_assert(offsetof(PilotRequest, underlying) == 89);
static_assert(offsetof(PilotRequest, padding) == 122);

static_assert(sizeof(PilotWindowsRequest) == 128);
static_assert(offsetof(PilotWindowsRequest, pilot) == 0);
static_assert(offsetof(PilotWindowsRequest, windowKinds) == 124);

// Copies text into a fixed-width field: zero-filled first by the caller, cut to width-1, null sent as empty.
template <std::size_t N>
inline void CopyField(char (&field)[N], const char* text) noexcept {
    std::size_t i = 0;
    if (text != nullptr) {
        for (; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
    }
    field[i] = '\0';
}


// Reads a received field as text, bounded by its width even when the sender left it unterminated.
template <std::size_t N>
inline std::string FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}
