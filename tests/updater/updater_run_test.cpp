// The updater run as a whole in device trees: a table of situations, each stated as what differs
// from a passing tree, with its exit code, final progress, message file, update log, syslog and
// the driver-buffer requests. A passing run updates the flash (its package brings no images:
// every partition is skipped); the flash itself is tested in updater_flash_test.cpp.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "updater_run.h"

namespace ctl = korvsim::ctl;
using korvtest::UpdateTree;
using updatertest::progress;

namespace {

// The first line of every expected update log; refused() and updated() both begin with it, and
// cases that end before anything else is logged expect it alone.
const char kStart[] = "Start of the update...";
const char kUpgrade[] = "Upgrade from version 2.0.3.351 to version 2.1.0.400";
// The last line of a passing update log, and also a syslog message that most passing cases check
// for.
const char kCompleted[] = "Congratulation!! The update has been completed!!";
// R:0 over P:100: the two blanks beyond the shorter text stay from before.
const char kDone[] = "R:0:        ";
// The whole expected content of the message file when the room check refuses the run, each time
// with code 16, or with code 2 once the caller's directory is lost; it ends in a newline.
const char kSpaceMsg[] = "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files "
                         "and restore to factory default.\"\n";
// The message file expected with code 24, when an installed build up to 350 has run too long since
// boot or its uptime cannot be read.
const char kRebootMsg[] = "extramsg=\"To perform upgrade task, you have to REBOOT your Vaultmere first.\"\n";
// The message file expected with code 23, when the kernel refuses the driver buffer.
const char kBufferMsg[] = "extramsg=\"Please reboot the system and upgrade immediately.\"\n";
// The driver buffer asked for and given back; only given back (a run that ended before the
// guards); neither (an installed build of 350 and below).
const std::vector<std::string> kBuffer = {"SYS405 arg=1 -> 0", "SYS405 arg=0 -> 0"};
// Expected by the runs that end before the buffer is asked for, as in every refusal of the
// analysis on build 351.
const std::vector<std::string> kFreeOnly = {"SYS405 arg=0 -> 0"};
const std::vector<std::string> kNoBuffer = {};

// The failure line as both the update log and the syslog carry it; for example failed(7) gives
// "Failed to accomplish the update! (errno = 7)". The passing case lists failed(0) as absent, and
// BadOption lists failed(255).
std::string failed(int code)
{
    return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

// The update log of a run refused with code.
std::vector<std::string> refused(int code)
{
    // Just the two lines, with no "Upgrade from version" line, because the run ended before that
    // line is written; refused(16) is kStart followed by the code-16 failure line.
    return {kStart, failed(code)};
}

// The update log of a run that passed the analysis and updated the flash.
std::vector<std::string> updated(const std::string &from = "2.0.3.351")
{
    return {kStart, "Upgrade from version " + from + " to version 2.1.0.400", kCompleted};
}

// Prefixes a text with the analysis function's name and the "<L>" placeholder, which the syslog
// check matches against any line number.
std::string analysis(const std::string &text)
{
    return "ErrUPDTIAnalyze_WholeSystem(<L>): " + text;
}

// Built by aggregate initialisation in Cases(), so the braced values there follow this field order
// exactly; trailing fields with a default may be left off, which is why most cases stop after
// syslog or sys405.
struct RunCase {
    std::string name;
    std::function<void(UpdateTree &)> tree;   // what differs from the passing tree
    std::function<void(updatertest::RunSpec &)> setup;  // after the tree is built
    // The updater's exit status; refusals also show it as the negative number in the progress and
    // as the errno in the failure line.
    int status;
    // The whole progress text the run leaves, either kDone or the stage letter with the negated
    // code, as progress('A', -7).
    std::string progress;
    std::string message;                      // "/tmp/update.message", whole
    std::vector<std::string> log;
    std::vector<std::string> syslog;          // messages that must be there ("<L>": a line number)
    std::vector<std::string> sys405 = kBuffer;
    std::vector<std::string> absent = {};     // messages that must not be there
    std::vector<std::pair<std::string, std::string>> files = {};  // files of the tree, whole
    std::string out = "";                     // what the program printed
};

// Lets gtest print a case by its name instead of dumping the struct's bytes when a parameterised
// test fails.
void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

// The package's VERSION without one of its keys.
auto without_package_key(std::string key)
{
    // The returned setup runs after the tree is built, so it edits the written VERSION file; key
    // is captured by value because the lambda outlives the call. ASSERT_NE ends the lambda early
    // if the key is not there.
    return [key](updatertest::RunSpec &) {
        std::string text = korvtest::read_file("/volume1/upd@te/VERSION");
        size_t at = text.find(key + "=");
        ASSERT_NE(at, std::string::npos);
        // Erases from the key through its newline, so for "extractsize=20\n" the whole line goes
        // and the keys after it move up unchanged.
        text.erase(at, text.find('\n', at) + 1 - at);
        korvtest::write_file("/volume1/upd@te/VERSION", text);
    };
}

// Adapts a change of the installed identity into the tree hook that RunCase.tree expects.
auto installed(std::function<void(korvtest::Identity &)> change)
{
    return [change](UpdateTree &t) { change(t.identity); };
}

// The old layout's folders of configurations and logs, which the configuration stage saves to
// the volume; empty files take no room of a disk measured to the byte.
void writeable_layout(bool empty = false)
{
    // With empty set, both files are written empty, so that on the 2 MiB disk of
    // OldLayoutWithTwoMiBOnWriteable the copies take no room.
    korvtest::write_file("/writeable/configs/korvinfo.conf", empty ? "" : "hostname=\"unit\"\n");
    korvtest::write_file("/writeable/logs/messages", empty ? "" : "boot\n");
}

// Puts dir's files on a small disk of their own that is then filled up, so that nothing more
// can be written there.
void fill_disk_under(const std::string &dir)
{
    // The configuration files already in dir are read before the small disk is mounted over it and
    // written back after, so the updater still finds them there; files that do not exist are not
    // created.
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *name : {"korvinfo.conf", "passwd", "group", "shadow", "nsswitch.conf", "crontab"})
        if (korvtest::file_exists(dir + "/" + name))
            files.emplace_back(dir + "/" + name, korvtest::read_file(dir + "/" + name));
    // 64 KiB is small enough for the filler below to use it up in a few blocks.
    ASSERT_TRUE(korvtest::mount_small_disk(dir, 64 * 1024));
    for (const auto &[path, text] : files)
        korvtest::write_file(path, text);
    FILE *filler = fopen((dir + "/.filler").c_str(), "w");
    ASSERT_TRUE(filler);
    std::string block(4096, 'f');
    // Writes 4096-byte blocks until a write comes up short or a flush fails; the fflush pushes
    // each block out, so the loop stops when the disk is actually full and not just when the stdio
    // buffer is.
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
}

// A setup hook that changes nothing, for cases whose whole difference lies in the tree.
auto nothing()
{
    return [](updatertest::RunSpec &) {};
}

// A unit of installed build 350 and below: no driver buffer, a fresh boot required.
auto old_build(long uptime)
{
    // Uptime is the kernel's uptime the updater reads; the cases show that 300 still passes and
    // 301 needs a reboot.
    return [uptime](UpdateTree &t) {
        t.identity.buildnumber = "350";
        t.kernel.uptime = uptime;
    };
}

// One more than the 31 characters the -v option accepts; kVolume31 below sits just at the limit.
const std::string kLongVolume = "/" + std::string(31, 'v');  // 32 characters
const std::string kVolume31 = "/" + std::string(30, 'v');

std::vector<RunCase> Cases()
{
    std::vector<RunCase> c;
    // The package brings no images, so each partition is only skipped, as "skip updating [zImage]"
    // shows; the syslog checks pin the partition listing of /dev/mtd7 with its 8 partitions, and
    // failed(0) must not appear.
    c.push_back({"PassingTreeUpdates", [](UpdateTree &) {}, nothing(), 0, kDone, "", updated(),
                 {"main(<L>): Start of the updater...", "This is not junior, gszDevMtdPartition=[/dev/mtd7]",
                  "number of partitions = [8]", "[zImage]  0xFF800000  0x00200000  0x001C8A40\n",
                  "[FIS Directory]  0xFFFF0000  0x00010000  0x00000800\n", "UPDTDoPatch: skip updating [zImage]",
                  "main(<L>): Turn on the reinstall library flag...!!", kCompleted}, kBuffer, {failed(0)}});

    // Options.
    const std::string usage = "updater: the firmware updater of the Vaultmere unit\n"
                              "updater [-h][-g][-v vol]\n -g: for group update\n"
                              " -v: specify an avaible volume for upgrade task.\n";
    // -h prints the usage and ends with 0 before -x is looked at: no invalid-option message, no
    // flash listing, no buffer request, and the progress stays at A:0.
    c.push_back({"Help", [](UpdateTree &) {}, [](auto &s) { s.args = {"-h", "-x"}; }, 0, progress('A', 0), "",
                 {kStart}, {"main(<L>): Start of the updater..."}, {},
                 {"This is not junior, gszDevMtdPartition=[/dev/mtd7]", "updater: invalid option [?]\n"}, {}, usage});
    // A bad option ends with 255 without a failure line in either the log or the syslog, and
    // before the buffer is asked for.
    c.push_back({"BadOption", [](UpdateTree &) {}, [](auto &s) { s.args = {"-x"}; }, 255, progress('A', 0), "",
                 {kStart}, {"updater: invalid option [?]\n"}, {}, {failed(255)}});
    // -v with no value is reported the same way as an unknown option, as "[?]".
    c.push_back({"VolumeWithoutValue", [](UpdateTree &) {}, [](auto &s) { s.args = {"-v"}; }, 255, progress('A', 0),
                 "", {kStart}, {"updater: invalid option [?]\n"}, {}});
    // A volume of 32 characters is refused as option [v] with a message naming the 1 to 31
    // character limit.
    c.push_back({"VolumeOf32CharactersIsRefused", [](UpdateTree &) {},
                 [](auto &s) { s.args = {"-v", kLongVolume}; }, 255, progress('A', 0), "", {kStart},
                 {"updater: invalid option [v]\n",
                  "updater: the volume [" + kLongVolume + "] must have 1 to 31 characters\n"},
                 {}});
    // An empty volume breaks the same limit from below and is also refused as option [v].
    c.push_back({"EmptyVolumeIsRefused", [](UpdateTree &) {}, [](auto &s) { s.args = {"-v", ""}; }, 255,
                 progress('A', 0), "", {kStart}, {"updater: invalid option [v]\n"}, {}});
    // Started by its bare name from elsewhere, the updater finds itself under the 31-character
    // volume given by -v.
    c.push_back({"VolumeOf31CharactersWithBareName",
                 [](UpdateTree &t) { t.package.dir = kVolume31 + "/upd@te"; },
                 [](auto &s) {
                     s.program = kVolume31 + "/upd@te/updater";
                     s.argv0 = "updater";
                     s.args = {"-v", kVolume31};
                 },
                 0, kDone, "", updated(), {kCompleted}});
    // Without -v a bare name started from /tmp still finds the package in /volume1's update
    // folder.
    c.push_back({"BareNameWorksInTheVolumesUpdate", [](UpdateTree &) {},
                 [](auto &s) {
                     s.argv0 = "updater";
                     s.cwd = "/tmp";
                 },
                 0, kDone, "", updated(), {kCompleted}});
    // Only the last -v counts: the package lives under /volume2, and /volume3 from the first -v is
    // not used.
    c.push_back({"SecondVolumeReplacesTheFirst", [](UpdateTree &t) { t.package.dir = "/volume2/upd@te"; },
                 [](auto &s) {
                     s.program = "/volume2/upd@te/updater";
                     s.argv0 = "updater";
                     s.args = {"-v", "/volume3", "-v", "/volume2"};
                 },
                 0, kDone, "", updated(), {kCompleted}});
    // A relative program path resolves against the working directory, here /volume1.
    c.push_back({"RelativeStart", [](UpdateTree &) {},
                 [](auto &s) {
                     s.cwd = "/volume1";
                     s.argv0 = "upd@te/updater";
                 },
                 0, kDone, "", updated(), {kCompleted}});
    c.push_back({"DotSlashStart", [](UpdateTree &) {},
                 [](auto &s) {
                     s.cwd = "/volume1/upd@te";
                     s.argv0 = "./updater";
                 },
                 0, kDone, "", updated(), {kCompleted}});
    // A blank and, in the next case, quotes and "$(x)" in the package path must not change what
    // the updater runs.
    c.push_back({"PathWithABlank", [](UpdateTree &t) { t.package.dir = "/volume1/upd ate"; },
                 [](auto &s) { s.program = "/volume1/upd ate/updater"; }, 0, kDone, "", updated(),
                 {kCompleted}});
    c.push_back({"PathWithAQuote", [](UpdateTree &t) { t.package.dir = "/volume1/it's \"new\" $(x)"; },
                 [](auto &s) { s.program = "/volume1/it's \"new\" $(x)/updater"; }, 0, kDone, "",
                 updated(), {kCompleted}});
    // The package folder may be the root itself.
    c.push_back({"ProgramAtTheRootWorksThere", [](UpdateTree &t) { t.package.dir = "/"; },
                 [](auto &s) { s.program = "/updater"; }, 0, kDone, "", updated(), {kCompleted}});
    // argv0 names a directory that does not exist, so changing into it fails with errno 2 and the
    // run ends with code 3, giving back only the buffer.
    c.push_back({"WorkingDirectoryMissing", [](UpdateTree &) {}, [](auto &s) { s.argv0 = "/no/such/dir/updater"; },
                 3, progress('A', -3), "", refused(3), {"main(<L>): fail to chdir, errno = 2", failed(3)}, kFreeOnly});
    // "/" plus 247 characters plus "/updater" makes 1 + 247 + 8 = 256 characters, one over the 255
    // allowed.
    c.push_back({"ProgramPathTooLong", [](UpdateTree &) {},
                 [](auto &s) { s.argv0 = "/" + std::string(247, 'p') + "/updater"; }, 3, progress('A', -3), "",
                 refused(3), {"main(<L>): the program path is too long (256 characters, at most 255)"}, kFreeOnly});

    // The package file and the two identities.
    c.push_back({"PackageVersionMissing", [](UpdateTree &) {},
                 [](auto &) { unlink("/volume1/upd@te/VERSION"); }, 7, progress('A', -7), "", refused(7),
                 {analysis("the file [/volume1/upd@te/VERSION]"), "main(<L>): fail to analyze, error = 7"}, kFreeOnly});
    // An empty VERSION fails like a missing one, with code 7.
    c.push_back({"PackageVersionEmpty", [](UpdateTree &) {},
                 [](auto &) { korvtest::write_file("/volume1/upd@te/VERSION", ""); }, 7, progress('A', -7), "",
                 refused(7), {analysis("the file [/volume1/upd@te/VERSION]")}, kFreeOnly});
    // A directory in VERSION's place also counts as an unreadable file.
    c.push_back({"PackageVersionIsADirectory", [](UpdateTree &) {},
                 [](auto &) {
                     unlink("/volume1/upd@te/VERSION");
                     korvtest::make_dirs("/volume1/upd@te/VERSION");
                 },
                 7, progress('A', -7), "", refused(7), {analysis("the file [/volume1/upd@te/VERSION]")}, kFreeOnly});
    // Mode 044 takes read from the owner while group and others keep it; the case expects code 7
    // all the same.
    c.push_back({"PackageVersionNotReadableByOwner", [](UpdateTree &) {},
                 [](auto &) { chmod("/volume1/upd@te/VERSION", 044); }, 7, progress('A', -7), "", refused(7),
                 {analysis("the file [/volume1/upd@te/VERSION]")}, kFreeOnly});
    // Rewriting the installed korvinfo.conf with only supportraid drops the unique key, which ends
    // with code 8.
    c.push_back({"InstalledUniqueMissing", [](UpdateTree &) {},
                 [](auto &) { korvtest::write_file("/etc.defaults/korvinfo.conf", "supportraid=\"no\"\n"); }, 8,
                 progress('A', -8), "", refused(8), {"main(<L>): fail to analyze, error = 8"}, kFreeOnly});
    // Each installed VERSION key in turn is removed, giving names like
    // "InstalledmajorversionMissing"; every one expects code 6 and its own analysis message.
    for (auto [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"majorversion", "fail to read major version"},
             {"minorversion", "fail to read minor version"},
             {"buildphase", "fail to read buildphase"},
             {"buildnumber", "fail to read buildnumber"}}) {
        // key is captured by value for each case; unlike without_package_key there is no check
        // that the key was found.
        c.push_back({"Installed" + key + "Missing", [](UpdateTree &) {},
                     [key](auto &) {
                         std::string text = korvtest::read_file("/etc.defaults/VERSION");
                         size_t at = text.find(key + "=");
                         text.erase(at, text.find('\n', at) + 1 - at);
                         korvtest::write_file("/etc.defaults/VERSION", text);
                     },
                     6, progress('A', -6), "", refused(6), {analysis(text)}, kFreeOnly});
    }
    // A nine-digit build number is reported as unreadable, not as too large.
    c.push_back({"InstalledBuildOfNineDigits", installed([](auto &id) { id.buildnumber = "123456789"; }), nothing(),
                 6, progress('A', -6), "", refused(6), {analysis("fail to read buildnumber")}, kFreeOnly});
    // "b351" is reported as a zero build number, not as an unreadable one.
    c.push_back({"InstalledBuildNotANumber", installed([](auto &id) { id.buildnumber = "b351"; }), nothing(), 6,
                 progress('A', -6), "", refused(6), {analysis("buildnumber or major version == 0")}, kFreeOnly});
    c.push_back({"InstalledMajorZero", installed([](auto &id) { id.majorversion = "0"; }), nothing(), 6,
                 progress('A', -6), "", refused(6), {analysis("buildnumber or major version == 0")}, kFreeOnly});
    // A package without its unique key is code 9, apart from the code 7 of its other keys.
    c.push_back({"PackageUniqueMissing", [](UpdateTree &) {}, without_package_key("unique"), 9, progress('A', -9),
                 "", refused(9), {"main(<L>): fail to analyze, error = 9"}, kFreeOnly});
    for (auto [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"majorversion", "fail to read new major version"},
             {"minorversion", "fail to read new minor version"},
             {"buildphase", "fail to read new build phase"},
             {"buildnumber", "fail to read new build number"},
             {"extractsize", "fail to get patch size"}}) {
        // Each missing package key expects code 7 with its own message; extractsize has the
        // message about the patch size.
        c.push_back({"Package" + key + "Missing", [](UpdateTree &) {}, without_package_key(key), 7,
                     progress('A', -7), "", refused(7), {analysis(text)}, kFreeOnly});
    }
    c.push_back({"PackageBuildOfNineDigits", [](UpdateTree &t) { t.package.buildnumber = "123456789"; }, nothing(),
                 7, progress('A', -7), "", refused(7), {analysis("fail to read new build number")}, kFreeOnly});
    // A major version of "x2" is reported as zero.
    c.push_back({"PackageMajorZero", [](UpdateTree &t) { t.package.majorversion = "x2"; }, nothing(), 7,
                 progress('A', -7), "", refused(7), {analysis("buildnumber or major version == 0")}, kFreeOnly});
    // Installed major 1 and, in the next case, package major 1 both end with code 13.
    c.push_back({"InstalledMajorOne", installed([](auto &id) { id.majorversion = "1"; }), nothing(), 13,
                 progress('A', -13), "", refused(13), {"updater.cpp:<L> orgMajorVersion=1"}, kFreeOnly});
    // The message always names the installed major version, here 2, even when it is the package's
    // that is 1.
    c.push_back({"PackageMajorOneShowsTheInstalledMajor", [](UpdateTree &t) { t.package.majorversion = "1"; },
                 nothing(), 13, progress('A', -13), "", refused(13), {"updater.cpp:<L> orgMajorVersion=2"}, kFreeOnly});
    // An equal build and an older build both end with code 10, the message naming both numbers.
    c.push_back({"SameBuild", [](UpdateTree &t) { t.package.buildnumber = "351"; }, nothing(), 10,
                 progress('A', -10), "", refused(10), {analysis("orgBuildNumber = 351, newBuildNumber=351")}, kFreeOnly});
    c.push_back({"OlderBuild", [](UpdateTree &t) { t.package.buildnumber = "300"; }, nothing(), 10,
                 progress('A', -10), "", refused(10), {analysis("orgBuildNumber = 351, newBuildNumber=300")}, kFreeOnly});
    // A different unique string is a different model, code 12.
    c.push_back({"OtherModel", [](UpdateTree &t) { t.package.unique = "pellorin_ixp420_1hd"; }, nothing(), 12,
                 progress('A', -12), "", refused(12),
                 {analysis("szOrgCompany = [korvadyn_powerpc_410v+_1hd], szNewCompany=[pellorin_ixp420_1hd]")}, kFreeOnly});
    // The comparison of models ignores case: the capitals pass and the flash is updated.
    c.push_back({"ModelInCapitalsIsTheSameModel",
                 [](UpdateTree &t) { t.package.unique = "KORVADYN_POWERPC_410V+_1HD"; }, nothing(), 0,
                 kDone, "", updated(), {kCompleted}});

    // The old "/writeable" layout of installed builds up to 261 (no driver buffer there).
    auto oldLayout = [](UpdateTree &t) {
        // Both sides share the older model, the installed build is 261 and defaultfs is taken out
        // of the installed settings, so the updater must look for it elsewhere.
        t.identity.unique = t.package.unique = "pellorin_ixp420_1hd";
        t.identity.buildnumber = "261";
        t.identity.settings.erase("defaultfs");
    };
    // The factory defaults supply ext3, which lands in /etc/korvinfo.conf with the codepage lines
    // after it, and the saved configuration and log go to /volume1/s@vedconfig; build 261 means no
    // buffer requests.
    c.push_back({"OldLayoutTakesDefaultfsFromTheFactory",
                 [=](UpdateTree &t) {
                     oldLayout(t);
                     t.identity.defaults["defaultfs"] = "ext3";
                 },
                 [](auto &) { writeable_layout(); }, 0, kDone, "",
                 updated("2.0.3.261"),
                 {"updater.cpp:<L>(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in [/etc/korvinfo.conf]",
                  kCompleted},
                 kNoBuffer, {"updater.cpp:<L>(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in "
                             "[/etc.defaults/korvinfo.conf]"},
                 {{"/etc/korvinfo.conf", "eth0_mtu=\"1500\"\ndefaultfs=\"ext3\"\n"
                                         "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n"},
                  {"/volume1/s@vedconfig/korvinfo.conf", "hostname=\"unit\"\n"},
                  {"/volume1/s@vedconfig/messages", "boot\n"}}});
    // With defaultfs found neither in /etc nor in the factory defaults, reiserfs is written in.
    c.push_back({"OldLayoutWithoutAnyDefaultfsUsesReiserfs", oldLayout,
                 [](auto &) { writeable_layout(); }, 0, kDone, "",
                 updated("2.0.3.261"),
                 {"updater.cpp:<L>(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in "
                  "[/etc.defaults/korvinfo.conf]"},
                 kNoBuffer, {}, {{"/etc/korvinfo.conf", "eth0_mtu=\"1500\"\ndefaultfs=\"reiserfs\"\n"
                                         "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n"}}});
    // /etc sits on a full 64 KiB disk, so writing defaultfs fails with code 22 and the file stays
    // as it was.
    c.push_back({"OldLayoutDefaultfsCannotBeSet", oldLayout,
                 [](auto &) {
                     korvtest::make_dirs("/writeable");
                     fill_disk_under("/etc");
                 },
                 22, progress('A', -22), "", refused(22),
                 {"updater.cpp:<L>(ErrUPDTIAnalyze_WholeSystem): can not set [defaultfs=reiserfs] to "
                  "/etc/korvinfo.conf"},
                 kFreeOnly, {}, {{"/etc/korvinfo.conf", "eth0_mtu=\"1500\"\n"}}});
    // 1536 KiB on /writeable is too little room, code 16; the defaultfs line added before the
    // check is not taken back.
    c.push_back({"OldLayoutWithTooLittleRoomOnWriteable", oldLayout,
                 [](auto &) { ASSERT_TRUE(korvtest::mount_small_disk("/writeable", 1536 * 1024)); }, 16,
                 progress('A', -16), "", refused(16), {"main(<L>): fail to analyze, error = 16"}, kFreeOnly,
                 {"updater.cpp:<L> System Partition is not sufficient. (<L> < <L>)"},
                 // what was added stays
                 {{"/etc/korvinfo.conf", "eth0_mtu=\"1500\"\ndefaultfs=\"reiserfs\"\n"}}});
    // 2 MiB with empty configuration files is room enough and the run passes.
    c.push_back({"OldLayoutWithTwoMiBOnWriteable", oldLayout,
                 [](auto &) {
                     ASSERT_TRUE(korvtest::mount_small_disk("/writeable", 2048 * 1024));
                     writeable_layout(true);
                 },
                 0,
                 kDone, "",
                 updated("2.0.3.261"), {kCompleted},
                 kNoBuffer});
    // Without /writeable no defaultfs is looked for or added, but the codepage lines are still
    // written.
    c.push_back({"OldLayoutNeedsWriteable", oldLayout, nothing(), 0, kDone, "",
                 updated("2.0.3.261"), {kCompleted},
                 kNoBuffer,
                 {"updater.cpp:<L>(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in [/etc/korvinfo.conf]"},
                 {{"/etc/korvinfo.conf", "eth0_mtu=\"1500\"\n"
                                         "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n"}}});

    // Room on the system partition: 10240 KiB above "extractsize".
    c.push_back({"ResizableDiskFitsExactly", [](UpdateTree &t) { t.package.extractsize = "351191"; }, nothing(), 0,
                 kDone, "", updated(), {kCompleted}});
    // 351192 + 10240 = 361432 KiB needed against 361431 free, one KiB short; its neighbour with
    // 351191 needs exactly the 361431 there.
    c.push_back({"ResizableDiskOneKiBShort", [](UpdateTree &t) { t.package.extractsize = "351192"; }, nothing(), 16,
                 progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> System Partition is not sufficient. (361431 < 361432)"}, kFreeOnly});
    // A third partition starting at 1333331 makes the system partition not resizable, so only half
    // its sectors count as room.
    auto fixedDisk = [](UpdateTree &t) { t.disks[0].partitions[2].start = 1333331; };
    // 254801 + 10240 = 265041 KiB, just the half-sector room of the fixed disk.
    c.push_back({"FixedDiskFitsHalfItsSectors",
                 [=](UpdateTree &t) {
                     fixedDisk(t);
                     t.package.extractsize = "254801";
                 },
                 nothing(), 0, kDone, "", updated(),
                 {"updater.cpp:<L> System Partition is not resizeable. (1333331)", kCompleted}});
    // 254802 + 10240 = 265042 KiB, one more than the 265041 there.
    c.push_back({"FixedDiskOneKiBShort",
                 [=](UpdateTree &t) {
                     fixedDisk(t);
                     t.package.extractsize = "254802";
                 },
                 nothing(), 16, progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> System Partition is not sufficient. (265041 < 265042)"}, kFreeOnly});
    // A first partition of 600000 sectors gives 300000 KiB, and 289761 + 10240 = 300001 is one KiB
    // too many.
    c.push_back({"OtherPartitionSizeIsNotResizable",
                 [](UpdateTree &t) {
                     t.disks[0].partitions[0].sectors = 600000;
                     t.package.extractsize = "289761";
                 },
                 nothing(), 16, progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> System Partition is not sufficient. (300000 < 300001)"}, kFreeOnly});
    // Removing the first partition makes reading /dev/hda1 fail, which is refused as lack of room.
    c.push_back({"NoSystemPartition", [](UpdateTree &t) { t.disks[0].partitions.erase(t.disks[0].partitions.begin()); },
                 nothing(), 16, progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> RCPartitionConfigs(/dev/hda1) failed"}, kFreeOnly});
    // Without a third partition the disk counts as not resizable: 265041 KiB free against 255000 +
    // 10240 = 265240.
    c.push_back({"NoThirdPartitionMeansNotResizable",
                 [](UpdateTree &t) {
                     t.disks[0].partitions.pop_back();
                     t.package.extractsize = "255000";
                 },
                 nothing(), 16, progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> RCPartitionConfigs(/dev/hda3) failed",
                  "updater.cpp:<L> System Partition is not sufficient. (265041 < 265240)"}, kFreeOnly});
    // A negative extract size needs less than the room there and passes.
    c.push_back({"NegativeExtractSizeFits", [](UpdateTree &t) { t.package.extractsize = "-99999999"; }, nothing(),
                 0, kDone, "", updated(), {kCompleted}});
    // The largest signed 64-bit size shows up as the needed room itself, so adding 10240 does not
    // wrap it round to a small or negative number that would fit.
    c.push_back({"HugeExtractSizeDoesNotWrapAround",
                 [](UpdateTree &t) { t.package.extractsize = "9223372036854775807"; }, nothing(), 16,
                 progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> System Partition is not sufficient. (361431 < 9223372036854775807)"}, kFreeOnly});
    // A 4 TiB array, shifted as 4 << 40 bytes, is far more than needed.
    c.push_back({"RaidArrayOf4TiBFits",
                 [](UpdateTree &t) {
                     korvtest::RaidArray md;
                     md.size_bytes = 4ull << 40;
                     t.raid = md;
                 },
                 nothing(), 0, kDone, "", updated(), {kCompleted}});
    // One byte under 30720 KiB is counted as 30719 KiB, one short of the 30720 needed.
    c.push_back({"RaidArrayTooSmall",
                 [](UpdateTree &t) {
                     korvtest::RaidArray md;
                     md.size_bytes = 30720ull * 1024 - 1;
                     t.raid = md;
                 },
                 nothing(), 16, progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> System Partition is not sufficient. (30719 < 30720)"}, kFreeOnly});
    // With supportraid set and the md size set to 0, reading the RAID info fails and the run ends
    // with code 16.
    c.push_back({"RaidArrayNotRunning",
                 [](UpdateTree &t) { t.identity.defaults["supportraid"] = "YES"; },
                 [](auto &) { ctl::set_md_size(0, 0); }, 16,
                 progress('A', -16), kSpaceMsg, refused(16),
                 {"updater.cpp:<L> Failed to get RAID info, err=0, errno=0x600"}, kFreeOnly});

    // A fresh boot on installed builds up to 350, unless junior or in the installer.
    c.push_back({"UptimeOf300Passes", old_build(300), nothing(), 0, kDone, "",
                 updated("2.0.3.350"), {kCompleted},
                 kNoBuffer});
    // The analysis passes, so the log has the upgrade line before the code-24 failure, and the
    // message asks for a reboot.
    c.push_back({"UptimeOf301NeedsAReboot", old_build(301), nothing(), 24, progress('A', -24), kRebootMsg,
                 {kStart, "Upgrade from version 2.0.3.350 to version 2.1.0.400", failed(24)}, {failed(24)},
                 kNoBuffer});
    // An uptime that cannot be read counts as too long, whatever the kernel's value of 10.
    c.push_back({"UptimeUnknownNeedsAReboot", old_build(10),
                 [](auto &) { ctl::fail_request("kernel", "UPTIME", EIO); }, 24, progress('A', -24), kRebootMsg,
                 {kStart, "Upgrade from version 2.0.3.350 to version 2.1.0.400", failed(24)}, {}, kNoBuffer});
    // Junior hardware skips the uptime check and lists /dev/mtd5 with 6 partitions.
    c.push_back({"JuniorSkipsTheUptime",
                 [](UpdateTree &t) {
                     old_build(301)(t);
                     t.junior_hw = true;
                 },
                 nothing(), 0, kDone, "",
                 updated("2.0.3.350"),
                 {"This is junior, gszDevMtdPartition=[/dev/mtd5]", "number of partitions = [6]", kCompleted},
                 kNoBuffer});
    // In the installer the uptime of 301 is not checked either.
    c.push_back({"InstallerSkipsTheUptime",
                 [](UpdateTree &t) {
                     old_build(301)(t);
                     t.installer = true;
                 },
                 nothing(), 0, kDone, "",
                 updated("2.0.3.350"), {kCompleted},
                 kNoBuffer});
    // From build 351 the uptime is not checked at all and the buffer is asked for instead.
    c.push_back({"Build351AsksForTheBufferWhateverTheUptime",
                 [](UpdateTree &t) { t.kernel.uptime = 100000; }, nothing(), 0, kDone, "", updated(),
                 {kCompleted}});

    // The flash driver's transfer buffer.
    c.push_back({"KernelWithoutTheBufferCallGoesOn", [](UpdateTree &t) { t.kernel.syscall405 = ENOSYS; }, nothing(),
                 0, kDone, "", updated(),
                 {"main(<L>): fail to malloc mtd driver buffer, error = 38",
                  "main(<L>): fail to free mtd driver buffer, error = 38", kCompleted},
                 {"SYS405 arg=1 -> -1 ENOSYS", "SYS405 arg=0 -> -1 ENOSYS"}});
    // The buffer request fails with ENOMEM, code 23, yet the buffer is still given back, and that
    // call succeeds.
    c.push_back({"BufferRefusedNeedsAReboot", [](UpdateTree &) {},
                 [](auto &) { ctl::fail_request("kernel", "SYS405", ENOMEM); }, 23, progress('A', -23), kBufferMsg,
                 {kStart, kUpgrade, failed(23)}, {"main(<L>): fail to malloc mtd driver buffer, error = 12"},
                 {"SYS405 arg=1 -> -1 ENOMEM", "SYS405 arg=0 -> 0"}});

    // A group update: no analysis, whatever the package holds.
    c.push_back({"GroupUpdateSkipsTheAnalysis", [](UpdateTree &t) { t.package.buildnumber = "300"; },
                 [](auto &s) { s.args = {"-g"}; }, 0, kDone, "", {kStart, kCompleted},
                 {kCompleted}, kBuffer, {"main(<L>): fail to analyze, error = 10"}});
    // Under -g the old build of 350 asks for the buffer too, and its uptime of 301 does not stop
    // the run.
    c.push_back({"GroupUpdateOnAnOldBuildAsksForTheBuffer", old_build(301), [](auto &s) { s.args = {"-g"}; }, 0,
                 kDone, "", {kStart, kCompleted}, {kCompleted}});

    // The flash directory (the MSys partition table: updater_msys_run_test.cpp).
    c.push_back({"FlashDirectoryUnreadable", [](UpdateTree &) {},
                 [](auto &) { ctl::fail_request("/dev/mtd7", "OPEN", EIO); }, 18, progress('P', -18), "",
                 {kStart, kUpgrade, failed(18)}, {"main(<L>): fail to get partition info"}});
    // dd fails only for /dev/mtd3, so the backup of AllLib.tgz fails with code 15; the progress
    // keeps blanks from its longer earlier text, and the absent rm commands show the backup folder
    // is left where it is.
    c.push_back({"BackupFailsAndStays", [](UpdateTree &) {},
                 [](auto &) {
                     // The arguments are padded with blanks so that " if=/dev/mtd3 " matches a
                     // whole argument, not a prefix of a longer device name.
                     korvtest::install_program("/bin/dd", "#!/bin/sh\ncase \" $* \" in *\" if=/dev/mtd3 \"*) exit 1 ;; esac\n"
                                                          "exec /.korvsim/tools/dd \"$@\"\n");
                 },
                 15, "P:-15:      ", "", {kStart, kUpgrade, failed(15)},
                 {"UPDTExecute(<L>): failed to execute cmd=[/bin/dd if=\"/dev/mtd3\" of=\"/volume1/upd@te/b@ckup/"
                  "mtd_AllLib.tgz\" bs=16384], ret = 1",
                  "main(<L>): fail to backup old patch info "},
                 kBuffer,
                 {"szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup]",
                  "szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup.removed]"}});  // it stays
    // Writing an empty directory to /dev/mtd7 leaves 0 partitions, which the patch info refuses
    // with code 19.
    c.push_back({"EmptyFlashDirectory", [](UpdateTree &) {},
                 [](auto &) { ASSERT_TRUE(ctl::write_fis(7, {})); }, 19, progress('P', -19), "",
                 {kStart, kUpgrade, failed(19)},
                 {"number of partitions = [0]", "UPDTInitPatchInfo(<L>): parameter error ",
                  "main(<L>): fail to initialize patch info "}});
    // Each case's name becomes part of its test name, so the names must stay unique and hold only
    // letters, digits and underscores.
    return c;
}

class UpdaterRun : public testing::TestWithParam<RunCase> {};

// The tree hook runs before the tree is built and the setup hook after, because setups edit or
// remove files the build writes.
TEST_P(UpdaterRun, EndsAsTheSituationSays)
{
    const RunCase &c = GetParam();
    UpdateTree tree;
    c.tree(tree);
    korvtest::build_update_tree(tree);
    updatertest::RunSpec spec;
    c.setup(spec);
    auto r = updatertest::run_updater(spec);

    // The program's output is printed with the syslog so that a wrong status shows why the run
    // ended.
    EXPECT_EQ(r.status, c.status) << r.out << korvtest::syslog_dump();
    EXPECT_EQ(r.progress, c.progress);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.log, c.log);
    EXPECT_TRUE(r.stamps_ok);
    EXPECT_EQ(r.sys405, c.sys405);
    // Each listed message must appear somewhere in the syslog; their order is not checked.
    for (const auto &text : c.syslog)
        EXPECT_TRUE(korvtest::syslog_has_pattern(text)) << "no message \"" << text << "\" in:\n"
                                                         << korvtest::syslog_dump();
    for (const auto &text : c.absent)
        EXPECT_FALSE(korvtest::syslog_has_pattern(text)) << text;
    for (const auto &[path, text] : c.files)
        EXPECT_EQ(korvtest::read_file(path), text) << path;
    // Most cases leave out expects "" here, so nothing may be printed.
    EXPECT_EQ(r.out, c.out);
}

// The caller's directory, as an unprivileged caller leaves it: the updater cannot open it, or it
// loses the right to re-enter it while the run goes on.
class CallerDirectory : public testing::Test {
protected:
    // The uid and gid given to the caller and its directory, so that the run happens without root
    // rights.
    static constexpr int kNobody = 65534;
    // /tmp is made sticky and writable to all, and the progress and update log are pre-created
    // writable to all, so that the run under kNobody can still write them.
    void SetUp() override
    {
        korvtest::build_update_tree();
        ASSERT_EQ(chmod("/tmp", 01777), 0);
        korvtest::write_file("/tmp/update.progress", "", 0666);
        korvtest::write_file("/var/log/korvupdate.log", "", 0666);
        korvtest::make_dirs("/home/caller");
        ASSERT_EQ(chown("/home/caller", kNobody, kNobody), 0);
        spec_.cwd = "/home/caller";
        spec_.uid = kNobody;
    }
    updatertest::RunSpec spec_;
};

TEST_F(CallerDirectory, UnopenableIsCode1)
{
    // Mode 0 denies the caller its own directory, so opening it fails with errno 13 and the run
    // ends with code 1.
    ASSERT_EQ(chmod("/home/caller", 0), 0);
    auto r = updatertest::run_updater(spec_);
    EXPECT_EQ(r.status, 1) << korvtest::syslog_dump();
    EXPECT_EQ(r.progress, progress('A', -1));
    EXPECT_EQ(r.log, refused(1));
    EXPECT_TRUE(korvtest::syslog_has_pattern("main(<L>): fail to open current directory. errno=13"));
    EXPECT_TRUE(r.sys405.empty());  // nothing to give back this early
}

// The expected failure of the space check is code 16, but losing the caller's directory during the
// run replaces it with code 2; the code-16 failure line must not be logged.
TEST_F(CallerDirectory, LostOnTheWayReplacesTheRunsCode)
{
    // The partition listing of the analysis' space check takes the caller's right to enter its
    // directory.
    ASSERT_EQ(rename("/sbin/sfdisk", "/sbin/sfdisk.real"), 0);
    // The wrapper sets the directory to mode 600, removing the search right, then hands over to
    // the real sfdisk so the listing itself still works.
    korvtest::write_file("/sbin/sfdisk", "#!/bin/sh\nchmod 600 /home/caller\nexec /sbin/sfdisk.real \"$@\"\n", 0755);
    korvtest::Package package;
    package.extractsize = "999999999";
    // The huge extract size makes the space check fail for certain once sfdisk has run.
    korvtest::build_package(package);
    auto r = updatertest::run_updater(spec_);
    EXPECT_EQ(r.status, 2) << korvtest::syslog_dump();
    EXPECT_EQ(r.progress, progress('A', -2));
    EXPECT_EQ(r.message, kSpaceMsg);
    EXPECT_EQ(r.log, refused(2));
    EXPECT_TRUE(korvtest::syslog_has_pattern("main(<L>): fail to analyze, error = 16"));
    EXPECT_FALSE(korvtest::syslog_has_pattern(failed(16)));
}

// The parameter's name becomes the test's name in place of a running index.
INSTANTIATE_TEST_SUITE_P(Situations, UpdaterRun, testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
