// An update killed at any point, then brought back the way the README gives: run the update
// again; on code 15 run korv-rollback, which says which firmware the flash holds and writes the
// old one back when it holds neither (a folder without the backup's record it never writes from:
// that run never wrote the flash, or had settled it), remove "b@ckup" and update again. Every
// case must end as an uninterrupted update ends: the same settings and account files, the same
// flash byte for byte, and nothing left behind; korv-rollback never refuses a backup that was
// whole.
//
// The run is killed (SIGKILL to every process it traces, those that left its process group too)
// at a system call of its own or of a program it started, counted under ptrace (kill_point.h):
// one case per point, through every stage.
#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_net.h"
#include "kill_point.h"
#include "korv/file.h"
#include "korv/file_lock.h"
#include "korv/ftp.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "lock_holder.h"
#include "short_lock_waits.h"
#include "updater.h"
#include "updater_run.h"
#include "updater_unit.h"

namespace ctl = korvsim::ctl;
using korvtest::file_exists;
using korvtest::read_file;
using namespace updatertest;

namespace {

const char kWorkDir[] = "/volume1/upd@te";
const char kBackup[] = "/volume1/upd@te/b@ckup";
const std::string kTools = KORV_BINARY_DIR "/bin/";

// The build of the unit whose run lowers eth0's MTU for the flash (older ones check the uptime
// instead); it still makes the USB backup, account and settings migrations.
constexpr int kJumboBuild = 600;

// A unit of an old build (every migration but the photo database's runs) whose package brings
// three images and the data archive, with settings and accounts that no step writes (a USB set of
// every share, a second user with a mail address, a group of their own), so that one a kill lost
// shows. A jumbo unit is of kJumboBuild, with a stored MTU of 9000 (its ports at 100 Mbit/s: only
// the stored setting is at stake, and the setter makes no pause).
void lay_out(bool jumbo = false)
{
    lay_out_unit(jumbo ? kJumboBuild : 100, {{"zImage", 0xA000}, {"rd.bin", 0x9345}, {"AllLib.tgz", 0x8800}});
    korvtest::write_file(std::string(kWorkDir) + "/hda1.tgz", "the data archive\n");
    ASSERT_GT(KORLFileSetKeyValue(KORV_INFO_CONF, "usbbkpshares", "", "%s=\"%s\"\n"), 0);
    korvtest::write_file("/etc/passwd", read_file("/etc/passwd") + "carol:x:1027:100:Carol:/volume1/homes/carol:/bin/sh\n");
    korvtest::write_file("/etc/shadow", read_file("/etc/shadow") + "carol:$1$pepper$N7m3Ahg0QpEkHiGQ3y0lV1:14000:0:99999:7:::\n",
                         0600);
    korvtest::write_file("/etc/korvuser.conf", read_file("/etc/korvuser.conf") + "carol:3:\n");
    korvtest::write_file("/etc/group", read_file("/etc/group") + "staff:x:65537:bob,carol\n");
    korvtest::write_file("/etc/mail", "carol=\"carol@example.com\"\n");
    if (jumbo) {
        ASSERT_GT(KORLFileSetKeyValue(KORV_INFO_CONF, "eth0_mtu", "9000", "%s=\"%s\"\n"), 0);
        korvtest::build_bonded_network(korvtest::kModeAlb, 100);
    }
    korvtest::install_updater();
}

// Everything a run changes besides the flash, for putting the unit back between runs.
const std::vector<std::string> kRunRoots = {"/etc", "/etc.defaults", "/usr/korv", "/var", "/volume1", "/tmp",
                                            "/.NormalShutdown", "/.korvsim/kernel.conf", "/.korvsim/net.conf"};

struct Flash {
    std::vector<ctl::WindowInfo> windows;
    std::vector<std::vector<uint8_t>> bytes;
};

Flash flash()
{
    Flash f;
    f.windows = ctl::windows();
    for (const auto &w : f.windows)
        f.bytes.push_back(ctl::read_window(w.index));
    return f;
}

void put_back(const Flash &f)
{
    for (size_t i = 0; i < f.windows.size(); ++i) {
        ASSERT_TRUE(ctl::fill_window(f.windows[i].index, 0, f.bytes[i]));
        ASSERT_TRUE(ctl::set_locked(f.windows[i].index, f.windows[i].locked));
    }
}

// The names under /tmp, but the two status files (their last text depends on the last run).
std::set<std::string> tmp_names()
{
    std::set<std::string> names;
    for (const auto &[path, n] : picture_of({"/tmp"}))
        if (path != "/tmp/update.progress" && path != "/tmp/update.message")
            names.insert(path);
    return names;
}

// What one uninterrupted update leaves.
struct Outcome {
    Picture unit;
    Flash flash;
    std::set<std::string> tmp;
};

Outcome outcome()
{
    return {unit_picture(), flash(), tmp_names()};
}

std::string run_tool(const std::string &command)
{
    std::string out;
    int status = korvtest::run_shell(command + " 2>&1", &out);
    EXPECT_EQ(status, 0) << command << ":\n" << out;
    return out;
}

// The way back.
enum class Way { Rerun, RemoveBackup, WriteBack };

const char *name_of(Way w)
{
    return w == Way::Rerun ? "run again" : w == Way::RemoveBackup ? "remove b@ckup" : "write the old firmware back";
}

// The units a case is killed on: the sample (lay_out() above), the sample at a build whose run
// lowers its stored MTU of 9000 for the flash, one whose write resizes and moves
// partitions, the junior hardware's six partitions, and an MSys unit with and without a
// re-partition.
enum class Unit { Sample, Jumbo, RedBootResize, Junior, MSys, MSysRepartition };

void lay_out(Unit unit)
{
    if (unit == Unit::Sample || unit == Unit::Jumbo)
        return lay_out(unit == Unit::Jumbo);
    if (unit == Unit::Junior) {
        lay_out_unit(100, {{"zImage", 0xA000}, {"rd.bin", 0x9345}}, false, true);
        korvtest::write_file(std::string(kWorkDir) + "/hda1.tgz", "the data archive\n");
        korvtest::install_updater();
        return;
    }
    if (unit == Unit::RedBootResize)  // zImage grows to 34 erase blocks: rd.gz and AllLib.tgz move
        lay_out_unit(100, {{"zImage", 0x220000}, {"rd.bin", 0x9345}, {"AllLib.tgz", 0x8800}});
    else  // 2.5 MiB outgrows zImage's 2 MiB: "NEED RE-PARTITION!!"
        lay_out_unit(100, {{"zImage", unit == Unit::MSys ? 0x100000u : 0x280000u}}, true);
    korvtest::write_file(std::string(kWorkDir) + "/hda1.tgz", "the data archive\n");
    korvtest::install_updater();
}

// The whole chip laid out again as the picture shows it: windows, locks, data lengths, bytes.
void lay_back(const Flash &f)
{
    auto chip = ctl::chip();
    ASSERT_TRUE(chip);
    std::vector<ctl::WindowLayout> windows;
    for (size_t i = 0; i < f.windows.size(); ++i) {
        const auto &w = f.windows[i];
        const std::vector<uint8_t> *bytes = &f.bytes[i];
        windows.push_back({w.index, w.base, w.size, w.locked, w.data_length, w.size,
                           [bytes](uint32_t at, uint8_t *out, size_t n) { memcpy(out, bytes->data() + at, n); }});
    }
    ASSERT_TRUE(ctl::lay_out_chip(chip->kind, chip->size, chip->erase_size, chip->base, windows));
}

// What one uninterrupted update of the unit leaves, and the flash it started from; the unit is
// then put back as it was before that update, its system log empty.
struct OneUpdate {
    Outcome want;
    Flash start;
};

OneUpdate one_update_then_put_back(Unit unit)
{
    lay_out(unit);
    const Picture start = picture_of(kRunRoots);
    OneUpdate one;
    one.start = flash();
    auto whole = run_updater();
    EXPECT_EQ(whole.status, 0) << korvtest::syslog_dump();
    one.want = outcome();
    restore(start, kRunRoots);
    if (unit == Unit::Sample || unit == Unit::Jumbo)
        put_back(one.start);
    else
        lay_back(one.start);
    korvtest::syslog_clear();
    return one;
}

// "" when two flashes hold the same: windows, and bytes (on MSys the bytes in use, which are all
// that a partition holds once it is written).
std::string flash_differs(const Flash &want, const Flash &got, bool msys)
{
    if (want.windows.size() != got.windows.size())
        return "the number of windows";
    for (size_t i = 0; i < want.windows.size(); ++i) {
        const auto &a = want.windows[i], &b = got.windows[i];
        std::string dev = "/dev/mtd" + std::to_string(a.index);
        if (a.base != b.base || a.size != b.size || (msys && a.data_length != b.data_length))
            return dev + "'s window";
        size_t n = msys ? a.data_length : want.bytes[i].size();
        if (!std::equal(want.bytes[i].begin(), want.bytes[i].begin() + static_cast<long>(n), got.bytes[i].begin()))
            return dev + "'s bytes";
    }
    return "";
}

struct Point {
    std::string name;
    KillPoint at;
    Way way;  // what the owner must do after it
    Unit unit = Unit::Sample;
    std::function<void()> faults = {};  // for the killed run only
};

void PrintTo(const Point &p, std::ostream *os)
{
    *os << p.name;
}

KillStep Log(const std::string &text, int nth = 1)
{
    return {KillStep::kSyslog, text, "", nth, false};
}
KillStep Renamed(const std::string &to, int nth = 1, const std::string &notTo = "")
{
    return {KillStep::kRename, to, notTo, nth, true};
}
KillStep Started(const std::string &program, int nth = 1)
{
    return {KillStep::kExec, program, "", nth, true};
}
// Killed as the nth unlink (or rmdir) of a path ending with `path` begins.
KillStep Unlinking(const std::string &path, int nth = 1)
{
    return {KillStep::kUnlink, path, "", nth, false};
}
KillStep Written(const std::string &path, int nth = 1, bool done = true, const std::string &data = "")
{
    return {KillStep::kWrite, path, data, nth, done};
}
// The staging record's line for a copy: "+" named (the copy not made yet), "=" made.
KillStep Noted(const std::string &mark, int nth, bool done)
{
    return {KillStep::kWrite, UPDT_STAGING_FILE, mark, nth, done};
}

const KillStep kStageC = Log("Turn on the reinstall library flag");

std::vector<Point> Points()
{
    const Way R = Way::Rerun, D = Way::RemoveBackup, W = Way::WriteBack;
    std::vector<Point> p = {
        // Start-up and analysis.
        {"StartOfTheUpdater", {Log("Start of the updater...")}, R},
        {"UpdateLogStarted", {Written("/var/log/korvupdate.log")}, R},
        {"SpaceCheck", {Started("/sbin/sfdisk")}, R},
        {"AnalysisDone", {Written("/var/log/korvupdate.log", 2)}, R},
        // Each pre-flash step.
        // Killed as the copy is being named: it must not exist yet.
        {"FtpPortsCopyBeingNamed", {Noted("+", 1, false)}, R},
        {"FtpPortsCopyNamedNotMade", {Noted("+", 1, true)}, R},
        {"FtpPortsCopyMadeNotNoted", {Noted("=", 1, false)}, R},
        {"FtpPortsCopyNoted", {Noted("=", 1, true)}, R},
        {"FtpPortsRenamed", {Renamed("/etc/korvinfo.conf")}, R},
        {"RsyncdConfRenamed", {Renamed("/etc/rsyncd.conf")}, R},
        {"RsyncdSecretsWritten", {Written("/etc/rsyncd.secrets.tmp")}, R},
        {"RsyncdSecretsRenamed", {Renamed("/etc/rsyncd.secrets")}, R},
        {"SmmspGroupRenamed", {Renamed("/etc/group")}, R},
        // The set's bytes being written (once into the settings file itself, which the kill left
        // empty for every later run), and the file in place.
        {"UsbBackupSetBeingWritten", {Written("", 1, false, "\n[MyBackupSet]")}, R},
        {"UsbBackupSetWritten", {Renamed("/etc/korvlocalbkp.conf")}, R},
        {"UsbBackupSettingRenamed", {Renamed("/etc/korvinfo.conf", 2)}, R},
        {"UsbBackupSettingsRenamed", {Renamed("/etc/korvinfo.conf", 4)}, R},
        {"UsbBackupScheduleAppended", {Written("/etc/crontab")}, R},
        {"UsbBackupScheduleRenamed", {Renamed("/etc/crontab")}, R},
        {"NetBackupSetRenamed", {Renamed("/etc/korvnetbkp.conf")}, R},
        {"NetBackupFileMoved", {Renamed("/var/services/NetBackup/")}, R},
        {"CodepageRenamed", {Renamed("/etc/korvinfo.conf", 5)}, R},
        {"CodepagesRenamed", {Renamed("/etc/korvinfo.conf", 7)}, R},
        // The backup.
        {"BackupFolderMade", {Log("szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup"), Started("/bin/mkdir")}, R},
        {"BackupCopyStarted", {Log("UPDTBackupOldPartition"), Started("/bin/dd", 3)}, D},
        {"BackupCopyHalfDone", {Written("/volume1/upd@te/b@ckup/mtd_rd.gz", 5)}, D},
        {"BackupOfTheDirectoryStarted", {Log("b@ckup/mtd_FIS Directory"), Started("/bin/dd")}, D},
    };
    // Each partition's write: unlocked, erased, part written, written, its entry about to change
    // and changed.
    const struct {
        const char *name, *device, *entry;
    } parts[] = {{"ZImage", "/dev/mtd1", "zImage"}, {"RdGz", "/dev/mtd2", "rd.gz"}, {"AllLib", "/dev/mtd3", "AllLib.tgz"}};
    for (const auto &part : parts) {
        const std::string dev = std::string("(") + part.device + ")";
        auto name = [&](const char *what) { return std::string("Write") + part.name + what; };
        // Before the first erase the flash is as it was.
        p.push_back({name("Unlocked"), {Log("Try to Erase MTD Partition" + dev)}, part.device == std::string("/dev/mtd1") ? D : W});
        p.push_back({name("Erased"), {Log("Try to Write MTD Partition" + dev)}, W});
        p.push_back({name("PartWritten"),
                     {Log("Try to Write MTD Partition" + dev), Written("/.korvsim/chip.bin", 2, false)}, W});
        p.push_back({name("Written"), {Log("Try to Verify MTD Partition" + dev)}, W});
        p.push_back({name("EntryBeingChanged"),
                     {Log("Try to Verify MTD Partition" + dev), Written("/.korvsim/chip.bin", 1, false, part.entry)},
                     W});
        p.push_back({name("Finished"), {Log(std::string("Finish updating [") + part.entry + "]")},
                     std::string(part.name) == "AllLib" ? D : W});
    }
    // Stage C: after each copy made and noted, and after each rename. Under the sanitizers, where
    // every run costs several times as much, one in four: the code they reach is the same.
#if defined(__SANITIZE_ADDRESS__)
    const int step = 4;
#else
    const int step = 1;
#endif
    p.push_back({"StageCStarted", {kStageC}, D});
    p.push_back({"PhotoDump", {kStageC, Started("pg_dump", 2)}, D});
    // Inside Berkeley DB's create of a store, under its own temporary name.
    p.push_back({"StoreBeingMade", {kStageC, Written("/tmp/__db..db.user.tmp.name.0947", 1, false)}, D});
    for (int n = 1; n <= 35; n += step)
        p.push_back({"StageCCopy" + std::to_string(n) + "Noted", {kStageC, Noted("=", n, true)},
                     D});
    // Being named, before it exists: the group file's copy.
    p.push_back({"StageCCopy1BeingNamed", {kStageC, Noted("+", 1, false)}, D});
    // Made but not yet noted as made: the group file's copy, the user settings' and that of a
    // file that did not exist before ("ifcfg-eth0.saved").
    for (int n : {1, 12, 22})
        p.push_back({"StageCCopy" + std::to_string(n) + "MadeNotNoted",
                     {kStageC, Noted("=", n, false)}, D});
    // The record stores are counted on their own: a lookup rebuilds them again when an account
    // file changed in a later second than their last build, which the clock decides. Their first
    // build in the stage (the user settings step's) is the same in every run: five stores under
    // their staging names, then each renamed into place.
    for (int n = 1; n <= 37; n += step)
        p.push_back({"StageCRename" + std::to_string(n), {kStageC, Renamed("/", n, "/tmp/.db.")}, D});
    for (int n = 1; n <= 10; ++n)
        p.push_back({"StageCStoreRename" + std::to_string(n), {kStageC, Renamed("/tmp/.db.user.", n)}, D});
    // The end: the hand-over, the shutdown mark, success logged, the backup being removed.
    p.push_back({"HandOverMoved", {Renamed("/volume1/KorvUpgrade.tar.gz")}, D});
    p.push_back({"ShutdownMarked", {Started("/bin/touch")}, D});
    p.push_back({"SuccessLogged", {Written("/var/log/korvupdate.log", 3)}, D});
    // The backup's removal: set aside in one rename, then removed file by file. From the rename on
    // the next run clears what is left and updates again on its own, with nothing to do for the
    // owner. The points in the removal are counted from the success line, wherever the folder is.
    const std::string aside = std::string(kWorkDir) + "/b@ckup.removed";
    const KillStep done = Log("Congratulation!! The update has been completed!!");
    p.push_back({"BackupAboutToBeSetAside", {{KillStep::kRename, aside, "", 1, false}}, D});
    p.push_back({"BackupSetAside", {Renamed(aside)}, R});
    p.push_back({"BackupBeingRemoved", {done, Started("/bin/rm")}, R});
    p.push_back({"BackupPartRemoved", {done, Unlinking("", 4)}, R});
    p.push_back({"BackupRecordRemoved", {done, Unlinking("record")}, R});
    p.push_back({"BackupFolderBeingRemoved", {done, Unlinking("b@ckup.removed")}, R});
    // The same after a rollback that went well: rd.gz's three writes fail, the old firmware is
    // put back, and "b@ckup" goes.
    const auto failedWrite = [] {
        for (int i = 0; i < 3; ++i)
            ctl::fail_request("/dev/mtd2", "WRITE", EIO);
    };
    const KillStep rolledBack = Log("Turn on the reinstall library flag");
    p.push_back({"RolledBackBackupAboutToBeSetAside", {{KillStep::kRename, aside, "", 1, false}}, D, Unit::Sample,
                 failedWrite});
    p.push_back({"RolledBackBackupSetAside", {Renamed(aside)}, R, Unit::Sample, failedWrite});
    p.push_back({"RolledBackBackupPartRemoved", {Log("fail to patch new binaries"), rolledBack, Unlinking("", 3)}, R,
                 Unit::Sample, failedWrite});
    // On the other units' flashes.
    p.push_back({"ResizeBackupPartRemoved", {done, Unlinking("", 3)}, R, Unit::RedBootResize});
    p.push_back({"JuniorBackupSetAside", {Renamed(aside)}, R, Unit::Junior});
    p.push_back({"JuniorBackupPartRemoved", {done, Unlinking("", 3)}, R, Unit::Junior});
    p.push_back({"MSysBackupAboutToBeSetAside", {{KillStep::kRename, aside, "", 1, false}}, D, Unit::MSys});
    p.push_back({"MSysBackupSetAside", {Renamed(aside)}, R, Unit::MSys});
    p.push_back({"MSysBackupPartRemoved", {done, Unlinking("", 3)}, R, Unit::MSys});
    p.push_back({"MSysRepartitionBackupPartRemoved", {done, Unlinking("", 5)}, R, Unit::MSysRepartition});
    // eth0's MTU lowered for the flash: killed before the flash, in its write, in stage C and
    // once success is logged, the stored 9000 is the unit's.
    p.push_back({"JumboMtuBeforeTheFlash", {Renamed("/etc/korvinfo.conf")}, R, Unit::Jumbo});
    p.push_back({"JumboMtuInTheWrite", {Log("Try to Write MTD Partition(/dev/mtd2)")}, W, Unit::Jumbo});
    p.push_back({"JumboMtuInStageC", {kStageC, Renamed("/etc/passwd")}, D, Unit::Jumbo});
    p.push_back({"JumboMtuSuccessLogged", {Written("/var/log/korvupdate.log", 3)}, D, Unit::Jumbo});
    return p;
}

class KillPoints : public testing::TestWithParam<Point> {};

TEST_P(KillPoints, TheWayOutEndsAsOneUpdate)
{
    const Point &point = GetParam();
    const bool msys = point.unit == Unit::MSys || point.unit == Unit::MSysRepartition;
    const auto [want, startFlash] = one_update_then_put_back(point.unit);
    ASSERT_FALSE(HasFailure());
    const std::string oldListing = run_tool(kTools + "korv-flashls");
    if (point.faults)
        point.faults();
    KilledRun killed = run_killed({std::string(kWorkDir) + "/updater"}, "/", point.at);
    ASSERT_TRUE(killed.killed) << "the run ended (status " << killed.status << ") before the point\n"
                               << korvtest::syslog_dump();
    ctl::clear_faults();

    // The README's way out.
    auto again = run_updater();
    Way way = Way::Rerun;
    if (again.status == 15) {
        EXPECT_TRUE(file_exists(kBackup));
        std::string said;
        int status = korvtest::run_shell(kTools + "korv-rollback 2>&1", &said);
        // Never 3: whatever a kill left, the backup was whole, or the folder has no record.
        EXPECT_TRUE(status == 0 || status == 6) << said;
        way = said.find("The old firmware is written back whole") != std::string::npos ? Way::WriteBack
                                                                                         : Way::RemoveBackup;
        if (way == Way::WriteBack && !msys) {
            EXPECT_EQ(run_tool(kTools + "korv-flashls"), oldListing);
        }
        korvtest::remove_tree(kBackup);
        again = run_updater();
    }
    EXPECT_EQ(name_of(way), std::string(name_of(point.way)));
    ASSERT_EQ(again.status, 0) << korvtest::syslog_dump();

    EXPECT_EQ(differences(want.unit, unit_picture()), "");
    EXPECT_EQ(flash_differs(want.flash, flash(), msys), "");
    EXPECT_EQ(tmp_names(), want.tmp);
    EXPECT_FALSE(file_exists(UPDT_STAGING_FILE));
    EXPECT_FALSE(file_exists(std::string(kWorkDir) + "/b@ckup.removed"));
}

INSTANTIATE_TEST_SUITE_P(Points, KillPoints, testing::ValuesIn(Points()),
                         [](const testing::TestParamInfo<Point> &i) { return i.param.name; });

// The way back in one command: a unit whose write resizes and moves partitions, and an MSys
// unit with and without a re-partition, killed at points spread through the write (each erase
// and write of each partition, the format, each copy), then brought back by korv-rollback: it
// says the flash holds one firmware whole or writes the old one back, and after "b@ckup" is
// removed the update runs again and ends as one uninterrupted update.
struct RollbackPoint {
    std::string name;
    Unit unit;
    KillPoint at;
    char ends;  // the command finds the old firmware whole 'O', the new one 'N', or writes back 'W'
    // What happens to the backup after the kill: nothing; every file cut to 0 bytes (a power cut
    // before they reached the disk); or one copy damaged within its size, 16 bytes changed or
    // its second half zeros. Each damage is refused with the flash as the kill left it.
    enum Damage { kNone, kPowerCut, kSixteenBytes, kSecondHalfZeros } damage = kNone;
    std::string copy = "";  // the copy damaged within its size
};

void PrintTo(const RollbackPoint &p, std::ostream *os)
{
    *os << p.name;
}

std::vector<RollbackPoint> AllRollbackPoints()
{
    std::vector<RollbackPoint> p;
    // Each partition's write on a plan that resizes and moves: unlocked (its window already
    // moved), erased, part written, written, its entry being changed, finished.
    const struct {
        const char *name, *device, *entry;
    } parts[] = {{"ZImage", "/dev/mtd1", "zImage"}, {"RdGz", "/dev/mtd2", "rd.gz"}, {"AllLib", "/dev/mtd3", "AllLib.tgz"}};
    for (const auto &part : parts) {
        const std::string dev = std::string("(") + part.device + ")";
        auto name = [&](const char *what) { return std::string("ResizeWrite") + part.name + what; };
        const Unit u = Unit::RedBootResize;
        // zImage's window is enlarged before its unlock: from there on the flash is neither.
        p.push_back({name("Unlocked"), u, {Log("Try to Erase MTD Partition" + dev)}, 'W'});
        p.push_back({name("Erased"), u, {Log("Try to Write MTD Partition" + dev)}, 'W'});
        p.push_back({name("PartWritten"), u,
                     {Log("Try to Write MTD Partition" + dev), Written("/.korvsim/chip.bin", 2, false)}, 'W'});
        p.push_back({name("Written"), u, {Log("Try to Verify MTD Partition" + dev)}, 'W'});
        p.push_back({name("EntryBeingChanged"), u,
                     {Log("Try to Verify MTD Partition" + dev), Written("/.korvsim/chip.bin", 1, false, part.entry)},
                     'W'});
        p.push_back({name("Finished"), u, {Log(std::string("Finish updating [") + part.entry + "]")},
                     std::string(part.name) == "AllLib" ? 'N' : 'W'});
    }
    // A power cut in rd.gz's write before the copies reached the disk: the command refuses.
    p.push_back({"ResizeWriteRdGzErasedPowerCut", Unit::RedBootResize,
                 {Log("Try to Write MTD Partition(/dev/mtd2)")}, 'W', RollbackPoint::kPowerCut});
    // A copy damaged within its size: one of a partition the write-back would put back, and one of
    // a partition the kill left intact, which it would write over.
    p.push_back({"ResizeWriteRdGzErasedCopyWith16BytesChanged", Unit::RedBootResize,
                 {Log("Try to Write MTD Partition(/dev/mtd2)")}, 'W', RollbackPoint::kSixteenBytes, "rd.gz"});
    p.push_back({"ResizeWriteRdGzErasedIntactCopyWithItsSecondHalfZeros", Unit::RedBootResize,
                 {Log("Try to Write MTD Partition(/dev/mtd2)")}, 'W', RollbackPoint::kSecondHalfZeros, "korvcfg"});
    p.push_back({"MSysZImageCopyHalfDoneCopyWith16BytesChanged", Unit::MSys,
                 {Log("UPDTMSysDoPatch"), Started("/bin/dd"), Written("/.korvsim/mtd/1/flash", 32, false)}, 'W',
                 RollbackPoint::kSixteenBytes, "zImage"});

    // MSys: the write begun, each dd started and part done, each partition finished.
    const char *const names[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "korvcfg", "RedBoot Config",
                                 "FIS Directory"};
    const KillStep write = Log("UPDTMSysDoPatch");
    p.push_back({"MSysWriteBegun", Unit::MSys, {write}, 'O'});
    p.push_back({"MSysZImageCopyStarted", Unit::MSys, {write, Started("/bin/dd")}, 'O'});
    p.push_back({"MSysZImageCopyHalfDone", Unit::MSys,
                 {write, Started("/bin/dd"), Written("/.korvsim/mtd/1/flash", 32, false)}, 'W'});
    p.push_back({"MSysZImageFinished", Unit::MSys, {Log("Finish updating [zImage]")}, 'N'});
    p.push_back({"MSysWrittenInStageC", Unit::MSys, {kStageC}, 'N'});
    p.push_back({"RepartitionBegun", Unit::MSysRepartition, {Log("NEED RE-PARTITION!!")}, 'O'});
    // The partition request erases the chip in pieces: killed among them.
    p.push_back({"RepartitionInTheFormat", Unit::MSysRepartition,
                 {Log("NEED RE-PARTITION!!"), Written("/.korvsim/chip.bin", 4, false)}, 'W'});
    for (int i = 0; i < 8; ++i) {
        std::string n = names[i];
        n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }),
                n.end());
        p.push_back({"Repartition" + n + "CopyStarted", Unit::MSysRepartition, {write, Started("/bin/dd", i + 1)}, 'W'});
        if (i < 4)
            p.push_back({"Repartition" + n + "CopyPartDone", Unit::MSysRepartition,
                         {write, Started("/bin/dd", i + 1),
                          Written("/.korvsim/mtd/" + std::to_string(i) + "/flash", 2, false)},
                         'W'});
        p.push_back({"Repartition" + n + "Finished", Unit::MSysRepartition,
                     {Log(std::string("Finish updating [") + names[i] + "]")}, i == 7 ? 'N' : 'W'});
    }
    return p;
}

class RollbackPoints : public testing::TestWithParam<RollbackPoint> {};

TEST_P(RollbackPoints, TheCommandBringsTheFlashBackWhole)
{
    const RollbackPoint &point = GetParam();
    const bool msys = point.unit != Unit::RedBootResize;
    const auto [want, startFlash] = one_update_then_put_back(point.unit);
    ASSERT_FALSE(HasFailure());
    KilledRun killed = run_killed({std::string(kWorkDir) + "/updater"}, "/", point.at);
    ASSERT_TRUE(killed.killed) << "the run ended (status " << killed.status << ") before the point\n"
                               << korvtest::syslog_dump();
    ASSERT_TRUE(file_exists(kBackup));

    const std::string tool = kTools + "korv-rollback";
    std::string out;
    if (point.damage != RollbackPoint::kNone) {
        if (point.damage == RollbackPoint::kPowerCut) {
            for (const auto &[path, node] : picture_of({kBackup}))
                if (node.kind == 'f') {
                    ASSERT_EQ(truncate(path.c_str(), 0), 0) << path;
                }
        } else {
            const std::string path = std::string(kBackup) + "/mtd_" + point.copy;
            std::string bytes = read_file(path);
            ASSERT_GT(bytes.size(), 0x1000u) << path;
            if (point.damage == RollbackPoint::kSixteenBytes)
                for (size_t i = 0x800; i < 0x810; ++i)
                    bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
            else
                std::fill(bytes.begin() + static_cast<long>(bytes.size() / 2), bytes.end(), '\0');
            korvtest::write_file(path, bytes);
        }
        const Flash killedFlash = flash();
        for (const char *args : {" -n", ""}) {
            EXPECT_EQ(korvtest::run_shell(tool + args + " 2>&1", &out), 3) << out;
            EXPECT_NE(out.find("nothing is changed, and it must not be written back"), std::string::npos) << out;
            if (point.damage != RollbackPoint::kPowerCut) {
                EXPECT_NE(out.find("mtd_" + point.copy + " is not the copy the update made"), std::string::npos)
                    << out;
            }
        }
        EXPECT_EQ(flash_differs(killedFlash, flash(), msys), "");
        return;
    }
    // What the flash holds, said without a change; then the way back.
    const Flash killedFlash = flash();
    int report = korvtest::run_shell(tool + " -n 2>&1", &out);
    EXPECT_TRUE(report == 0 || report == 1) << out;
    EXPECT_EQ(flash_differs(killedFlash, flash(), msys), "");
    EXPECT_EQ(report, point.ends == 'W' ? 1 : 0) << out;
    EXPECT_EQ(korvtest::run_shell(tool + " 2>&1", &out), 0) << out;
    const char ends = out.find("The flash holds the old firmware whole") != std::string::npos   ? 'O'
                      : out.find("The flash holds the new firmware whole") != std::string::npos ? 'N'
                      : out.find("The old firmware is written back whole") != std::string::npos ? 'W'
                                                                                                : '?';
    EXPECT_EQ(ends, point.ends) << out;
    EXPECT_EQ(flash_differs(ends == 'N' ? want.flash : startFlash, flash(), msys), "") << out;
    korvtest::remove_tree(kBackup);
    auto again = run_updater();
    ASSERT_EQ(again.status, 0) << korvtest::syslog_dump();

    EXPECT_EQ(differences(want.unit, unit_picture()), "");
    EXPECT_EQ(flash_differs(want.flash, flash(), msys), "");
    EXPECT_EQ(tmp_names(), want.tmp);
    EXPECT_FALSE(file_exists(UPDT_STAGING_FILE));
    // Nothing of the kept backup is said once the run ended well.
    EXPECT_EQ(read_file("/tmp/update.message").find("b@ckup"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Points, RollbackPoints, testing::ValuesIn(AllRollbackPoints()),
                         [](const testing::TestParamInfo<RollbackPoint> &i) { return i.param.name; });

// The command itself killed in its write-back, after an update killed in rd.gz's write on a plan
// that resizes and moves: the next run finishes the job.
struct ToolPoint {
    std::string name;
    KillPoint at;
};

void PrintTo(const ToolPoint &p, std::ostream *os)
{
    *os << p.name;
}

class KilledWriteBack : public testing::TestWithParam<ToolPoint> {};

TEST_P(KilledWriteBack, TheNextRunFinishesIt)
{
    lay_out(Unit::RedBootResize);
    const Flash startFlash = flash();
    KilledRun update = run_killed({std::string(kWorkDir) + "/updater"}, "/", {Log("Try to Write MTD Partition(/dev/mtd2)")});
    ASSERT_TRUE(update.killed) << korvtest::syslog_dump();

    const std::string tool = kTools + "korv-rollback";
    KilledRun first = run_killed({tool}, "/", GetParam().at);
    ASSERT_TRUE(first.killed) << first.out << korvtest::syslog_dump();
    std::string out;
    EXPECT_EQ(korvtest::run_shell(tool + " 2>&1", &out), 0) << out;
    EXPECT_EQ(flash_differs(startFlash, flash(), false), "") << out;
    EXPECT_EQ(korvtest::run_shell(tool + " -n 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("The flash holds the old firmware whole"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledWriteBack,
    // Every old window is set before the first erase: killed there, then in each step after it.
    testing::Values(ToolPoint{"WindowsSetFirstEraseLogged", {Log("KORVMTDErasePartition(")}},
                    ToolPoint{"FirstCopyStarted", {Started("/bin/dd")}},
                    ToolPoint{"SecondCopyPartDone", {Started("/bin/dd", 2), Written("/.korvsim/chip.bin", 2, false)}},
                    ToolPoint{"SecondPartitionErased", {Started("/bin/dd"), Log("KORVMTDErasePartition(")}}),
    [](const testing::TestParamInfo<ToolPoint> &i) { return i.param.name; });

std::string text_of(const std::string &path)
{
    return file_exists(path) ? read_file(path) : "<absent>";
}

// The USB backup conversion killed as it writes the set's bytes: the settings file is not there
// or holds the set, never empty (an empty one once stopped every later run from converting), and
// the next run converts.
TEST(KilledUsbBackup, LeavesNoEmptySettingsFile)
{
    lay_out();
    KilledRun killed =
        run_killed({std::string(kWorkDir) + "/updater"}, "/", {Written("", 1, false, "\n[MyBackupSet]")});
    ASSERT_TRUE(killed.killed) << korvtest::syslog_dump();
    const std::string left = text_of("/etc/korvlocalbkp.conf");
    EXPECT_TRUE(left == "<absent>" || left.find("[MyBackupSet]") != std::string::npos) << left;
    ASSERT_EQ(run_updater().status, 0) << korvtest::syslog_dump();
    EXPECT_NE(read_file("/etc/korvlocalbkp.conf").find("[MyBackupSet]"), std::string::npos);
    EXPECT_EQ(setting("usbbkpid"), "<absent>");
}

// A named lock that another process holds past its time-out, from a point of the run to its end:
// each step that takes it is tried again and then fails as its stage fails (17; the FTP port
// range's 21), having written nothing from that failure, and once the lock is free the next run
// ends as one uninterrupted update.
struct LockPoint {
    std::string name;
    unsigned lock;
    KillPoint from;      // where the other process takes it; empty: before the run starts
    int code;            // the held run's exit code
    const char *step;    // the row whose step could not run
    std::function<void()> untouched;  // what that step must not have written
};

void PrintTo(const LockPoint &p, std::ostream *os)
{
    *os << p.name;
}

std::vector<LockPoint> AllLockPoints()
{
    const std::string usbId = "20080315142233-0011";
    const auto usbKept = [usbId] {
        EXPECT_EQ(setting("usbbkpid"), usbId);
        EXPECT_NE(read_file("/etc/crontab").find(kUsbLine), std::string::npos);
    };
    const KillStep mtuMoved = Renamed("/etc/korvinfo.conf", 3);  // "MTUValue" capped, copied, removed
    return {
        // Before the flash: no "MyBackupSet" of no share; the port range; the code pages.
        {"UsbBackupShareList", KORL_LOCK_SMB, {}, 17, "gfUsbBackup",
         [usbKept] {
             EXPECT_EQ(text_of("/etc/korvlocalbkp.conf"), "<absent>");
             usbKept();
         }},
        {"UsbBackupSettings", KORL_LOCK_KORVINFO, {Renamed("/etc/korvlocalbkp.conf")}, 17, "gfUsbBackup", usbKept},
        {"FtpPassiveRange", KORL_LOCK_KORVINFO, {}, 21, "gfFtpPassiveRange",
         [] { EXPECT_EQ(setting("ftphighport"), "55700"); }},
        {"Codepages", KORL_LOCK_KORVINFO, {Renamed("/var/services/NetBackup/")}, 17, "gfCodepage",
         [] { EXPECT_EQ(setting("codepage"), "932"); }},
        // The configuration stage, each step from just before it (a point where the run holds the
        // same lock would hold the other process, and the run, for good: the steps that follow
        // one of their lock at once are in the steps' own table, StepLocks).
        {"FtpSystemAccounts", KORL_LOCK_GR, {kStageC}, 17, "gfFtpSystemAccounts",
         [] { EXPECT_EQ(read_file("/etc/group").find("ftp:x:21:"), std::string::npos); }},
        {"MtuValueCap", KORL_LOCK_KORVINFO, {kStageC}, 17, "gfMtuValueCap",
         [] { EXPECT_EQ(setting("MTUValue"), "9000"); }},
        {"PasswdHomes", KORL_LOCK_PW, {kStageC, mtuMoved}, 17, "gfPasswdHomes",
         [] { EXPECT_NE(read_file("/etc/passwd").find(kBobBefore), std::string::npos); }},
        {"MailAccounts", KORL_LOCK_GR, {kStageC, Renamed("/etc/korvuser.conf")}, 17, "gfMailAccounts",
         [] { EXPECT_EQ(read_file("/etc/group").find("postfix"), std::string::npos); }},
        {"Bond0Mtu", KORL_LOCK_KORVINFO, {kStageC, Renamed("/etc/korvuser.conf")}, 17, "gfBond0Mtu",
         [] { EXPECT_EQ(setting("bond0_mtu"), "<absent>"); }},
        {"FtpWriteOnly", KORL_LOCK_SMB, {kStageC}, 17, "gfFtpWriteOnly",
         [] { EXPECT_EQ(read_file(kSmbConf), kSmbBefore); }},
        {"FtpDenyToAutoBlock", KORL_LOCK_KORVINFO, {kStageC, Renamed(kSmbConf)}, 17, "gfFtpDenyToAutoBlock",
         [] {
             EXPECT_EQ(setting("ftpipautodeny"), "yes");
             EXPECT_EQ(read_file(KORV_HOSTS_DENY), kDenyBefore);
         }},
        {"RemoveEventTest", KORL_LOCK_KORVINFO, {kStageC, Renamed(KORV_HOSTS_DENY)}, 17, "gfRemoveEventTest",
         [] { EXPECT_EQ(setting("eventtest"), "yes"); }},
    };
}

class LockPoints : public testing::TestWithParam<LockPoint> {};

TEST_P(LockPoints, HeldPastItsTimeOutTheStageFailsThenARunEndsAsOneUpdate)
{
    const LockPoint &point = GetParam();
    const auto [want, startFlash] = one_update_then_put_back(Unit::Sample);
    ASSERT_FALSE(HasFailure());
    {
        korvtest::ShortLockWaits shortWaits;
        std::optional<korvtest::Holder> holder;
        auto take = [&] {
            holder.emplace(point.lock | LOCK_EX);
            ASSERT_TRUE(holder->obtained());
        };
        int status;
        if (point.from.empty()) {
            take();
            status = run_updater().status;
        } else {
            KilledRun held = run_killed({std::string(kWorkDir) + "/updater"}, "/", point.from, false, take);
            ASSERT_TRUE(held.held) << "the run ended before the point\n" << korvtest::syslog_dump();
            status = held.status;
        }
        EXPECT_EQ(status, point.code) << korvtest::syslog_dump();
        for (const char *said : {" (try 1 of 3), trying again", " (try 2 of 3), trying again", " in 3 tries"})
            EXPECT_TRUE(korvtest::syslog_contains(std::string("the step of [") + point.step +
                                                  "] could not have its lock or lookup" + said))
                << korvtest::syslog_dump();
        point.untouched();
        // The flash holds the old firmware again: nothing for the way back but a new run.
        EXPECT_FALSE(file_exists(kBackup));
        EXPECT_TRUE(flash_differs(startFlash, flash(), false).empty());
    }

    auto again = run_updater();
    ASSERT_EQ(again.status, 0) << korvtest::syslog_dump();
    EXPECT_EQ(differences(want.unit, unit_picture()), "");
    EXPECT_EQ(flash_differs(want.flash, flash(), false), "");
    EXPECT_EQ(tmp_names(), want.tmp);
    EXPECT_FALSE(file_exists(UPDT_STAGING_FILE));
}

INSTANTIATE_TEST_SUITE_P(Points, LockPoints, testing::ValuesIn(AllLockPoints()),
                         [](const testing::TestParamInfo<LockPoint> &i) { return i.param.name; });

// The folder, or a file system, whose sync puts a rename of path on the disk: "fsync" of its
// folder, or "syncfs" of the volume for a path on it, or of "/" for any other.
bool SyncCovers(const std::string &sync, const std::string &path)
{
    const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    const std::string volume = "/volume1";
    const bool onVolume = path.rfind(volume + "/", 0) == 0;
    return sync == "sync fsync " + folder || sync == "sync sync" ||
           sync == "sync syncfs " + std::string(onVolume ? volume : "/");
}

// A run that ends well has put on the disk what it changed from its configuration stage on (the
// settings and account files, the hand-over, the mark) before it says so: every rename from stage
// C is followed, before the success line, by a sync that covers it.
TEST(FinishedRun, WhatItChangedIsOnTheDiskBeforeItSaysSo)
{
    lay_out();
    KilledRun run = run_killed({std::string(kWorkDir) + "/updater"}, "/", {Log("a line no run writes")}, true);
    ASSERT_EQ(run.status, 0) << korvtest::syslog_dump();
    const auto &e = run.events;
    auto at = [&](const std::string &text) {
        return std::find_if(e.begin(), e.end(), [&](const std::string &s) {
                   return s.rfind("syslog", 0) == 0 && s.find(text) != std::string::npos;
               }) - e.begin();
    };
    const long stageC = at("Turn on the reinstall library flag"), success = at("Congratulation!!");
    ASSERT_LT(stageC, success);
    int renames = 0;
    for (long i = stageC; i < success; ++i) {
        const std::string &r = e[static_cast<size_t>(i)];
        if (r.rfind("rename ", 0) != 0 || r.rfind("rename /tmp/", 0) == 0)
            continue;
        ++renames;
        const std::string path = r.substr(7);
        bool covered = false;
        for (long j = i + 1; j < success && !covered; ++j)
            covered = SyncCovers(e[static_cast<size_t>(j)], path);
        EXPECT_TRUE(covered) << path << " is not synced before the success line";
    }
    EXPECT_GT(renames, 10);
}

}  // namespace
