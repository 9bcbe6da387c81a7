// The one check of where partitions lie: inside the flash, on its erase-block bounds, not empty,
// none over another. The flash road checks the directory it reads before anything is copied, the
// plan checks the places it moves partitions to, and korv-rollback the old layout of a backup
// before anything is written back: a partition over another's blocks would be erased and written
// through its neighbour.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "updater_layout_check.h"
#include "updater_patch.h"

namespace {

std::string Hex(uint64_t v)
{
    char text[24];
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

std::string Where(const UPDTFLASHPLACE &p)
{
    return "partition [" + p.name + "] at " + Hex(p.start) + " of " + Hex(p.size) + " bytes ";
}

bool NameIs(const KORVMTDFISENTRY &entry, const char *name)
{
    size_t len = strnlen(entry.name, sizeof entry.name);
    return strlen(name) == len && strncasecmp(entry.name, name, len) == 0;
}

}  // namespace

std::string UPDTLayoutFault(const std::vector<UPDTFLASHPLACE> &places, const UPDTFLASHCHIP &chip)
{
    for (size_t d = 0; d < places.size(); ++d) {
        const UPDTFLASHPLACE &p = places[d];
        if (!p.judged)
            continue;
        const uint64_t end = p.start + p.size;
        if (p.size == 0)
            return Where(p) + "has no erase block";
        if (p.start < chip.base || end > chip.end)
            return Where(p) + "leaves the flash";
        if (chip.block && (p.start % chip.block != 0 || p.size % chip.block != 0))
            return Where(p) + "is not on the bounds of its " + Hex(chip.block) + "-byte erase blocks";
        for (size_t o = 0; o < places.size(); ++o) {
            const UPDTFLASHPLACE &other = places[o];
            if (o == d || other.size == 0 || end <= other.start || other.start + other.size <= p.start)
                continue;
            return Where(p) + "overlaps [" + other.name + "]";
        }
    }
    return "";
}

std::vector<UPDTFLASHPLACE> UPDTPlacesOf(const KORVMTDFISENTRY *entries, int count)
{
    std::vector<UPDTFLASHPLACE> places;
    for (int i = 0; entries && i < count; ++i)
        places.push_back({UPDTEntryName(entries[i]), entries[i].flash_base, entries[i].size, true});
    return places;
}

UPDTFLASHCHIP UPDTRedBootChip(const KORVMTDFISENTRY *entries, int count, uint32_t block)
{
    UPDTFLASHCHIP chip;
    chip.block = block;
    const KORVMTDFISENTRY *dir = nullptr, *kernel = nullptr;
    for (int i = 0; entries && i < count; ++i) {
        if (NameIs(entries[i], "FIS Directory"))
            dir = &entries[i];
        else if (NameIs(entries[i], "zImage"))
            kernel = &entries[i];
    }
    // The last of each name, as the plan takes them; the plan refuses a directory without them.
    if (dir && kernel && dir->flash_base > kernel->flash_base && dir->size != 0) {
        chip.base = kernel->flash_base;
        // No RedBoot address reaches past 32 bits.
        chip.end = std::min(uint64_t(dir->flash_base) + dir->size, uint64_t(1) << 32);
    }
    return chip;
}
