// The section readers and the many-key writer over any file. The first input byte picks the
// key-line format; the rest is the file.
//
// What must hold: every section header is read by its own name; after a key of the file is
// deleted no reader finds it, and after it is set every reader, first match or last, reads the
// new value (a key may stand on more than one line).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_files.h"
#include "korv/file.h"
#include "korv/hash.h"
#include "korv/list.h"

namespace {

using korvfuzz::require;

const char *const kPath = "/tmp/fuzz.conf";

// The keys the whole-file reader finds, at most a few.
std::vector<std::string> keys_of_file()
{
    std::vector<std::string> out;
    PKORLSZHASH hash = PshKORLSzHashAlloc(0);
    PKORLSZLIST keys = PslKORLSzListAlloc(0);
    if (hash && keys && KORLFileGetKeys(kPath, nullptr, &hash, "=") > 0 && KORLSzHashEnumKey(hash, &keys) >= 0) {
        for (int i = 0; i < keys->nItem && out.size() < 4; i++) {
            if (const char *k = SzKORLSzListGet(keys, i))
                out.push_back(k);
        }
    }
    KORLSzListFree(keys);
    KORLSzHashFree(hash);
    return out;
}

bool whole_file_reader_has(const std::string &key)
{
    PKORLSZHASH hash = PshKORLSzHashAlloc(0);
    bool has = hash && KORLFileGetKeys(kPath, nullptr, &hash, "=") >= 0 && SzKORLSzHashGetValue(hash, key.c_str());
    KORLSzHashFree(hash);
    return has;
}

// What the key reader gives: the value, or "(absent)".
std::string value_of(const std::string &key, int flags)
{
    char buf[256];
    int n = KORLFileGetKeyValue(kPath, key.c_str(), buf, sizeof buf, flags);
    return n > 0 ? std::string(buf) : std::string("(absent)");
}

// Calls writer with a hash of one key (and the other hash empty): its result.
int set_keys(const std::string &key, const char *value, bool remove, const char *format)
{
    PKORLSZHASH set = PshKORLSzHashAlloc(0);
    PKORLSZHASH del = PshKORLSzHashAlloc(0);
    int r = -1;
    if (set && del && KORLSzHashSetValue(remove ? &del : &set, key.c_str(), value) >= 0)
        r = KORLFileSetKeys(kPath, set, remove ? del : nullptr, format);
    KORLSzHashFree(set);
    KORLSzHashFree(del);
    return r;
}

void sections(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const int len = static_cast<int>(strnlen(line.c_str(), line.size()));
        if (KORLFileIsSection(line.c_str(), len) == 1) {
            const size_t open = line.find('['), close = line.rfind(']');
            if (open != std::string::npos && close != std::string::npos && close > open) {
                const std::string name = line.substr(open + 1, close - open - 1);
                KORLFileMatchSection(line.c_str(), len, name.c_str());
                PKORLSZHASH hash = PshKORLSzHashAlloc(0);
                if (hash)
                    require(KORLFileGetSection(kPath, name.c_str(), &hash) >= 0, "a section read by its own name");
                KORLSzHashFree(hash);
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *format = (data[0] & 1) ? "%s=\"%s\"\n" : "%s=%s\n";
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!korvfuzz::write_file(kPath, text))
        return 0;
    sections(text);

    for (const std::string &key : keys_of_file()) {
        if (!korvfuzz::write_file(kPath, text))
            return 0;
        if (set_keys(key, "", true, format) >= 0) {
            require(value_of(key, 0) == "(absent)", "a deleted key is absent to the first-match reader");
            require(value_of(key, OP_FIND_LAST) == "(absent)", "a deleted key is absent to the last-match reader");
            require(!whole_file_reader_has(key), "a deleted key is absent to the whole-file reader");
        }
        if (!korvfuzz::write_file(kPath, text))
            return 0;
        if (set_keys(key, "v9", false, format) >= 0) {
            require(value_of(key, 0) == "v9", "a set key reads its new value first");
            require(value_of(key, OP_FIND_LAST) == "v9", "a set key reads its new value last");
        }
    }
    return 0;
}
