/*
 * Builds the trace line for one group and value: the value, the group, its byte length and the
 * kinds' names.
 */
#include "daemon/piloting/GroupReachedLine.h"

#include "common/WindowKinds.h"

std::string GroupReachedLine(const std::string& value, const std::string& group, const std::set<long>& kinds) {
    return "Value [" + value + "] sent to group [" + group + "] (name of " + std::to_string(group.size()) +
           " bytes), window kinds [" + qx::WindowKindCodesText(kinds) + "]";
}
