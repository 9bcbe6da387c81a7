// korv-devtree: builds a device tree inside the sandbox.
#include <stdio.h>
#include <string.h>

#include <exception>

#include "device_net.h"
#include "device_tree.h"
#include "sandbox_guard.h"

namespace {

// The kind list is shared by usage and help, so both print the same kinds after their usage line.
const char kKinds[] = "  sample          the README's unit: identity, 8-partition RedBoot flash, package, eth0,\n"
                      "                  account and settings files as build 351 left them\n"
                      "  redboot         an 8-partition RedBoot flash (directory on /dev/mtd7)\n"
                      "  redboot-junior  a 6-partition RedBoot flash (directory on /dev/mtd5)\n"
                      "  msys            an MSys flash of eight partitions\n";

// Writes to standard error and names the program as it was invoked; help instead writes to
// standard output with a fixed name.
void usage(const char *prog)
{
    fprintf(stderr, "usage: %s sample | redboot | redboot-junior | msys\n", prog);
    fputs(kKinds, stderr);
}

void help()
{
    fputs("usage: korv-devtree sample | redboot | redboot-junior | msys\n", stdout);
    fputs(kKinds, stdout);
    fputs("\n"
          "Lays out, in the device tree it runs in (scripts/sandbox TREE -- build/bin/korv-devtree\n"
          "KIND), the files and the simulated flash of one kind of unit, as the tests lay theirs out.\n"
          "\n"
          "Exit status: 0 when the tree is laid out; 1 when a file or the flash could not be made;\n"
          "2 for a wrong usage or outside a device tree.\n",
          stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    // Help is checked before the argument count, so "--help" exits 0 rather than falling into the
    // usage error.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        help();
        return 0;
    }
    if (argc != 2) {
        usage(argv[0]);
        return 2;
    }
    // The sandbox check comes after the argument check, so a wrong command line is reported as
    // usage first; both cases exit with 2.
    if (!korv_inside_sandbox()) {
        fprintf(stderr, "%s: refusing to run outside the device sandbox\n", argv[0]);
        return 2;
    }
    // The build calls report failure by throwing; any std::exception becomes its message and exit
    // status 1.
    try {
        if (strcmp(argv[1], "sample") == 0) {
            korvtest::build_sample_tree();
            korvtest::build_sample_network();
        } else if (strcmp(argv[1], "redboot") == 0) {
            korvtest::build_redboot_flash();
        } else if (strcmp(argv[1], "redboot-junior") == 0) {
            // The junior kind builds its flash with the junior option set, then sets the junior
            // hardware flag.
            korvtest::RedBootOptions options;
            options.junior = true;
            korvtest::build_redboot_flash(options);
            korvtest::set_junior_hw(true);
        } else if (strcmp(argv[1], "msys") == 0) {
            korvtest::build_msys_flash();
        } else {
            // An unknown kind is refused before anything is built, with exit status 2.
            usage(argv[0]);
            return 2;
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
