// Each migration step that takes a named lock, alone, while another process holds that lock past
// its time-out: the step says it could not run (UPDT_STEP_BUSY, so the run tries it again and then
// fails its stage) and writes nothing; with the lock free it does its work.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_tree.h"
#include "korv/file.h"
#include "korv/file_lock.h"
#include "korv/ftp.h"
#include "korv/user.h"
#include "korv/wins.h"
#include "korvtest.h"
#include "lock_holder.h"
#include "short_lock_waits.h"
#include "updater_config.h"
#include "updater_preflash.h"

using korvtest::read_file;
using korvtest::write_file;

namespace {

const char kSmbConf[] = "/usr/korv/etc/smb.conf";

// One case of the table: the step to call, the lock it takes, the korvinfo settings and extra
// files that give it work, and the files it may change.
struct StepLock {
    const char *name;
    // A KORL_LOCK_* id; the test ORs LOCK_EX into it and holds it exclusively during the first
    // call of the step.
    unsigned lock;
    std::map<std::string, std::string> settings;  // "/etc/korvinfo.conf"
    std::function<void()> arrange;                // further files the step has work in
    // Returns UPDT_STEP_BUSY when it cannot get its lock and 0 once it has done its work, as the
    // test checks.
    int (*step)(void);
    // None of these may change while the lock is held, and at least one must change once it is
    // free.
    std::vector<std::string> files;  // what the step changes once it can
};

// gtest calls this to print a parameter, so failure messages show the case's name and not the
// struct's raw bytes.
void PrintTo(const StepLock &c, std::ostream *os)
{
    *os << c.name;
}

// Appends a user bob with a home under /volume1 to the passwd and shadow files, giving the two
// passwd-lock cases a record to change.
void add_bob()
{
    write_file(KORV_PASSWD_FILE, read_file(KORV_PASSWD_FILE) + "bob:x:1026:100::/volume1/homes/bob:/bin/sh\n");
    write_file(KORV_SHADOW_FILE, read_file(KORV_SHADOW_FILE) + "bob:*:14000:0:99999:7:::\n", 0600);
}

// UPDTConfigMailAccounts appears twice: once held off by the group lock and checked on the group
// file, and once held off by the passwd lock and checked on passwd and shadow.
const StepLock kSteps[] = {
    {"FtpPassiveRange", KORL_LOCK_KORVINFO, {{"ftplowport", "55536"}, {"ftphighport", "55700"}}, {},
     UpdateFTPPassivePortRange, {KORV_INFO_CONF}},
    {"Codepages", KORL_LOCK_KORVINFO, {{"codepage", "932"}, {"codepage_apple", "10000"}}, {}, UpdateCodepages,
     {KORV_INFO_CONF}},
    {"MtuValueCap", KORL_LOCK_KORVINFO, {{"MTUValue", "9000"}}, {}, UPDTConfigMtuValueCap, {KORV_INFO_CONF}},
    {"MtuValueToEth0", KORL_LOCK_KORVINFO, {{"MTUValue", "9000"}}, {}, UPDTConfigMtuValueToEth0, {KORV_INFO_CONF}},
    {"Bond0Mtu", KORL_LOCK_KORVINFO, {{"eth0_mtu", "9000"}}, {}, UPDTConfigBond0Mtu, {KORV_INFO_CONF}},
    {"RemoveEventTest", KORL_LOCK_KORVINFO, {{"eventtest", "yes"}}, {}, UPDTConfigRemoveEventTest,
     {KORV_INFO_CONF}},
    {"FtpDenyToAutoBlock", KORL_LOCK_KORVINFO, {{"ftpipautodeny", "yes"}},
     [] { write_file(KORV_HOSTS_DENY, "ALL: 10.0.0.7\n"); }, UPDTConfigFtpDenyToAutoBlock,
     {KORV_INFO_CONF, KORV_HOSTS_DENY}},
    {"PasswdHomes", KORL_LOCK_PW, {}, add_bob, UPDTConfigPasswdHomes, {KORV_PASSWD_FILE}},
    {"UserConfFile", KORL_LOCK_PW, {}, add_bob, UPDTConfigUserConfFile, {KORV_USER_CONF_FILE}},
    {"MailAccountsGroups", KORL_LOCK_GR, {}, {}, UPDTConfigMailAccounts, {KORV_GROUP_FILE}},
    {"MailAccountsUsers", KORL_LOCK_PW, {}, {}, UPDTConfigMailAccounts, {KORV_PASSWD_FILE, KORV_SHADOW_FILE}},
    {"FtpSystemAccounts", KORL_LOCK_GR, {}, {}, UPDTConfigFtpSystemAccounts, {KORV_GROUP_FILE}},
    {"FtpWriteOnly", KORL_LOCK_SMB, {},
     [] { write_file(kSmbConf, "[public]\n\tpath = /volume1/public\n\tftp write only = yes\n"); },
     UPDTConfigFtpWriteOnly, {kSmbConf}},
};

class StepLocks : public testing::TestWithParam<StepLock> {};

TEST_P(StepLocks, HeldLockMakesTheStepBusyAndWritesNothing)
{
    const StepLock &c = GetParam();
    // Lives for the whole test, so both calls of the step run under it.
    korvtest::ShortLockWaits shortWaits;
    korvtest::install_accounts();
    std::map<std::string, std::string> settings = c.settings;
    settings["hostname"] = "unit";
    korvtest::write_key_values(KORV_INFO_CONF, settings);
    if (c.arrange)
        c.arrange();
    // Taken after arrange, so only what the step itself writes counts as a change.
    std::vector<std::string> before;
    for (const std::string &f : c.files)
        before.push_back(read_file(f));
    {
        // The holder ends at the closing brace, which frees the lock before the second call. The
        // assert stops the test if the lock could not be taken, because then nothing would hold
        // the step off.
        korvtest::Holder holder(c.lock | LOCK_EX);
        ASSERT_TRUE(holder.obtained());
        EXPECT_EQ(c.step(), UPDT_STEP_BUSY) << korvtest::syslog_dump();
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(read_file(c.files[i]), before[i]) << c.files[i];
    }
    EXPECT_EQ(c.step(), 0) << korvtest::syslog_dump();
    bool changed = false;
    // Shows the step had work to do; otherwise the unchanged files in the held run would prove
    // nothing.
    for (size_t i = 0; i < c.files.size(); ++i)
        changed = changed || read_file(c.files[i]) != before[i];
    EXPECT_TRUE(changed) << "the step had work to do";
}

// Names each instance after its case, for example
// Steps/StepLocks.HeldLockMakesTheStepBusyAndWritesNothing/Codepages.
INSTANTIATE_TEST_SUITE_P(Steps, StepLocks, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<StepLock> &i) { return std::string(i.param.name); });

}  // namespace
