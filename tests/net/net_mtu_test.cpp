// The link of a port, its running MTU, and the MTU setting stored in the device settings.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "short_lock_waits.h"
#include "device_net.h"
#include "korv/file.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "net_test.h"

using namespace korvtest;
using namespace nettest;
namespace ctl = korvsim::ctl;

namespace {

double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time, so a change to the wall clock cannot stretch or shrink a measured wait.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Loopback plus one eth0; a speed of nullopt gives a port whose link the driver does not report,
// as the no-ethtool tests use it.
void one_port(std::optional<int> speed, int duplex = 1, int mtu = 1500)
{
    NetInterface eth0 = ethernet("eth0", "192.168.1.20");
    eth0.speed = speed;
    eth0.duplex = duplex;
    eth0.mtu = mtu;
    set_network({loopback(), eth0});
}

int running_mtu(const std::string &name)
{
    auto nif = ctl::interface(name);
    // -1 when the simulation has no interface of that name.
    return nif ? nif->mtu : -1;
}

const char kSettings[] = "/etc/korvinfo.conf";

struct LinkCase {
    const char *name;
    int speed, duplex;           // what the driver reports
    // The values KORVNetGetEthInfo should give back; -1 is its answer for a value it does not
    // recognise.
    int wantSpeed, wantDuplex;
};

// Only 10, 100 and 1000 come back as speeds, and only 0 or 1 as duplex; 10000, 65535, 255 and 2
// all become -1.
const LinkCase kLinkCases[] = {
    {"Ten", 10, 0, 10, 0},
    {"Hundred", 100, 1, 100, 1},
    {"Gigabit", 1000, 1, 1000, 1},
    {"TenGigabit", 10000, 1, -1, 1},
    {"Unknown", 65535, 255, -1, -1},
    {"DuplexTwo", 100, 2, 100, -1},
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class EthInfo : public testing::TestWithParam<LinkCase> {};

TEST_P(EthInfo, SpeedDuplexAndMtu)
{
    const LinkCase &c = GetParam();
    one_port(c.speed, c.duplex, 9000);
    // Prefilled with 77 so a field that was never written stands out.
    KORVNETETHINFO link{77, 77, 77};
    ASSERT_EQ(0, KORVNetGetEthInfo(&link, "eth0"));
    EXPECT_EQ(c.wantSpeed, link.speed);
    EXPECT_EQ(c.wantDuplex, link.duplex);
    EXPECT_EQ(9000, link.mtu);
}

INSTANTIATE_TEST_SUITE_P(Links, EthInfo, testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EthInfoNoEthtool, SpeedAndDuplexStayAsTheCallerSetThem)
{
    one_port(std::nullopt);
    // With no link report, speed and duplex keep the caller's 77 and 5, but the MTU is still read.
    KORVNETETHINFO link{77, 5, 0};
    ASSERT_EQ(0, KORVNetGetEthInfo(&link, "eth0"));
    EXPECT_EQ(77, link.speed);
    EXPECT_EQ(5, link.duplex);
    EXPECT_EQ(1500, link.mtu);
}

TEST(EthInfoFailures, LinkOrMtuCannotBeRead)
{
    one_port(1000);
    KORVNETETHINFO link{77, 77, 77};
    ctl::fail_request("net:eth0", "SIOCETHTOOL", EIO);
    EXPECT_EQ(-1, KORVNetGetEthInfo(&link, "eth0"));
    EXPECT_EQ(77, link.speed);
    // The link query fails first, so the call returns before it reads the MTU, and both fields
    // keep 77.
    EXPECT_EQ(77, link.mtu);  // given up at once

    EXPECT_EQ(-1, KORVNetGetEthInfo(&link, "eth9"));  // no such interface

    ctl::fail_request("net:eth0", "SIOCGIFMTU", EIO);
    EXPECT_EQ(-1, KORVNetGetEthInfo(&link, "eth0"));
    // This time the link query works and speed is written, then the failed MTU read leaves mtu at
    // -1.
    EXPECT_EQ(1000, link.speed);
    EXPECT_EQ(-1, link.mtu);
}

TEST(InterfaceNames, FifteenCharactersFitSixteenDoNot)
{
    // 15 characters plus the terminator fill the kernel's 16-byte interface name exactly.
    NetInterface vlan = ethernet("eth0.1234567890");
    vlan.mtu = 4000;
    set_network({vlan});
    KORVNETETHINFO link{};
    EXPECT_EQ(0, KORVNetGetEthInfo(&link, "eth0.1234567890"));
    EXPECT_EQ(4000, KORVNetGetMTUSetting("eth0.1234567890"));
    EXPECT_EQ(0, KORVNetSetMTUEth("4002", "eth0.1234567890"));
    EXPECT_EQ(4002, running_mtu("eth0.1234567890"));

    // One more character would be cut by the kernel to the name above: refused, nothing asked.
    ctl::clear_requests();
    const char *longer = "eth0.1234567890X";
    mark_error();
    EXPECT_EQ(-1, KORVNetGetEthInfo(&link, longer));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
    mark_error();
    EXPECT_EQ(-1, KORVNetSetMTUEth("1500", longer));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
    syslog_clear();
    EXPECT_EQ(-1, KORVNetGetMTUSetting(longer));
    EXPECT_TRUE(syslog_contains("interface name is too long")) << syslog_dump();
    // No request of any kind reached the simulated kernel for the over-long name, and the running
    // MTU is untouched.
    EXPECT_TRUE(ctl::requests().empty());
    EXPECT_EQ(4002, running_mtu("eth0.1234567890"));

    mark_error();
    // A null name fails with KORL_ERR_BAD_PARAM; null for the info struct or the value also fails.
    EXPECT_EQ(-1, KORVNetGetMTUSetting(nullptr));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
    EXPECT_EQ(-1, KORVNetGetEthInfo(nullptr, "eth0"));
    EXPECT_EQ(-1, KORVNetSetMTUEth(nullptr, "eth0"));
}

TEST(MtuSetting, RunningInterface)
{
    one_port(1000);
    EXPECT_EQ(1500, KORVNetGetMTUSetting("eth0"));
    // An interface that cannot be asked gives 0 here, not -1.
    EXPECT_EQ(0, KORVNetGetMTUSetting("eth9"));  // cannot be asked
    EXPECT_EQ(0, KORVNetSetMTUEth("9000", "eth0"));
    EXPECT_EQ(9000, KORVNetGetMTUSetting("eth0"));
    mark_error();
    EXPECT_EQ(-1, KORVNetSetMTUEth("jumbo", "eth0"));  // atoi: 0, which the kernel refuses
    EXPECT_EQ(-1, KORVNetSetMTUEth("9001", "eth0"));   // above what the port takes
    // The error code is still the one mark_error left: both refusals come from the kernel and set
    // no KORL error.
    EXPECT_EQ(kUntouched, KORLErrGet());
    EXPECT_EQ(9000, running_mtu("eth0"));
}

struct KeyCase {
    const char *interface;
    const char *key;
};

// The key is the interface name followed by "_mtu", cut to 11 characters: "eth0.100_mtu" (12)
// becomes "eth0.100_mt", and "bond0_mtu" (9) is kept whole.
const KeyCase kKeyCases[] = {
    {"eth0", "eth0_mtu"},
    {"bond0", "bond0_mtu"},
    {"eth0.100", "eth0.100_mt"},  // cut to 11 characters
    {"eth0.1234567890", "eth0.123456"},
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << label(c.interface);
}

class MtuKey : public testing::TestWithParam<KeyCase> {};

TEST_P(MtuKey, StoredInTheDeviceSettings)
{
    const KeyCase &c = GetParam();
    write_file(kSettings, "hostname=\"vaultmere\"\n");
    EXPECT_EQ(0, KORVNetConfSetMTUValue("9000", c.interface));
    // A key that is not yet in the file is added after the lines already there.
    EXPECT_EQ(std::string("hostname=\"vaultmere\"\n") + c.key + "=\"9000\"\n", read_file(kSettings));
    EXPECT_EQ(0, KORVNetConfSetMTUValue("1500", c.interface));
    // A second write replaces the key's line instead of adding another.
    EXPECT_EQ(std::string("hostname=\"vaultmere\"\n") + c.key + "=\"1500\"\n", read_file(kSettings));
}

INSTANTIATE_TEST_SUITE_P(Keys, MtuKey, testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return label(info.param.interface); });

TEST(MtuKeyFailures, ArgumentsAndTheLock)
{
    mark_error();
    EXPECT_EQ(-1, KORVNetConfSetMTUValue(nullptr, "eth0"));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
    EXPECT_EQ(-1, KORVNetConfSetMTUValue("1500", nullptr));

    // A value that would break its line is refused by the writer; the lock is given back.
    write_file(kSettings, "eth0_mtu=\"1500\"\n");
    syslog_clear();
    // The embedded newline would put a second line into the file; the setter fails and logs code
    // D00.
    EXPECT_EQ(-1, KORVNetConfSetMTUValue("1500\nadmin=1", "eth0"));
    EXPECT_TRUE(syslog_contains("Failed to set MTU value(D00)")) << syslog_dump();
    EXPECT_EQ("eth0_mtu=\"1500\"\n", read_file(kSettings));
    // An immediate non-blocking exclusive lock succeeds, so the failed set did give its lock back.
    EXPECT_EQ(0, ErrKORLFileLock(KORL_LOCK_KORVINFO | LOCK_EX | LOCK_NB, 1));
    ErrKORLFileUnlock(KORL_LOCK_KORVINFO);
}

TEST(MtuKeyFailures, AnotherProcessHoldsTheSettingsLock)
{
    korvtest::ShortLockWaits shortWaits;
    write_file(kSettings, "eth0_mtu=\"1500\"\n");
    ASSERT_EQ(0, KORLFileLockCheckDir());
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open("/tmp/lock/lock_korvinfo", O_RDONLY);
        // The child takes a shared hold straight on the lock file; that is enough to keep out the
        // exclusive lock the setter needs.
        char c = flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        sleep(30);
        _exit(0);
    }
    char c = 0;
    // Waiting for the child's byte makes sure the hold exists before the parent tries.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    syslog_clear();
    EXPECT_EQ(-1, KORVNetConfSetMTUValue("9000", "eth0"));
    EXPECT_TRUE(syslog_contains("Failed to lock korvinfo(400)")) << syslog_dump();
    EXPECT_EQ("eth0_mtu=\"1500\"\n", read_file(kSettings));
    // The child would otherwise sleep 30 s; killing and reaping it ends its hold.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST(SetMtu, SlowLinkOnlyStoresTheSetting)
{
    one_port(100);
    write_file(kSettings, "eth0_mtu=\"1500\"\n");
    ctl::clear_requests();
    EXPECT_EQ(0, KORVNetSetMTUValue("9000", "eth0"));
    EXPECT_EQ("eth0_mtu=\"9000\"\n", read_file(kSettings));
    EXPECT_EQ(1500, running_mtu("eth0"));
    // At 100 Mbit/s only the stored setting changes: no SIOCSIFMTU request is made.
    EXPECT_TRUE(ctl::requests("net:eth0", "SIOCSIFMTU").empty());
}

TEST(SetMtu, PortWithoutEthtoolOnlyStoresTheSetting)
{
    one_port(std::nullopt);
    EXPECT_EQ(0, KORVNetSetMTUValue("4000", "eth0"));
    EXPECT_EQ("eth0_mtu=\"4000\"\n", read_file(kSettings));
    EXPECT_EQ(1500, running_mtu("eth0"));
}

TEST(SetMtu, UnreadableLinkStoresTheSettingAndFails)
{
    one_port(1000);
    ctl::fail_request("net:eth0", "SIOCETHTOOL", EIO);
    syslog_clear();
    EXPECT_EQ(-1, KORVNetSetMTUValue("9000", "eth0"));
    EXPECT_EQ("eth0_mtu=\"9000\"\n", read_file(kSettings));
    EXPECT_EQ(1500, running_mtu("eth0"));  // taken as 100 Mbit/s: not changed live
    EXPECT_TRUE(syslog_contains("Can not get EthInfo(")) << syslog_dump();

    mark_error();
    EXPECT_EQ(-1, KORVNetSetMTUValue(nullptr, "eth0"));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
    EXPECT_EQ(-1, KORVNetSetMTUValue("1500", nullptr));
}

TEST(SetMtuGigabit, ChangesTheLinkAtOnceWaitsThenStores)
{
    one_port(1000);
    write_file(kSettings, "eth0_mtu=\"1500\"\n");
    double start = now_seconds();
    EXPECT_EQ(0, KORVNetSetMTUValue("9000", "eth0"));
    // At gigabit the MTU is changed on the running link, then the call waits about 5 s before
    // storing; 4.9 leaves room for timer rounding.
    EXPECT_GE(now_seconds() - start, 4.9);
    EXPECT_EQ(9000, running_mtu("eth0"));
    EXPECT_EQ("eth0_mtu=\"9000\"\n", read_file(kSettings));
}

TEST(SetMtuGigabit, FailedLiveChangeStillStoresTheSetting)
{
    one_port(1000);
    ctl::fail_request("net:eth0", "SIOCSIFMTU", EBUSY);
    syslog_clear();
    // The live change fails with EBUSY, so the call returns -1, but the setting is stored all the
    // same.
    EXPECT_EQ(-1, KORVNetSetMTUValue("9000", "eth0"));
    EXPECT_EQ(1500, running_mtu("eth0"));
    EXPECT_EQ("eth0_mtu=\"9000\"\n", read_file(kSettings));
    EXPECT_TRUE(syslog_contains("Failed to ifconfig MTU Value(0x")) << syslog_dump();
}

}  // namespace
