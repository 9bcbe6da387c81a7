// The rollback of the RedBoot flash: every partition marked for the write gets back its old
// place and size, its contents from "b@ckup" and its old flash-directory entry. The same code
// puts a flash back from a kept "b@ckup" after a run that was killed (korv-rollback).
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "updater.h"
#include "updater_flash.h"
#include "updater_patch.h"
#include "updater_redboot.h"

namespace {

// The old directory entry and the device of entry i of gPatchInfo; false after a message.
bool OldEntryOf(const char *func, int i, const KORVMTDFISENTRY *entries, int count, const KORVMTDFISENTRY **old,
                const char **device)
{
    const UPDTPATCHINFO &e = gPatchInfo[i];
    int idx = GetIdxByName(e.name, entries, count);
    if (idx < 0) {
        syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", func, __LINE__, i, e.name);
        return false;
    }
    *old = &entries[idx];
    *device = SzUPDTGetDeviceByName(e.name);
    if (!*device) {
        syslog(LOG_ERR, "%s(%d): fail to get device path", func, __LINE__);
        return false;
    }
    return true;
}

// Entry i's contents and directory entry back, its window already in its old place.
bool RestoreOne(const char *func, const KORVMTDFISENTRY &old, const char *device)
{
    if (KORVMTDUnlockPartition(device) != 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", func, device);
        return false;
    }
    syslog(LOG_ERR, "%s:%d(%s) KORVMTDErasePartition(%s)...", UPDT_SOURCE, __LINE__, func, device);
    if (KORVMTDErasePartition(device) != 0) {
        syslog(LOG_ERR, "%s: KORVMTDErasePartition() fail", func);
        return false;
    }
    std::string name = UPDTEntryName(old);
    std::string cmd = UPDTDdCommand(UPDTBackupFile(name), device, 131072);
    syslog(LOG_ERR, "%s(%d): command=[%s]", func, __LINE__, cmd.c_str());
    if (UPDTExecute(cmd.c_str()) != 0)
        return false;
    KORVMTDFISMOD mod {};
    memcpy(mod.name, name.data(), name.size() < sizeof mod.name ? name.size() : sizeof mod.name - 1);
    mod.flash_base = old.flash_base;
    mod.size = old.size;
    mod.data_length = old.data_length;
    if (KORVMTDModifyFISEntry(gszDevMtdPartition, &mod) != 0) {
        syslog(LOG_ERR, "%s: KORVMTDModifyFISEntry() fail", func);
        return false;
    }
    return true;
}

}  // namespace

int UPDTRestorePartitions(const KORVMTDFISENTRY *entries, int count, const std::vector<bool> &restore, const char *func)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", func, __LINE__);
        return -1;
    }
    UPDTIgnoreSignals();
    // The directory comes first, since every other entry is rewritten into it.
    std::vector<int> order;
    for (int i = 0; i < gnPartition; ++i)
        if (strcasecmp(gPatchInfo[i].name, "FIS Directory") == 0)
            order.insert(order.begin(), i);
        else
            order.push_back(i);
    // Every old window before any erase: a window the write enlarged or moved covers blocks of
    // its neighbours' old places, which an erase through it would wipe. A partition that cannot
    // be put back does not stop the others.
    int result = 0;
    std::vector<const KORVMTDFISENTRY *> old(static_cast<size_t>(gnPartition), nullptr);
    std::vector<const char *> device(static_cast<size_t>(gnPartition), nullptr);
    for (int i : order) {
        size_t at = static_cast<size_t>(i);
        if (at >= restore.size() || !restore[at])
            continue;
        if (!OldEntryOf(func, i, entries, count, &old[at], &device[at])) {
            result = -1;
            old[at] = nullptr;
            continue;
        }
        if (KORVMTDModifyPartitionSize(device[at], old[at]->flash_base, old[at]->size) != 0) {
            syslog(LOG_ERR, "%s: KORVMTDModifyPartitionSize() fail", func);
            result = -1;
            old[at] = nullptr;
        }
    }
    for (int i : order) {
        size_t at = static_cast<size_t>(i);
        if (old[at] && !RestoreOne(func, *old[at], device[at]))
            result = -1;
    }
    return result;
}

int UPDTRollBack(const KORVMTDFISENTRY *entries, int count)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    std::vector<bool> marked(static_cast<size_t>(gnPartition), false);
    for (int i = 0; i < gnPartition; ++i) {
        marked[static_cast<size_t>(i)] = gPatchInfo[i].fneedupdate == 1;
        if (!marked[static_cast<size_t>(i)])
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, gPatchInfo[i].name);
    }
    return UPDTRestorePartitions(entries, count, marked, __func__);
}

int UPDTReadBackRestored(const KORVMTDFISENTRY *entries, int count, const std::vector<bool> &restore,
                         const char *func)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", func, __LINE__);
        return -1;
    }
    // The directory too: every entry written back went into it.
    int result = 0;
    for (int i = 0; i < gnPartition; ++i) {
        size_t at = static_cast<size_t>(i);
        bool directory = strcasecmp(gPatchInfo[i].name, "FIS Directory") == 0;
        if (!directory && (at >= restore.size() || !restore[at]))
            continue;
        const KORVMTDFISENTRY *old = nullptr;
        const char *device = nullptr;
        if (!OldEntryOf(func, i, entries, count, &old, &device))
            return -1;
        std::string copy = UPDTBackupFile(UPDTEntryName(*old));
        UPDTREADBACK want {copy.c_str(), old->size};
        want.deviceSize = old->size;
        if (UPDTReadBack(func, device, want, UPDT_READ_BACK_CHUNK) != 0) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as its copy [%s]", func, __LINE__, device, copy.c_str());
            result = -1;
        }
    }
    return result;
}
