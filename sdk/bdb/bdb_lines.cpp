// Text lines stored under text keys, as the account and share stores keep them.
#include <string.h>

#include "korv_bdb.h"
#include "korv_internal.h"

namespace korv::bdb {

// Gives the record's text without its trailing NUL. A record that is empty or does not end in NUL
// is malformed. r > 0, a missing key, is passed through.
int LookupRecord(KORVBDB *store, const std::string &key, const char **text, size_t *len)
{
    const void *data;
    int n;
    int r = Lookup(store, key.c_str(), static_cast<int>(key.size()) + 1, &data, &n);
    if (r != 0)
        return r;
    const char *s = static_cast<const char *>(data);
    if (n <= 0 || s[n - 1] != '\0') {
        KORV_ERR(KORL_ERR_MALFORMED);
        return -1;
    }
    *text = s;
    *len = static_cast<size_t>(n) - 1;
    return 0;
}

int LookupLine(KORVBDB *store, const std::string &key, const char **text, size_t *len)
{
    size_t n;
    int r = LookupRecord(store, key, text, &n);
    if (r != 0)
        return r;
    // Lines are stored with their NUL and hold no other.
    if (memchr(*text, '\0', n)) {
        KORV_ERR(KORL_ERR_MALFORMED);
        return -1;
    }
    // len may be null when the caller needs only the pointer.
    if (len)
        *len = n;
    return 0;
}

int ReadLine(KORVBDB *store, const std::string &key, std::string &text)
{
    const char *s;
    size_t n;
    int r = LookupLine(store, key, &s, &n);
    // text is changed only on success.
    if (r == 0)
        text.assign(s, n);
    return r;
}

int StoreLine(KORVBDB *store, const std::string &key, const char *text, size_t len)
{
    // len + 1 must fit in an int, so the largest length accepted is 0x7ffffffe.
    if (len >= 0x7fffffff) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    return KORVBDbSet(store, key.c_str(), static_cast<int>(key.size()) + 1, text, static_cast<int>(len) + 1);
}

int StoreLine(KORVBDB *store, const std::string &key, const std::string &text)
{
    return StoreLine(store, key, text.c_str(), text.size());
}

int RemoveKey(KORVBDB *store, const std::string &key)
{
    if (KORVBDbDelete(store, key.c_str(), static_cast<int>(key.size()) + 1) == 0)
        return 0;
    // A key that is not there counts as removed.
    return KORLErrGet() == KORL_ERR_NOT_FOUND ? 0 : -1;
}

}  // namespace korv::bdb
