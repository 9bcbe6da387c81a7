// The one check of where partitions lie on the flash: the directory the updater reads, the plan
// it makes of it, and the old directory or table a kept backup records.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korv/mtd.h"

// The flash that partitions must lie in, from base up to (not including) end; erase blocks of
// `block` bytes, on whose bounds every partition begins and ends (0: not looked at).
struct UPDTFLASHCHIP {
    uint64_t base = 0;
    uint64_t end = uint64_t(1) << 32;
    uint32_t block = 0;
};

// One partition's place.
struct UPDTFLASHPLACE {
    std::string name;
    uint64_t start = 0, size = 0;
    bool judged = true;  // looked at itself; every place counts as a neighbour
};

// "" when every judged place has a size above 0, lies inside the chip on its erase-block bounds
// and overlaps no other place (of a size above 0); else what is wrong with the first that does
// not: "partition [NAME] at 0x... of 0x... bytes " and "has no erase block", "leaves the flash",
// "is not on the bounds of its 0x...-byte erase blocks" or "overlaps [OTHER]".
std::string UPDTLayoutFault(const std::vector<UPDTFLASHPLACE> &places, const UPDTFLASHCHIP &chip);

// The places of the entries of a flash directory (or of the MSys table as a directory).
std::vector<UPDTFLASHPLACE> UPDTPlacesOf(const KORVMTDFISENTRY *entries, int count);

// The flash a RedBoot directory spans as the plan measures it, from the kernel partition's start
// to the directory's end, in erase blocks of `block` bytes; without both entries (or with the
// directory below the kernel), the 32-bit address space, where every RedBoot flash lies.
UPDTFLASHCHIP UPDTRedBootChip(const KORVMTDFISENTRY *entries, int count, uint32_t block);
