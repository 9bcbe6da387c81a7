// korv-migrations BUILD: the migrations an update from the installed build BUILD makes on this
// unit, as the updater decides them: each row of its migration table that the build sets, with
// the builds it covers and when its step runs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sandbox_guard.h"
#include "updater.h"
#include "updater_migration.h"

namespace {

// Lists the by-build migrations the updater's decision sets for a given installed build. main
// checks the build argument and the sandbox, then tries each UPDT_BY_BUILD row of gUPDTMigrations
// on its own. It clears the row's shared flag, runs UPDTDecideMigration, and tests the row's bits.
// The flag is restored afterwards, so the table's state is left as it was. Builds and When turn a
// set row into its printed columns.
std::string Builds(const UPDTMIGRATION &row)
{
    // No lower bound: a row with maxBuild 4000 prints "up to 4000".
    if (row.minBuild == UPDT_ANY_BUILD_FROM)
        return "up to " + std::to_string(row.maxBuild);
    return std::to_string(row.minBuild) + " to " + std::to_string(row.maxBuild);
}

const char *When(UPDTSTEPTIME when)
{
    switch (when) {
    case UPDT_STEP_GUARD:
        return "a guard before the flash";
    case UPDT_STEP_PRE_FLASH:
        return "before the flash";
    case UPDT_STEP_PHOTO:
        return "the photo folders";
    case UPDT_STEP_PHOTO_DB:
        return "the photo databases";
    case UPDT_STEP_CONFIG:
        return "the configuration stage";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs("usage: korv-migrations BUILD\n"
              "\n"
              "Lists the migrations an update from the installed build BUILD makes on this unit, as\n"
              "the updater's own migration table decides them: per row its flag, the builds it\n"
              "covers and when its step runs. Runs inside a device tree (scripts/sandbox).\n"
              "\n"
              "Exit status: 0 when the list (or \"no migration\") is printed; 2 for a wrong usage\n"
              "or outside a device tree.\n",
              stdout);
        return 0;
    }
    char *end = nullptr;
    long build = argc == 2 ? strtol(argv[1], &end, 10) : 0;
    // Rejects a missing or empty argument and trailing characters: "123x" leaves end at 'x',
    // giving exit 2.
    if (argc != 2 || !end || *end || end == argv[1]) {
        fprintf(stderr, "usage: %s BUILD\n", argv[0]);
        return 2;
    }
    if (!korv_inside_sandbox()) {
        fprintf(stderr, "%s: refusing to run outside the device sandbox\n", argv[0]);
        return 2;
    }
    // Each row alone on a cleared flag: a flag of several bits shows each of its rows.
    UPDTFLAGINPUT in{static_cast<int>(build), nullptr, nullptr, 0};
    int count = 0;
    for (int i = 0; i < gnUPDTMigrations; ++i) {
        const UPDTMIGRATION &row = gUPDTMigrations[i];
        // Rows decided by anything other than the build are never tried.
        if (row.source != UPDT_BY_BUILD)
            continue;
        // The flag is shared by every row naming it, so it is saved and cleared before the
        // decision and put back after it.
        int &flag = UPDTFlagOf(row);
        int kept = flag;
        flag = 0;
        UPDTDecideMigration(row, in);
        bool set = (flag & row.value) != 0;
        flag = kept;
        if (!set)
            continue;
        ++count;
        std::string name = row.name;
        // When another row uses the same flag, the row's bit value is appended to tell them apart,
        // e.g. a value of 2 gives " 0x2".
        for (int j = 0; j < gnUPDTMigrations; ++j)
            if (j != i && gUPDTMigrations[j].flag == row.flag) {
                char bits[16];
                snprintf(bits, sizeof bits, " 0x%X", static_cast<unsigned>(row.value));
                name += bits;
                break;
            }
        // A row with no step prints a note, except a guard row.
        printf("%-26s builds %-12s %s%s\n", name.c_str(), Builds(row).c_str(), When(row.when),
               row.step || row.when == UPDT_STEP_GUARD ? "" : " (its step is not built yet)");
    }
    if (count == 0)
        printf("no migration: build %ld is newer than every migration's builds\n", build);
    return 0;
}
