// Who besides the administrators may change what a registration for every user runs: the decision over
// security descriptors built here (Wine does not enforce them, and names every file the user's own), then the
// walk from a path to its root.
#include "bridge/WriteAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxbridge {
namespace {

const std::wstring kAdminOnly =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;FA;;;BA)(A;;FA;;;SY)"
    L"(A;;0x1200a9;;;BU)(A;;0x1200a9;;;AU)";

std::string Shown(const std::vector<WriteGrant>& grants) {
    std::string out;
    for (const WriteGrant& g : grants) out += (out.empty() ? "" : " | ") + g.trustee + " " + g.rights;
    return out;
}

TEST(WriteAccessTest, OnlyAdministratorsMayChangeWhatEveryUserRuns) {
    struct Case {
        const char* name;
        std::wstring sddl;
        PathRole role;
        std::string grants;  // as Shown prints them; empty: none
        std::vector<std::string> alsoTrusted = {};
    };
    const Case cases[] = {
        {"Program Files", kAdminOnly, PathRole::File, ""},
        {"Program Files, as a folder", kAdminOnly, PathRole::ProgramFolder, ""},
        {"a folder such as C:\\QXPilot: Authenticated Users may modify",
         L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)", PathRole::File,
         "S-1-5-11 may write, delete"},
        {"the same folder, holding the program", L"O:BAD:(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)",
         PathRole::ProgramFolder, "S-1-5-11 may add files beside the program, delete or rename it"},
        {"owned by Users", L"O:BUD:(A;;FA;;;BA)", PathRole::File, "S-1-5-32-545 owns it, so may change its permissions"},
        {"owned by a user, who is trusted here", L"O:S-1-5-21-1-2-3-500D:(A;;FA;;;BA)", PathRole::File, "",
         {"S-1-5-21-1-2-3-500"}},
        {"an empty access list", L"O:BAD:P", PathRole::File, ""},
        {"generic write for Users", L"O:BAD:(A;;GW;;;BU)", PathRole::File, "S-1-5-32-545 may write"},
        {"generic all for Everyone", L"O:BAD:(A;;GA;;;WD)", PathRole::File,
         "S-1-1-0 may write, delete, change its permissions, take ownership"},
        {"change permissions only", L"O:BAD:(A;;WD;;;S-1-5-21-1-2-3-1001)", PathRole::File,
         "S-1-5-21-1-2-3-1001 may change its permissions"},
        {"take ownership only", L"O:BAD:(A;;WO;;;IU)", PathRole::Ancestor, "S-1-5-4 may take ownership"},
        {"read and execute only", L"O:BAD:(A;;0x1200a9;;;WD)(A;;FR;;;AU)", PathRole::ProgramFolder, ""},
        {"inherit-only modify: for what is made inside", L"O:BAD:(A;OICIIO;0x1301bf;;;BU)", PathRole::File, ""},
        {"creator owner", L"O:BAD:(A;OICIIO;FA;;;CO)(A;;FA;;;CO)", PathRole::File, ""},
        {"write denied to everyone first", L"O:BAD:(D;;0x116;;;WD)(A;;0x1301bf;;;AU)", PathRole::File,
         "S-1-5-11 may delete"},
        {"a denial after the grant takes nothing back", L"O:BAD:(A;;0x1301bf;;;AU)(D;;0x116;;;WD)", PathRole::File,
         "S-1-5-11 may write, delete"},
        {"a denial to another account takes nothing back", L"O:BAD:(D;;FA;;;BU)(A;;0x1301bf;;;AU)", PathRole::File,
         "S-1-5-11 may write, delete"},
        {"owner rights of an untrusted owner", L"O:BUD:(A;;FA;;;OW)", PathRole::File,
         "S-1-5-32-545 owns it, so may change its permissions | S-1-5-32-545 may write, delete, change its "
         "permissions, take ownership"},
        {"owner rights of a trusted owner", L"O:BAD:(A;;FA;;;OW)", PathRole::File, ""},
        // Adding a file beside a program plants what it loads; beside a mapping file it changes nothing.
        {"add files, program folder", L"O:BAD:(A;;0x100002;;;BU)", PathRole::ProgramFolder,
         "S-1-5-32-545 may add files beside the program"},
        {"add folders, program folder (a .local folder)", L"O:BAD:(A;;0x100004;;;BU)", PathRole::ProgramFolder,
         "S-1-5-32-545 may add files beside the program"},
        {"add files, data folder", L"O:BAD:(A;;0x100002;;;BU)", PathRole::DataFolder, ""},
        {"add files, folder above", L"O:BAD:(A;;0x100006;;;BU)", PathRole::Ancestor, ""},
        {"delete what it holds, folder above", L"O:BAD:(A;;0x100040;;;BU)", PathRole::Ancestor,
         "S-1-5-32-545 may delete or rename what it holds"},
        {"delete what it holds, data folder", L"O:BAD:(A;;0x100040;;;BU)", PathRole::DataFolder,
         "S-1-5-32-545 may delete or rename what it holds"},
        // C:\ as Windows ships it: anyone may make a folder there, nobody may touch the ones made.
        {"a drive's root, as a folder above",
         L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x100004;;;AU)(A;OICIIO;SDGXGWGR;;;AU)",
         PathRole::Ancestor, ""},
        {"a drive's root, holding the program",
         L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x100004;;;AU)(A;OICIIO;SDGXGWGR;;;AU)",
         PathRole::ProgramFolder, "S-1-5-11 may add files beside the program"},
        {"two grants to one account add up", L"O:BAD:(A;;0x100002;;;BU)(A;;DT;;;BU)(A;;SD;;;BU)", PathRole::File,
         "S-1-5-32-545 may write, delete"},
        {"no descriptor", L"not a descriptor", PathRole::File, " invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(NonAdminWritesOfSddl(c.sddl, c.role, c.alsoTrusted)), c.grants);
    }
}

// The mapping file the installer's links and bridge use unless told otherwise, %ProgramData%\QXPilot\bridge.ini,
// judged for a trader (S-1-5-21-1-2-3-1001, trusted in their own session) against a neighbour (...-1002). On
// Windows 10 and 11, ProgramData lets Users add files and folders to it and to every folder made below it (an
// entry inherited by folders only), and owners of what they make get full control (CREATOR OWNER). So the
// folder and file an administrator made pass; a folder or a file a neighbour made first (owned by them) does
// not; and where the file is still missing, anyone may make it (a missing path is judged by who may add to its
// folder), unless the folder was locked down as docs/deployment.md says.
TEST(WriteAccessTest, TheInstallersDefaultMappingFolder) {
    const std::wstring programData = L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
                                     L"(A;CI;0x116;;;BU)";
    const std::wstring byAdministrator = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;ID;FA;;;BA)"
                                         L"(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)(A;CIID;0x116;;;BU)";
    const std::wstring byNeighbour = L"O:S-1-5-21-1-2-3-1002D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)"
                                     L"(A;ID;FA;;;S-1-5-21-1-2-3-1002)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
                                     L"(A;CIID;0x116;;;BU)";
    const std::string neighbour = "S-1-5-21-1-2-3-1002 owns it, so may change its permissions | S-1-5-21-1-2-3-1002 may ";
    struct Case {
        const char* name;
        std::wstring sddl;
        PathRole role;
        std::string grants;
    };
    const Case cases[] = {
        {"ProgramData, above the mapping file", programData, PathRole::Ancestor, ""},
        {"QXPilot in it, made by an administrator", byAdministrator, PathRole::DataFolder, ""},
        {"bridge.ini in it, put there by an administrator",
         L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)", PathRole::File, ""},
        {"that folder while bridge.ini is missing: Users may make it", byAdministrator, PathRole::ProgramFolder,
         "S-1-5-32-545 may add files beside the program"},
        {"that folder locked down as docs/deployment.md says",
         L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", PathRole::ProgramFolder, ""},
        {"QXPilot made first by a neighbour", byNeighbour, PathRole::DataFolder,
         neighbour + "delete or rename what it holds, delete or rename it, change its permissions, take ownership"},
        {"bridge.ini planted by a neighbour",
         L"O:S-1-5-21-1-2-3-1002D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1-2-3-1002)(A;ID;0x1200a9;;;BU)",
         PathRole::File, neighbour + "write, delete, change its permissions, take ownership"},
        {"bridge.ini the trader made there: theirs, for their own session",
         L"O:S-1-5-21-1-2-3-1001D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1-2-3-1001)(A;ID;0x1200a9;;;BU)",
         PathRole::File, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(NonAdminWritesOfSddl(c.sddl, c.role, {"S-1-5-21-1-2-3-1001"})), c.grants);
    }
}

TEST(WriteAccessTest, FindingsInOneLine) {
    const std::vector<WriteFinding> four = {{"C:\\a\\bridge.ini", "Everyone (S-1-1-0) may write, delete"},
                                            {"C:\\a", "BUILTIN\\Users (S-1-5-32-545) may delete or rename what it holds"},
                                            {"C:\\", "its permissions cannot be read (system error 5)"},
                                            {"D:\\d.exe", "S-1-5-7 owns it, so may change its permissions"}};
    EXPECT_EQ(DescribeFindings({}), "");
    EXPECT_EQ(DescribeFindings({four[0]}), "C:\\a\\bridge.ini: Everyone (S-1-1-0) may write, delete");
    EXPECT_EQ(DescribeFindings({four.begin(), four.begin() + 3}),
              "C:\\a\\bridge.ini: Everyone (S-1-1-0) may write, delete; C:\\a: BUILTIN\\Users (S-1-5-32-545) may "
              "delete or rename what it holds; C:\\: its permissions cannot be read (system error 5)");
    EXPECT_EQ(DescribeFindings(four), DescribeFindings({four.begin(), four.begin() + 3}) + "; and 1 more");
    EXPECT_EQ(DescribeFindings(four, 1), "C:\\a\\bridge.ini: Everyone (S-1-1-0) may write, delete; and 3 more");
}

TEST(WriteAccessTest, NoAccessListLetsEveryoneIn) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, admins, FALSE));
    // No access list at all, and a null one: both let everyone do everything.
    EXPECT_EQ(Shown(NonAdminWrites(&descriptor, PathRole::File)), "S-1-1-0 no access list: everyone may do everything");
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_EQ(Shown(NonAdminWrites(&descriptor, PathRole::Ancestor)),
              "S-1-1-0 no access list: everyone may do everything");
    // No owner either: whoever owns it may change it.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, nullptr, FALSE));
    EXPECT_NE(Shown(NonAdminWrites(&descriptor, PathRole::File)).find("no owner is named"), std::string::npos);
    EXPECT_EQ(Shown(NonAdminWrites(nullptr, PathRole::File)), " no valid security descriptor");
}

TEST(WriteAccessTest, EveryFolderUpToTheRootIsWalked) {
    struct Case {
        std::wstring path;
        std::vector<std::wstring> folders;
    };
    const Case cases[] = {
        {L"C:\\QXPilot\\bin\\qxpilot.exe", {L"C:\\QXPilot\\bin", L"C:\\QXPilot", L"C:\\"}},
        {L"C:\\qxpilot.exe", {L"C:\\"}},
        {L"C:/Desk/bridge.ini", {L"C:\\Desk", L"C:\\"}},
        {L"\\\\server\\share\\desk\\bridge.ini", {L"\\\\server\\share\\desk", L"\\\\server\\share\\"}},
        {L"\\\\server\\share\\bridge.ini", {L"\\\\server\\share\\"}},
        {L"\\\\server", {}},
        {L"bridge.ini", {}},
        {L"C:\\", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(FoldersAbove(c.path), c.folders);
    }
}

TEST(WriteAccessTest, AnAdministratorsOwnCopyIsTrustedAndAMissingFileIsJudgedByItsFolder) {
    // This very program, wherever the tests run: its owner is whoever built it. The check must name what
    // someone else may do, or nothing: never fail to read.
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::vector<std::string> runner = TrustedRunner();
    for (const WriteFinding& f : CheckAdminOnly({{self, true}}, runner))
        EXPECT_EQ(f.problem.find("cannot be read"), std::string::npos) << f.path << ": " << f.problem;
    // A file that is not there (yet) is as safe as the nearest folder that is: who may add to it.
    const std::wstring missing = std::wstring(self) + L".absent\\deeper\\QXPilotSt.exe";
    for (const WriteFinding& f : CheckAdminOnly({{missing, true}}, runner))
        EXPECT_EQ(f.problem.find("cannot be read"), std::string::npos) << f.path << ": " << f.problem;
    EXPECT_EQ(NameOfSid("S-1-5-18").find("(S-1-5-18)") != std::string::npos || NameOfSid("S-1-5-18") == "S-1-5-18",
              true);
    EXPECT_EQ(NameOfSid("not a sid"), "not a sid");
}

}  // namespace
}  // namespace qxbridge
