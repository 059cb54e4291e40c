/*
 * Maps window-kind names to the WindowKind enumeration. The static checks keep its values equal to
 * the shared codes, so casting a code to the enumeration holds.
 */
#include "daemon/piloting/WindowKind.h"

#include "common/WindowKinds.h"

static_assert(static_cast<std::int32_t>(WindowKind::All) == qx::kWindowKindAll);
static_assert(static_cast<std::int32_t>(WindowKind::None) == qx::kWindowKindNone);
static_assert(static_cast<std::int32_t>(WindowKind::Chart) == 6);

WindowKind WindowKindFromName(const char* name) noexcept {
    if (name == nullptr) return WindowKind::None;
    return static_cast<WindowKind>(qx::WindowKindCode(name));
}
