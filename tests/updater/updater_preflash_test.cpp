// The service-setting migrations main runs before the flash: each step alone, on the files it
// edits, and a second run that finds nothing left to do.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korv/backup.h"
#include "../group/group_test_util.h"
#include "korv/file.h"
#include "korv/wins.h"
#include "korvtest.h"
#include "lock_holder.h"
#include "short_lock_waits.h"
#include "updater_preflash.h"

using korvtest::read_file;
using korvtest::write_file;

namespace {

// Key-value settings file that most steps edit and InfoKey reads.
const char kInfo[] = "/etc/korvinfo.conf";

std::string InfoKey(const char *key)
{
    // A value longer than this buffer reads as a failure, as FtpPassiveRangeFailure shows.
    char buf[128] = {};
    // An absent key and a failed read both give the marker, so absence compares as a string.
    if (KORLFileGetKeyValue(kInfo, key, buf, sizeof buf, 0) <= 0)
        return "<absent>";
    return buf;
}

// Runs a step twice: the second run must leave every file as the first left it.
template <typename Step>
void RunTwice(Step step, const std::vector<std::string> &files)
{
    step();
    // Snapshot taken after the first run, the state the second run must keep.
    std::vector<std::string> after;
    for (const auto &f : files)
        after.push_back(read_file(f));
    step();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read_file(files[i]), after[i]) << files[i] << " changed on the second run";
}

struct PortCase {
    const char *name;
    // The whole content of the settings file before the step.
    const char *conf;
    const char *high;  // "ftphighport" afterwards
};

class FtpPassiveRange : public testing::TestWithParam<PortCase> {};

TEST_P(FtpPassiveRange, HighEndWithin127OfTheLowEnd)
{
    write_file(kInfo, GetParam().conf);
    // Both runs must return 0, the second finding the range already clamped.
    RunTwice([] { EXPECT_EQ(UpdateFTPPassivePortRange(), 0); }, {kInfo});
    EXPECT_EQ(InfoKey("ftphighport"), GetParam().high);
}

// TooWide: 55536 + 127 = 55663; Exactly127 and Narrow stay. NoLowEnd counts the low end as 0, so
// 500 becomes 127. NoKeys writes no key, and the step still returns 0.
INSTANTIATE_TEST_SUITE_P(Ranges, FtpPassiveRange,
                         testing::Values(PortCase{"TooWide", "ftplowport=\"55536\"\nftphighport=\"55700\"\n", "55663"},
                                         PortCase{"Exactly127", "ftplowport=\"55536\"\nftphighport=\"55663\"\n",
                                                  "55663"},
                                         PortCase{"Narrow", "ftplowport=\"100\"\nftphighport=\"110\"\n", "110"},
                                         PortCase{"NoLowEnd", "ftphighport=\"500\"\n", "127"},
                                         PortCase{"NoKeys", "unique=\"x\"\n", "<absent>"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FtpPassiveRangeFailure, UnreadableSettingsEndTheRun)
{
    // A value longer than the 128-byte buffer is a read error, not a port.
    write_file(kInfo, "ftplowport=\"" + std::string(200, '1') + "\"\nftphighport=\"60000\"\n");
    // The failed read ends the step with -1 before the high end is touched, so it stays 60000.
    EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "updater.cpp:<L>(UpdateFTPPassivePortRange) KORLFileGetKeyValue(SZF_KORV_INFO, SZK_FTP_LOW_PORT) fail"))
        << korvtest::syslog_dump();
    EXPECT_EQ(InfoKey("ftphighport"), "60000");
}

struct CodepageCase {
    const char *name;
    const char *value;  // null: the key is absent
    // Expected in both codepage keys afterwards.
    const char *code;
};

class Codepage : public testing::TestWithParam<CodepageCase> {};

TEST_P(Codepage, NumberBecomesLanguageCode)
{
    // codepage_apple is there to be deleted; unique shows unrelated keys survive.
    std::string conf = "unique=\"x\"\ncodepage_apple=\"10000\"\n";
    // With a null value neither codepage key is written.
    if (GetParam().value)
        conf += std::string("codepage=\"") + GetParam().value + "\"\ncodepage_mediaservice=\"" + GetParam().value +
                "\"\n";
    write_file(kInfo, conf);
    RunTwice([] { UpdateCodepages(); }, {kInfo});
    EXPECT_EQ(InfoKey("codepage"), GetParam().code);
    EXPECT_EQ(InfoKey("codepage_mediaservice"), GetParam().code);
    EXPECT_EQ(InfoKey("codepage_apple"), "<absent>");
    EXPECT_EQ(InfoKey("unique"), "x");
}

// The listed numbers become their three-letter codes, and 850 or any other number becomes "enu". A
// code already written is kept, so a second run changes nothing; unknown letters and an absent key
// end as "enu", the absent keys being written.
INSTANTIATE_TEST_SUITE_P(Table, Codepage,
                         testing::Values(CodepageCase{"Polish", "852", "plk"}, CodepageCase{"Russian", "866", "rus"},
                                         CodepageCase{"Japanese", "932", "jpn"},
                                         CodepageCase{"ChineseSimplified", "936", "chs"},
                                         CodepageCase{"Korean", "949", "krn"},
                                         CodepageCase{"ChineseTraditional", "950", "cht"},
                                         CodepageCase{"Turkish", "1254", "trk"},
                                         CodepageCase{"Western", "850", "enu"},
                                         CodepageCase{"OtherNumber", "437", "enu"},
                                         // What an earlier run of the package wrote stays.
                                         CodepageCase{"AlreadyJapanese", "jpn", "jpn"},
                                         CodepageCase{"AlreadyTurkish", "trk", "trk"},
                                         CodepageCase{"AlreadyWestern", "enu", "enu"},
                                         CodepageCase{"OtherLetters", "xyz", "enu"},
                                         CodepageCase{"Absent", nullptr, "enu"}),
                         [](const auto &info) { return std::string(info.param.name); });

const char kRsyncConf[] = "/etc/rsyncd.conf";
const char kRsyncSecrets[] = "/etc/rsyncd.secrets";

// Permission bits including setuid, setgid and sticky; a failed stat is recorded, not fatal.
mode_t ModeOf(const char *path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(RsyncdConf, NoChrootAfterTheLockFileLine)
{
    // Starts at 0600 and 0666 so the mode changes are visible.
    write_file(kRsyncConf, "uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\n", 0600);
    write_file(kRsyncSecrets, "admin|c2VjcmV0AA==\n", 0666);
    // The second run finds "use chroot = no" in place and must change neither file.
    RunTwice([] { EXPECT_EQ(UpdateRsyncdConf(), 0); }, {kRsyncConf, kRsyncSecrets});
    // The line goes right after the line starting with "lock file =".
    EXPECT_EQ(read_file(kRsyncConf),
              "uid = root\nlock file = /var/run/rsyncd.lock\nuse chroot = no\nlog file = /var/log/rsyncd.log\n");
    EXPECT_EQ(ModeOf(kRsyncConf), 0644u);
    EXPECT_EQ(ModeOf(kRsyncSecrets), 0640u);
    struct stat st = {};
    ASSERT_EQ(stat(kRsyncSecrets, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Secrets end at 0640, owned by uid 0 and gid 25.
    EXPECT_EQ(st.st_gid, 25u);
}

TEST(RsyncdConf, WithoutLockFileLineNothingIsAdded)
{
    const std::string conf = "uid = root\nlog file = /var/log/rsyncd.log\n";
    write_file(kRsyncConf, conf, 0600);
    write_file(kRsyncSecrets, "admin|c2VjcmV0AA==\n", 0666);
    // Without "lock file =" the insertion fails and is logged, yet the step still returns 0.
    EXPECT_EQ(UpdateRsyncdConf(), 0);
    EXPECT_EQ(read_file(kRsyncConf), conf);
    // The conf keeps 0600 when nothing is inserted, while the secrets still get 0640.
    EXPECT_EQ(ModeOf(kRsyncConf), 0600u);
    EXPECT_EQ(ModeOf(kRsyncSecrets), 0640u);
    EXPECT_TRUE(korvtest::syslog_has_pattern("updater.cpp UpdateRsyncdConf(<L>) : KORLFileAddLine(szFile=[/etc/"
                                             "rsyncd.conf] szKey=[lock file =] szLine=[use chroot = no] "
                                             "flag=OP_FIND_PREFIX) fail"))
        << korvtest::syslog_dump();
}

TEST(RsyncdConf, AlreadyWithoutChrootIsLeftAlone)
{
    const std::string conf = "lock file = /var/run/rsyncd.lock\nuse chroot = no\n";
    write_file(kRsyncConf, conf, 0600);
    // A file that already has the line keeps its content and its mode.
    EXPECT_EQ(UpdateRsyncdConf(), 0);
    EXPECT_EQ(read_file(kRsyncConf), conf);
    EXPECT_EQ(ModeOf(kRsyncConf), 0600u);
}

struct GroupCase {
    const char *name;
    const char *before;
    const char *after;
};

class SmmspGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(SmmspGroup, AdminJoinsBeforeNobody)
{
    // "administrators" lists admin: that line is not the smmsp line and stays as it is.
    const std::string others = "root:x:0:\nadministrators:x:101:admin\n";
    const char kGroup[] = "/etc/group";
    // The smmsp line sits between other lines, which must stay in place.
    write_file(kGroup, others + GetParam().before + "\nusers:x:100:\n");
    RunTwice([] { EXPECT_EQ(CheckAndUpdateSmmspGroup(), 0); }, {kGroup});
    EXPECT_EQ(read_file(kGroup), others + GetParam().after + "\nusers:x:100:\n");
}

// admin goes before "nobody" when the list has it (BeforeNobody, NobodyAlone) and at the end
// otherwise; AlreadyMember stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Lines, SmmspGroup,
    testing::Values(GroupCase{"BeforeNobody", "smmsp:x:25:smmsp,nobody", "smmsp:x:25:smmsp,admin,nobody"},
                    GroupCase{"Appended", "smmsp:x:25:smmsp", "smmsp:x:25:smmsp,admin"},
                    GroupCase{"NobodyAlone", "smmsp:x:25:nobody", "smmsp:x:25:admin,nobody"},
                    GroupCase{"AlreadyMember", "smmsp:x:25:admin,nobody", "smmsp:x:25:admin,nobody"},
                    // Membership is by exact name, and an empty list takes no comma.
                    GroupCase{"EmptyList", "smmsp:x:25:", "smmsp:x:25:admin"},
                    GroupCase{"SimilarName", "smmsp:x:25:sysadmin,admins", "smmsp:x:25:sysadmin,admins,admin"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SmmspGroupFailure, NoSmmspLineChangesNothing)
{
    const std::string group = "root:x:0:\nusers:x:100:\n";
    write_file("/etc/group", group);
    // Without a smmsp line the step still returns 0 and the file is untouched; the errno in the
    // log is matched by the placeholder.
    EXPECT_EQ(CheckAndUpdateSmmspGroup(), 0);
    EXPECT_EQ(read_file("/etc/group"), group);
    EXPECT_TRUE(korvtest::syslog_has_pattern("updater.cpp (CheckAndUpdateSmmspGroup):<L> KORLFileGetLine() failed! "
                                             "file=[/etc/group] key=[smmsp:] errno=[0x<L>]"))
        << korvtest::syslog_dump();
}

}  // namespace

namespace {

TEST(RsyncdSecrets, EverySecretInBase64)
{
    // Not Base64: "abc!" with its NUL; "hunter2!" with its NUL inside the last group of three;
    // "passwd" (a length no Base64 text has), whose NUL would begin a group, without it.
    write_file(kRsyncSecrets,
               "alice:$1$salt$hash|abc!\n"
               "\n"
               "no bar on this line\n"
               "  bob:$1$x$y|YWJj  \n"
               "carol:h|hunter2!\n"
               "dave:h|passwd\n",
               0666);
    // On the second run every secret is already Base64 and nothing is rewritten.
    RunTwice([] { EXPECT_EQ(CheckAndUpdateRsyncdSecrets(), 0); }, {kRsyncSecrets});
    // The blank line and the line without a bar are dropped, bob's surrounding spaces trimmed and
    // his 4-character secret kept. By length: 5 bytes make 8 characters with one '=', 9 bytes make
    // 12 without padding, and 6 bytes make 8.
    EXPECT_EQ(read_file(kRsyncSecrets), "alice:$1$salt$hash|YWJjIQA=\nbob:$1$x$y|YWJj\ncarol:h|aHVudGVyMiEA\n"
              "dave:h|cGFzc3dk\n");
    struct stat st = {};
    ASSERT_EQ(stat(kRsyncSecrets, &st), 0);
    // Mode and owner are set as UpdateRsyncdConf sets them.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 25u);
    // No temporary file is left behind.
    EXPECT_FALSE(korvtest::file_exists("/etc/rsyncd.secrets.tmp"));
    // Lengths only: no secret, old or new, reaches the log.
    for (const char *secret : {"abc!", "YWJjIQA=", "YWJj", "hunter2!", "aHVudGVyMiEA", "passwd", "cGFzc3dk"})
        for (const auto &line : korvtest::syslog_lines())
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

TEST(RsyncdSecrets, UnwritableTemporaryLeavesTheFile)
{
    const std::string secrets = "alice:h|abc!\n";
    write_file(kRsyncSecrets, secrets, 0600);
    // The place of the temporary file is taken by a folder: nothing is replaced.
    korvtest::make_dirs("/etc/rsyncd.secrets.tmp");
    // The failed open still returns 0.
    EXPECT_EQ(CheckAndUpdateRsyncdSecrets(), 0);
    EXPECT_EQ(read_file(kRsyncSecrets), secrets);
    // Neither content nor mode changes: the step gives up before touching the file.
    EXPECT_EQ(ModeOf(kRsyncSecrets), 0600u);
    EXPECT_TRUE(korvtest::syslog_has_pattern("updater.cpp (CheckAndUpdateRsyncdSecrets):<L> fail to open "
                                             "[/etc/rsyncd.secrets]! errno=<L>/Is a directory"))
        << korvtest::syslog_dump();
}

TEST(RsyncdSecrets, FullDiskLeavesTheFile)
{
    // A secrets file too large for the small disk the folder is on: the write fails, the old
    // file stays whole and no temporary file is left.
    std::string secrets;
    // 250 lines whose secrets hold spaces: none is Base64, so each line would grow.
    for (int i = 100; i < 350; ++i)
        secrets += "user" + std::to_string(i) + ":h|not base64 secret number " + std::to_string(i) + "\n";
    // Mounted before the write, so the secrets file itself sits on the small disk.
    ASSERT_TRUE(korvtest::mount_small_disk("/etc", 20 * 1024));
    korvtest::write_file(kRsyncSecrets, secrets, 0600);
    // The failed write still returns 0.
    EXPECT_EQ(CheckAndUpdateRsyncdSecrets(), 0);
    EXPECT_EQ(read_file(kRsyncSecrets), secrets);
    // The partly written temporary file is removed.
    EXPECT_FALSE(korvtest::file_exists("/etc/rsyncd.secrets.tmp"));
    EXPECT_TRUE(korvtest::syslog_has_pattern("updater.cpp (CheckAndUpdateRsyncdSecrets):<L> fail to write "
                                             "[/etc/rsyncd.secrets.tmp]! errno=<L>/No space left on device"))
        << korvtest::syslog_dump();
}

}  // namespace

namespace {

TEST(NetBackupSets, SharesBecomeTheSetsName)
{
    const char kConf[] = "/etc/korvnetbkp.conf";
    // weekly has no bkp_shares key.
    write_file(kConf,
               "[nightly]\n\tbkp_server=\"nas2\"\n\tbkp_shares=\"public,photo\"\n\tcustom=\"kept\"\n"
               "[weekly]\n\tbkp_server=\"nas3\"\n",
               0600);
    RunTwice([] { EXPECT_EQ(UpdateNetBackupSets(), 0); }, {kConf});
    void **array = nullptr;
    // One set per section.
    int count = KORVBackupConfGetAll(&array, BACKUP_TYPE_NETBKP);
    ASSERT_EQ(count, 2);
    // The array holds pointers to net backup sets; it is freed below with their own free function.
    auto **sets = reinterpret_cast<KORVNETBKPCONF **>(array);
    EXPECT_STREQ(sets[0]->szSection, "nightly");
    EXPECT_STREQ(sets[0]->bkp_shares, "nightly");
    EXPECT_STREQ(sets[0]->bkp_server, "nas2");
    // Shares become the section's name even where the key was absent.
    EXPECT_STREQ(sets[1]->bkp_shares, "weekly");
    KORVNetBkpConfArrayFree(sets, count);
    // Keys the step does not know are kept.
    EXPECT_NE(read_file(kConf).find("\tcustom=\"kept\"\n"), std::string::npos) << read_file(kConf);
}

TEST(NetBackupSets, ConfigBackupMovesIntoApp)
{
    const std::string base = "/var/services/NetBackup/";
    // A set whose name a shell would run, one with its "@app" already there, one with nothing
    // to move, and a link that must not be followed.
    const std::string odd = "odd;touch pwned;'$(x)";
    korvtest::make_dirs(base + odd);
    write_file(base + odd + "/configbackup.dss", "odd");
    korvtest::make_dirs(base + "kept/@app");
    write_file(base + "kept/configbackup.dss", "kept");
    korvtest::make_dirs(base + "empty");
    korvtest::make_dirs("/tmp/elsewhere");
    write_file("/tmp/elsewhere/configbackup.dss", "elsewhere");
    // A link to a folder outside; nothing is to be moved through it.
    ASSERT_EQ(symlink("/tmp/elsewhere", (base + "link").c_str()), 0);

    UpdateNetBackupConfigPath();
    // Run twice on the folder tree RunTwice does not read; the checks follow the second run.
    UpdateNetBackupConfigPath();

    // The file moves into a new "@app" folder of mode 0777 inside the set's folder.
    EXPECT_EQ(read_file(base + odd + "/@app/configbackup.dss"), "odd");
    EXPECT_FALSE(korvtest::file_exists(base + odd + "/configbackup.dss"));
    EXPECT_EQ(ModeOf((base + odd + "/@app").c_str()), 0777u);
    // An existing "@app" folder is used as it is.
    EXPECT_EQ(read_file(base + "kept/@app/configbackup.dss"), "kept");
    // A set with nothing to move gets no "@app".
    EXPECT_FALSE(korvtest::file_exists(base + "empty/@app"));
    // The link's target and its content stay.
    EXPECT_EQ(read_file("/tmp/elsewhere/configbackup.dss"), "elsewhere");
    EXPECT_FALSE(korvtest::file_exists("/tmp/elsewhere/@app"));
    // Neither a relative nor a root "pwned" file appears: the set's name was never run as a
    // command.
    EXPECT_FALSE(korvtest::file_exists("pwned"));
    EXPECT_FALSE(korvtest::file_exists("/pwned"));
}

}  // namespace

namespace {

// Tab-separated fields, the layout the lines below use.
const char kCrontabHead[] = "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
// The old USB backup schedule line the conversion replaces.
const char kUsbLine[] = "30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvusbbkp\n";

void UsbUnit(const std::string &shares, const std::string &id, const std::string &crontab)
{
    korvtest::make_dirs("/etc.defaults");
    // Defaults file with a share limit, read by the conversion.
    write_file("/etc.defaults/korvinfo.conf", "maxshares=\"256\"\n");
    std::string info = "unique=\"x\"\n";
    // An empty list writes no key at all; UsbBackupShares adds an empty key itself.
    if (!shares.empty())
        info += "usbbkpshares=\"" + shares + "\"\n";
    // usbbkpsharesold must survive the conversion, the other USB keys must not.
    info += "usbbkpid=\"" + id + "\"\nusbbkpresult=\"done\"\nusbbkpsharesold=\"stays\"\n";
    write_file(kInfo, info);
    write_file("/etc/crontab", crontab);
}

struct LocalSet {
    // -1 until the read; the destructor passes it as is.
    int count = -1;
    KORVLOCALBKPCONF **sets = nullptr;
    LocalSet()
    {
        void **array = nullptr;
        count = KORVBackupConfGetAll(&array, BACKUP_TYPE_LOCALBKP);
        sets = reinterpret_cast<KORVLOCALBKPCONF **>(array);
    }
    // Frees the sets read, whatever the test asserted.
    ~LocalSet() { KORVLocalBkpConfArrayFree(sets, count); }
};

TEST(UsbBackup, BecomesMyBackupSetWithItsSchedule)
{
    UsbUnit("public,photo", "20080315142233-0011223344", kCrontabHead + std::string(kUsbLine));
    // The second run finds the set made and changes none of the three files.
    RunTwice([] { EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0); },
             {kInfo, "/etc/crontab", "/etc/korvlocalbkp.conf"});
    LocalSet local;
    ASSERT_EQ(local.count, 1);
    const KORVLOCALBKPCONF *set = local.sets[0];
    EXPECT_STREQ(set->szSection, "MyBackupSet");
    EXPECT_EQ(set->dest_type, 3);
    EXPECT_STREQ(set->dest_share, "usbbackup");
    // dest_id is the USB id copied as it is.
    EXPECT_STREQ(set->dest_id, "20080315142233-0011223344");
    EXPECT_STREQ(set->bkp_shares, "public,photo");
    EXPECT_STREQ(set->last_bkp_result, "done");
    // Taken from the id's leading digits, year to minute; its seconds are dropped.
    EXPECT_STREQ(set->last_bkp_time, "2008/03/15 14:22");
    EXPECT_EQ(set->incrbkp, 0);
    // The USB keys are gone; unique and usbbkpsharesold stay.
    EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
    // Same time fields; only the command now runs the new set.
    EXPECT_EQ(read_file("/etc/crontab"),
              kCrontabHead + std::string("30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"\n"));
}

TEST(UsbBackup, WithoutScheduleOrIdNoTimeAndNoLine)
{
    // An empty id leaves the time empty, and a crontab without the USB line gets no new line.
    UsbUnit("public", "", kCrontabHead);
    EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0);
    LocalSet local;
    ASSERT_EQ(local.count, 1);
    EXPECT_STREQ(local.sets[0]->last_bkp_time, "");
    EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
    EXPECT_EQ(read_file("/etc/crontab"), kCrontabHead);
}

TEST(UsbBackup, ExistingLocalSetsSkipEverything)
{
    UsbUnit("public", "20080315142233-1", kCrontabHead + std::string(kUsbLine));
    const std::string local = "[Other]\n\tdest_type=\"1\"\n";
    write_file("/etc/korvlocalbkp.conf", local, 0600);
    const std::string info = read_file(kInfo);
    // Another local set exists: nothing is converted and no file changes.
    EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0);
    EXPECT_EQ(read_file("/etc/korvlocalbkp.conf"), local);
    EXPECT_EQ(read_file(kInfo), info);
    EXPECT_EQ(read_file("/etc/crontab"), kCrontabHead + std::string(kUsbLine));
}

// A run killed after it wrote the set, before the USB settings and schedule were gone: the next
// run finds its own set and ends the conversion, the set as it was.
TEST(UsbBackup, SetMadeByAKilledRunIsCompleted)
{
    UsbUnit("public", "20080315142233-1", kCrontabHead + std::string(kUsbLine));
    const std::string local = "[MyBackupSet]\n\tdest_type=\"usbbkp\"\n\tdest_share=\"usbbackup\"\n"
                              "\tdest_id=\"20080315142233-1\"\n\tbkp_shares=\"public\"\n";
    write_file("/etc/korvlocalbkp.conf", local, 0600);
    RunTwice([] { EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0); },
             {kInfo, "/etc/crontab", "/etc/korvlocalbkp.conf"});
    EXPECT_EQ(read_file("/etc/korvlocalbkp.conf"), local);
    EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
    EXPECT_EQ(read_file("/etc/crontab"),
              kCrontabHead + std::string("30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"\n"));
}

// What a run killed between the file's create and the set's append left: an empty settings file
// holds no set, so it stops nothing; the set goes into it, and a second run finds it done.
TEST(UsbBackup, EmptyLocalSettingsFileIsConvertedInto)
{
    UsbUnit("public", "20080315142233-1", kCrontabHead + std::string(kUsbLine));
    write_file("/etc/korvlocalbkp.conf", "", 0600);
    RunTwice([] { EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0); },
             {kInfo, "/etc/crontab", "/etc/korvlocalbkp.conf"});
    LocalSet local;
    ASSERT_EQ(local.count, 1) << korvtest::syslog_dump();
    EXPECT_STREQ(local.sets[0]->szSection, "MyBackupSet");
    EXPECT_STREQ(local.sets[0]->bkp_shares, "public");
    EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
    EXPECT_EQ(read_file("/etc/crontab"),
              kCrontabHead + std::string("30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"\n"));
}

// Killed between the new schedule line and the old one's removal: the old one goes.
TEST(UsbBackup, ScheduleWrittenTwiceByAKilledRunEndsAsOneLine)
{
    const std::string both = kCrontabHead + std::string(kUsbLine) +
                             "30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"\n";
    UsbUnit("public", "", both);
    // The settings hold no USB keys: only the crontab is left to finish.
    write_file(kInfo, "unique=\"x\"\n");
    // The set is already there, as the killed run left it.
    write_file("/etc/korvlocalbkp.conf", "[MyBackupSet]\n\tdest_type=\"usbbkp\"\n\tdest_share=\"usbbackup\"\n", 0600);
    EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0);
    EXPECT_EQ(read_file("/etc/crontab"),
              kCrontabHead + std::string("30\t3\t*\t*\t*\troot\t/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"\n"));
}

TEST(UsbBackup, ScheduleTheSetterRefusesKeepsTheUsbLine)
{
    // A hand-edited line whose only weekday does not exist reads back with no day at all: the
    // new line cannot be written, so the old one must stay.
    const std::string crontab = kCrontabHead + std::string("30\t3\t*\t*\t9\troot\t/usr/korv/bin/korvusbbkp\n");
    UsbUnit("public", "20080315142233-1", crontab);
    // The step still returns 0.
    EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0);
    // The crontab stays exactly as it was.
    EXPECT_EQ(read_file("/etc/crontab"), crontab);
    EXPECT_TRUE(korvtest::syslog_has_pattern("updater.cpp:<L> KORVScheduleSet() failed!! "
                                             "szCmd=[/usr/korv/bin/korvlocalbkp -a \"MyBackupSet\"], "
                                             "errno=[0x0D00]"))
        << korvtest::syslog_dump();
    // The set is kept though its schedule could not be written.
    LocalSet local;
    EXPECT_EQ(local.count, 1);
}

}  // namespace

namespace {

// A share section of smb.conf, as the share database reads it.
std::string ShareSection(const std::string &name, const std::string &path)
{
    // Every share gets the same rights, so only name and path differ between sections.
    return "[" + name + "]\n\tinvalid users=nobody,nobody\n\tcomment=\"\"\n\tpath=" + path +
           "\n\tguest ok=yes\n\tbrowseable=yes\n\tread list=nobody,nobody\n\twrite list=nobody,nobody\n"
           "\twriteable=yes\n";
}

struct UsbSharesCase {
    const char *name;
    // True appends usbbkpshares="" to the settings.
    bool keyPresent;       // "usbbkpshares" written, empty
    // Written to KORV_SMB_CONF when non-null.
    const char *smbConf;   // null: no smb.conf
    // Expected bkp_shares of the new set.
    const char *shares;    // the set's shares afterwards
};

void PrintTo(const UsbSharesCase &c, std::ostream *os)
{
    *os << c.name;
}

class UsbBackupShares : public testing::TestWithParam<UsbSharesCase> {};

// Without shares of its own the set backs up every ordinary share: no USB or SATA disk's share.
TEST_P(UsbBackupShares, EmptyListTakesTheOrdinaryShares)
{
    const UsbSharesCase &c = GetParam();
    grouptest::install();
    if (c.smbConf)
        write_file(KORV_SMB_CONF, c.smbConf, 0644);
    // The empty string makes UsbUnit write no usbbkpshares key.
    UsbUnit("", "20080315142233-1", kCrontabHead);
    if (c.keyPresent)
        write_file(kInfo, read_file(kInfo) + "usbbkpshares=\"\"\n");
    EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0);
    LocalSet local;
    ASSERT_EQ(local.count, 1) << korvtest::syslog_dump();
    EXPECT_STREQ(local.sets[0]->bkp_shares, c.shares) << korvtest::syslog_dump();
    EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
}

// Defined before the instantiation, so constructed first in this file; they live for the whole
// run, so the c_str() pointers the cases hold stay valid.
const std::string kMixedShares = "[global]\n\tworkgroup=WORKGROUP\n" + ShareSection("public", "/volume1/public") +
                                 ShareSection("usbshare1", "/volumeUSB1/usbshare") +
                                 ShareSection("Data", "/volume1/Data") +
                                 ShareSection("satashare", "/volumeSATA/satashare") +
                                 ShareSection("photo", "/volume1/photo");
const std::string kDiskSharesOnly = ShareSection("usbshare1", "/volumeUSB1/usbshare") +
                                    ShareSection("satashare", "/volumeSATA/satashare");

// The ordinary shares come sorted, not in the file's order; the USB and SATA disk shares and the
// global section are left out; with only disk shares or no smb.conf the list is empty.
INSTANTIATE_TEST_SUITE_P(
    Shares, UsbBackupShares,
    testing::Values(UsbSharesCase{"KeyAbsent", false, kMixedShares.c_str(), "Data,photo,public"},
                    UsbSharesCase{"KeyEmpty", true, kMixedShares.c_str(), "Data,photo,public"},
                    UsbSharesCase{"OnlyDiskShares", false, kDiskSharesOnly.c_str(), ""},
                    UsbSharesCase{"NoSmbConf", false, nullptr, ""}),
    [](const testing::TestParamInfo<UsbSharesCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A lock held past its time-out is no empty answer: the shares that the share store's lock keeps
// back, or the settings' lock that keeps the USB keys, leave the step to be tried again with
// nothing written from that failure; once the lock is free the step ends as it would have.
TEST(UsbBackupLocks, HeldLockWritesNothingFromItsFailure)
{
    struct Case {
        const char *name;
        unsigned lock;
        // Passed to UsbUnit, which writes no key for "".
        const char *shares;  // "usbbkpshares"; "" lists the ordinary shares
        bool setWritten;     // the set goes in before the settings' lock is needed
    };
    const Case cases[] = {
        {"ShareStore", KORL_LOCK_SMB, "", false},
        {"Settings", KORL_LOCK_KORVINFO, "public", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept for the whole case.
        korvtest::ShortLockWaits shortWaits;
        grouptest::install();
        write_file(KORV_SMB_CONF, ShareSection("public", "/volume1/public"), 0644);
        UsbUnit(c.shares, "20080315142233-1", kCrontabHead + std::string(kUsbLine));
        // Removed so that its existence afterwards tells whether this run wrote the set.
        unlink("/etc/korvlocalbkp.conf");
        const std::string info = read_file(kInfo);
        {
            // Takes the case's lock exclusively; it is released when the block ends.
            korvtest::Holder holder(c.lock | LOCK_EX);
            ASSERT_TRUE(holder.obtained());
            // A held lock is reported as busy, not as failure or as an empty list.
            EXPECT_EQ(ConvertUSBBackupToLocalBackup(), UPDT_STEP_BUSY);
            EXPECT_EQ(read_file(kInfo), info);
            EXPECT_EQ(read_file("/etc/crontab"), kCrontabHead + std::string(kUsbLine));
            // ShareStore stops before the set is written; Settings has already appended it.
            EXPECT_EQ(korvtest::file_exists("/etc/korvlocalbkp.conf"), c.setWritten);
        }
        // With the lock free the same step completes.
        EXPECT_EQ(ConvertUSBBackupToLocalBackup(), 0) << korvtest::syslog_dump();
        LocalSet local;
        ASSERT_EQ(local.count, 1);
        // In the ShareStore case "" lists the ordinary shares, and public is the only one, so both
        // cases end with "public".
        EXPECT_STREQ(local.sets[0]->bkp_shares, "public");
        EXPECT_EQ(read_file(kInfo), "unique=\"x\"\nusbbkpsharesold=\"stays\"\n");
    }
}

}  // namespace
