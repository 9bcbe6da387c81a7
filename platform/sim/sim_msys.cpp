// The MSys flash's own requests on "/dev/mtd0": the partition table, the format and the new
// partitioning.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "korv/platform.h"
#include "sim_devices.h"

namespace korvsim {

// Only window 0 of an MSys chip is served; anything else gets ENOTTY. The result is an errno value
// rather than -1.
int msys_request(Flash &flash, int index, unsigned long request, void *arg, std::string *args)
{
    if (flash.kind != ChipKind::MSys || index != 0)
        return ENOTTY;
    if (request == KORV_MSYS_GET_TABLE) {
        // Each partition takes 8 bytes: its size, then its bytes in use. Partition 2, for example,
        // fills bytes 16 to 23, and partitions without a window stay zero.
        uint8_t table[64] = {};
        for (int i = 0; i < kMSysPartitions; ++i) {
            auto it = flash.windows.find(i);
            if (it == flash.windows.end())
                continue;
            put_u32(table, 8 * i, static_cast<uint32_t>(it->second.size));
            put_u32(table, 8 * i + 4, static_cast<uint32_t>(it->second.data_length));
        }
        memcpy(arg, table, sizeof table);
        return 0;
    }
    if (request == KORV_MSYS_FORMAT) {
        // The unit count travels in the pointer value itself. Only exactly kMSysUnits is accepted,
        // and it arms one partitioning.
        uintptr_t units = reinterpret_cast<uintptr_t>(arg);
        *args = "units=" + std::to_string(units);
        if (units != kMSysUnits)
            return EINVAL;
        flash.msys_prepared = true;
        return 0;
    }
    // KORV_MSYS_PARTITION
    uint32_t counts[kMSysPartitions];
    uint64_t total = 0;
    for (int i = 0; i < kMSysPartitions; ++i) {
        // The counts are recorded in args before the checks, so a refused request still shows what
        // was asked.
        counts[i] = get_u32(arg, 4 * static_cast<size_t>(i));
        total += counts[i];
        *args += (i ? "," : "units=") + std::to_string(counts[i]);
    }
    // A partitioning needs a format first.
    if (!flash.msys_prepared)
        return EPERM;
    // The request is refused if the total exceeds the chip's units or bytes, or if any partition
    // would get zero units.
    if (total > kMSysUnits || total * kMSysUnit > flash.chip_size ||
        std::find(counts, counts + kMSysPartitions, 0u) != counts + kMSysPartitions)
        return EINVAL;
    // Every old mirror is rewritten below: marked first, so that a kill leaves none that reads as
    // a program's write.
    std::vector<int> all;
    for (const auto &[index, w] : flash.windows)
        all.push_back(index);
    mirrors_mark_busy(flash, all);
    uint64_t base = flash.chip_base;
    // Windows are laid end to end from the chip base. Counts of 10 and 20, for example, put window
    // 1 at base plus 10 units.
    for (int i = 0; i < kMSysPartitions; ++i) {
        Window w;
        w.busy = true;
        w.base = base;
        w.size = static_cast<uint64_t>(counts[i]) * kMSysUnit;
        flash.windows[i] = w;
        base += w.size;
    }
    // The format is used up, so another partitioning needs another format.
    flash.msys_prepared = false;
    // The laid-out range is filled with 0xFF, and then each new window's mirror is exported once.
    chip_change(flash, 0, total * kMSysUnit, Program::Fill, nullptr, 0xFF, kNoMirrors);
    for (int i = 0; i < kMSysPartitions; ++i)
        mirror_export(flash, i);
    return 0;
}

}  // namespace korvsim
