// The device's own system calls (401 and 405) and its clock, from kernel.conf.
#include <errno.h>
#include <stdint.h>

#include <string>

#include "sim_devices.h"

namespace korvsim {

// Checks run in this order: an injected fault, then a kernel without call 401 (ENOSYS), then a
// null pointer (EFAULT). The stored flag is parsed as 64 bits and keeps only its low 32.
int kernel_flag_get(uint32_t *word)
{
    StateLock lock;
    Conf kernel = kernel_load();
    int err = fault_fail("kernel", "SYS401");
    uint64_t flag = 0;
    // Any value other than "present" reads as a kernel without system call 401.
    if (!err && kernel["syscall401"] != "present")
        err = ENOSYS;
    if (!err && !word)
        err = EFAULT;
    if (!err) {
        parse_u64(kernel["flag_word"], &flag);
        *word = static_cast<uint32_t>(flag);
    }
    log_request("kernel", "SYS401", "", err ? -1 : 0, err);
    return err ? fail(err) : 0;
}

int kernel_driver_buffer(int allocate)
{
    StateLock lock;
    Conf kernel = kernel_load();
    int err = fault_fail("kernel", "SYS405");
    if (!err) {
        auto it = kernel.find("syscall405");
        // A missing key or "0" means success. Any other value is parsed as an errno, and one that
        // does not give a positive number becomes EINVAL.
        if (it != kernel.end() && it->second != "0") {
            int e = errno_parse(it->second);
            err = e > 0 ? e : EINVAL;
        }
    }
    if (!err) {
        // Only a successful call saves the buffer state, which driver_buffer_state reads back.
        kernel["driver_buffer"] = allocate ? "allocated" : "free";
        kernel_save(kernel);
    }
    log_request("kernel", "SYS405", "arg=" + std::to_string(allocate), err ? -1 : 0, err);
    return err ? fail(err) : 0;
}

int kernel_uptime(long *seconds)
{
    StateLock lock;
    Conf kernel = kernel_load();
    int err = fault_fail("kernel", "UPTIME");
    // The default of 100 seconds applies unless kernel.conf holds an "uptime" key.
    long long up = 100;  // a device booted shortly before the test
    auto it = kernel.find("uptime");
    if (it != kernel.end())
        parse_int(it->second, &up);
    if (!err && !seconds)
        err = EFAULT;
    if (!err)
        *seconds = static_cast<long>(up);
    log_request("kernel", "UPTIME", "", err ? -1 : up, err);
    return err ? fail(err) : 0;
}

long kernel_lock_second_ms()
{
    StateLock lock;
    Conf kernel = kernel_load();
    long long ms = 1000;
    auto it = kernel.find("lock_second_ms");
    // A value that does not parse, or lies outside 1 to 1000, falls back to 1000. For example,
    // "5000" gives 1000, while "250" makes each lock second last a quarter of a real second.
    if (it != kernel.end() && (!parse_int(it->second, &ms) || ms < 1 || ms > 1000))
        ms = 1000;
    return static_cast<long>(ms);
}

}  // namespace korvsim
