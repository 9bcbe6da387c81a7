/* A device program built against an installed library: a tag table, a code-page conversion with
 * nothing set (the converters found where the device keeps them), and a settings file written and
 * read back. Prints "ok". */
#include <stdio.h>
#include <string.h>

#include "korv/file.h"
#include "korv/hash.h"
#include "korv/unicode.h"

int main(void)
{
    PKORLSZHASH tags = PshKORLSzHashAlloc(512);
    if (!tags || KORLSzHashSetValue(&tags, "%WHO%", "device") < 0) {
        fprintf(stderr, "device_program: tag table\n");
        return 1;
    }
    const char *who = SzKORLSzHashGetValue(tags, "%WHO%");
    if (!who || strcmp(who, "device") != 0) {
        fprintf(stderr, "device_program: tag read back as %s\n", who ? who : "(none)");
        return 1;
    }
    KORLSzHashFree(tags);

    /* "мир" in the Russian Windows code page (the device's korv_win_cyrillic_1251). */
    char out[8];
    int n = KORLUnicodeStrUTF8ToCP(14, "\xD0\xBC\xD0\xB8\xD1\x80", out, sizeof out);
    if (n != 3 || memcmp(out, "\xEC\xE8\xF0", 3) != 0) {
        fprintf(stderr, "device_program: code page conversion gave %d\n", n);
        return 1;
    }

    if (KORLFileSetKeyValue("/tmp/device.conf", "greeting", "hello", NULL) < 0) {
        fprintf(stderr, "device_program: settings write\n");
        return 1;
    }
    char value[32];
    if (KORLFileGetKeyValue("/tmp/device.conf", "greeting", value, sizeof value, 0) < 0 ||
        strcmp(value, "hello") != 0) {
        fprintf(stderr, "device_program: settings read back\n");
        return 1;
    }
    puts("ok");
    return 0;
}
