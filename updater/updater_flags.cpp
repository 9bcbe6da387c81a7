// Which migrations the run makes: the table's rows applied to the installed build, and their
// steps run at their time.
#include <syslog.h>

#include "korv/error.h"
#include "updater.h"
#include "updater_migration.h"

namespace {

// The row's step, run again while it could not have its lock or lookup.
int RunStep(const UPDTMIGRATION &row)
{
    int r = row.step();
    // At most UPDT_STEP_TRIES calls in all: with 3 tries, the step runs once and is retried twice
    // while busy; any other result ends the loop at once.
    for (int tries = 1; r == UPDT_STEP_BUSY && tries < UPDT_STEP_TRIES; ++tries) {
        syslog(LOG_ERR, "%s(%d): the step of [%s] could not have its lock or lookup (try %d of %d), trying again",
               __func__, __LINE__, row.name, tries, UPDT_STEP_TRIES);
        r = row.step();
    }
    if (r == UPDT_STEP_BUSY)
        syslog(LOG_ERR,
               "%s(%d): the step of [%s] could not have its lock or lookup in %d tries: it is not done, run the "
               "update again",
               __func__, __LINE__, row.name, UPDT_STEP_TRIES);
    return r;
}

}  // namespace

int UPDTBusyOr(int fallback)
{
    // The library's last error decides: a lock error turns the caller's failure into
    // UPDT_STEP_BUSY, anything else keeps fallback.
    return KORLErrGet() == KORL_ERR_LOCK ? UPDT_STEP_BUSY : fallback;
}

const UPDTMIGRATION *UPDTMigrationOf(UPDTFLAG flag)
{
    for (int i = 0; i < gnUPDTMigrations; ++i)
        if (gUPDTMigrations[i].flag == flag)
            return &gUPDTMigrations[i];
    return nullptr;
}

void UPDTDecideMigration(const UPDTMIGRATION &row, const UPDTFLAGINPUT &in)
{
    // The builds first: the further condition may ask the system, and only within them.
    if (in.build < row.minBuild || in.build > row.maxBuild)
        return;
    if (row.condition && !row.condition(&in))
        return;
    // A row with a value adds its bits to the flag; a row with value 0 clears the whole flag, so a
    // later matching row can set it again.
    if (row.value)
        UPDTFlagOf(row) |= row.value;
    else
        UPDTFlagOf(row) = 0;
}

void UPDTDecideFlag(UPDTFLAG flag, const UPDTFLAGINPUT &in)
{
    for (int i = 0; i < gnUPDTMigrations; ++i)
        if (gUPDTMigrations[i].flag == flag)
            UPDTDecideMigration(gUPDTMigrations[i], in);
}

void UPDTDecideMigrations(UPDTFLAGSOURCE source, const UPDTFLAGINPUT &in, UPDTFLAG except)
{
    for (int i = 0; i < gnUPDTMigrations; ++i) {
        const UPDTMIGRATION &row = gUPDTMigrations[i];
        if (row.source == source && row.flag != except)
            UPDTDecideMigration(row, in);
    }
}

void UPDTSetUpgradeFlags(int b)
{
    UPDTDecideMigrations(UPDT_BY_BUILD, UPDTFLAGINPUT{b, nullptr, nullptr, gfJunior});
}

int UPDTRunMigrationSteps(UPDTSTEPTIME when)
{
    int result = 0;
    for (int i = 0; i < gnUPDTMigrations; ++i) {
        const UPDTMIGRATION &row = gUPDTMigrations[i];
        // A row runs only at its time, with a step, and when its flag holds its value's bits; a
        // row of value 0 needs any bit set.
        if (row.when != when || !row.step || !(UPDTFlagOf(row) & (row.value ? row.value : ~0)))
            continue;
        int r = RunStep(row);
        if (r >= 0)
            continue;
        const bool busy = r == UPDT_STEP_BUSY;
        // A busy step is judged by the row's busy policy and code, any other failure by its
        // failure policy: UPDT_FAIL_RUN ends the whole run with that code, UPDT_FAIL_STAGE lets
        // later rows run but marks the result -1, anything else is passed over.
        const UPDTSTEPFAILURE failure = busy ? row.busy : row.failure;
        if (failure == UPDT_FAIL_RUN)
            return busy ? row.busyCode : row.code;
        if (failure == UPDT_FAIL_STAGE)
            result = -1;
    }
    return result;
}
