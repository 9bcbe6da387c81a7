// The writers the migrations reach that rename a file of their own into place (not through the
// library's rewrite): each syncs the folder it renamed into once the rename is done, so that a
// power cut after the step does not bring the old file back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "file_calls.h"
#include "korv/autoblock.h"
#include "korv/file.h"
#include "korv/ftp.h"
#include "korv/list.h"
#include "korvtest.h"
#include "updater_preflash.h"

using korvtest::write_file;

namespace {

struct Writer {
    const char *name;
    std::function<void()> arrange;
    std::function<int()> write;
    std::vector<std::string> folders;  // each synced once by the write
};

void PrintTo(const Writer &w, std::ostream *os)
{
    *os << w.name;
}

const std::string kSet = "/var/services/NetBackup/nightly";

const Writer kWriters[] = {
    {"RsyncdSecrets", [] { write_file("/etc/rsyncd.secrets", "alice:h|abc!\n", 0600); },
     CheckAndUpdateRsyncdSecrets, {"/etc"}},
    {"NetBackupConfigMove",
     [] {
         korvtest::make_dirs(kSet);
         write_file(kSet + "/configbackup.dss", "set");
     },
     [] {
         UpdateNetBackupConfigPath();
         return 0;
     },
     {kSet, kSet + "/@app"}},
    {"DenyListDelete", [] { write_file(KORV_HOSTS_DENY, "ALL: 10.0.0.7\nALL: 10.0.0.8\n"); },
     [] {
         PKORLSZLIST list = PslKORLSzListAlloc(512);
         KORLSzListPush(&list, "10.0.0.7");
         int r = ConnSecurityDenyIPDelete(list);
         KORLSzListFree(list);
         return r > 0 ? 0 : -1;
     },
     {"/etc"}},
    {"AutoBlockAdd",
     [] {
         korvtest::write_key_values(KORV_INFO_CONF, {{"autoblock_attempts", "5"},
                                                     {"autoblock_attempt_min", "10"},
                                                     {"autoblock_expriedday", "0"},
                                                     {"autoblock_notify", "no"}});
     },
     [] { return KORVAutoBlockIPAdd("192.168.5.6"); }, {"/etc"}},
};

class FolderSync : public testing::TestWithParam<Writer> {};

TEST_P(FolderSync, RenamedFileIsFollowedByItsFolder)
{
    const Writer &w = GetParam();
    w.arrange();
    std::vector<int> before;
    for (const std::string &f : w.folders)
        before.push_back(korvtest::file_calls(korvtest::FileCall::kFsync, f));
    EXPECT_EQ(w.write(), 0) << korvtest::syslog_dump();
    for (size_t i = 0; i < w.folders.size(); ++i)
        EXPECT_EQ(korvtest::file_calls(korvtest::FileCall::kFsync, w.folders[i]), before[i] + 1) << w.folders[i];
}

INSTANTIATE_TEST_SUITE_P(Writers, FolderSync, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer> &i) { return std::string(i.param.name); });

}  // namespace
