// The id store beside an account name store: its keys, its records and its next-id marker.
#include <errno.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>

#include "korv_account_store.h"
#include "korv_bdb.h"
#include "korv_fields.h"
#include "korv_internal.h"
#include "korv_log_at.h"
#include "korv_rewrite.h"
#include "korv_store_set.h"
#include "korv_upper_key.h"
#include "korv_unique.h"

namespace korv::bdb {

// Keys an id as decimal text: ids from 0 to 999999 are padded to six digits (42 gives "000042"),
// so they all have the same width. Other ids go through "%06d" and take their own width, for
// example 1234567 gives "1234567" and -5 gives "-00005".
std::string IdKey(int id)
{
    // A build forms one per account: the usual six digits without the formatter.
    if (id >= 0 && id < 1000000) {
        std::string key(6, '0');
        // Digits are filled from the right and the loop stops once id reaches 0, so id 0 leaves
        // "000000". An id below 1000000 has at most six digits, so i never goes below 0.
        for (int i = 5; id > 0; i--, id /= 10)
            key[static_cast<size_t>(i)] = static_cast<char>('0' + id % 10);
        return key;
    }
    char buf[16];
    snprintf(buf, sizeof buf, "%06d", id);
    return buf;
}

// Returns 1 when the key is in names and, if storedName is given, copies the text before the
// record's first ':' into it. Otherwise it returns 0. A missing key is reported with the caller's
// notFound code.
int AccountExists(KORVBDB *names, const char *key, int keyLen, char *storedName, int cbStoredName, int notFound,
                  std::source_location loc)
{
    if (!names || !key || keyLen < 0 || (!storedName && cbStoredName != 0)) {
        ErrAt(KORL_ERR_BAD_PARAM, loc);
        return 0;
    }
    const void *data;
    int len;
    // keyLen + 1 makes the key's NUL part of the looked-up key, as StoreAccount stores it.
    int r = Lookup(names, key, keyLen + 1, &data, &len);
    if (r != 0) {
        // r < 0 is a failed lookup: it returns 0 with no error code set here.
        if (r > 0)
            ErrAt(notFound, loc);
        return 0;
    }
    if (!storedName)
        return 1;
    const char *line = static_cast<const char *>(data);
    // The ':' must come within the first cbStoredName bytes, so that the name and its NUL fit.
    // With cbStoredName 4, "bob:x" gives "bob", while "bobby:x" runs past the loop.
    for (int i = 0; i < cbStoredName; i++) {
        // Reaching the end of the record or a NUL before any ':' makes the record malformed, and
        // storedName is left empty.
        if (i >= len || line[i] == '\0') {
            storedName[0] = '\0';
            ErrAt(KORL_ERR_MALFORMED, loc);
            return 0;
        }
        if (line[i] == ':') {
            storedName[i] = '\0';
            return 1;
        }
        storedName[i] = line[i];
    }
    // The name does not fit: nothing half-copied is left behind.
    if (cbStoredName > 0)
        storedName[0] = '\0';
    return 0;
}

// True only when the line has at least three fields and its third field reads as an id. A
// backslash in the first field is passed on to ReadId as the domain case.
bool IdField(const char *line, size_t len, int *id)
{
    std::string_view f[4];
    // The id field ends at the next ":" or at the line's end.
    int n = AccountFieldsUpTo({line, len}, 4, f);
    if (n < 3)
        return false;
    bool domain = f[0].find('\\') != std::string_view::npos;
    return ReadId(f[2], id, domain) == IdText::Id;
}

// Writes the account line under key and, when id is given, an id record mapping IdKey(*id) to the
// key.
int StoreAccount(KORVBDB *names, KORVBDB *ids, const std::string &key, const char *line, size_t len, const int *id)
{
    // Both stores keep keys with their NUL, so each length counts it.
    int keyLen = static_cast<int>(key.size()) + 1;
    int r = PutNew(names, key.c_str(), keyLen, line, static_cast<int>(len) + 1);
    if (r < 0)
        return -1;
    // r == 1 is handled as the key already holding a line. Its old id record, matched by this key
    // as its value, is removed before the line is overwritten, so an account whose id changed
    // keeps no record under its old id.
    if (r == 1) {
        // The earlier line may be one kept whole (a NUL in it, an id that does not read): it has
        // no id record then.
        const char *before;
        size_t beforeLen;
        if (LookupRecord(names, key, &before, &beforeLen) != 0)
            return -1;
        int oldId;
        if (IdField(before, beforeLen, &oldId)) {
            std::string old = IdKey(oldId);
            // When the old and new ids are equal, this delete is followed by the set below, which
            // leaves exactly one record.
            if (DeleteValue(ids, old.c_str(), static_cast<int>(old.size()) + 1, key.c_str(), keyLen) < 0)
                return -1;
        }
        if (StoreLine(names, key, line, len) != 0)
            return -1;
    }
    // Without an id only the line is stored, and 0 is returned.
    if (!id)
        return 0;
    std::string idKey = IdKey(*id);
    return KORVBDbSet(ids, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key.c_str(), keyLen);
}

// fresh_ captures, at construction, whether this thread is building a new set. Only then can Store
// skip the check for an earlier line.
AccountLoad::AccountLoad(KORVBDB *names, KORVBDB *ids) : names_(names), ids_(ids), fresh_(BuildingNewSet()) {}

namespace {

// FNV-1a over the key's bytes, folded to 32 bits and never 0 (the empty slot).
uint32_t KeyHash(const std::string &key)
{
    // FNV-1a over the 64-bit offset basis and prime.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // Folds the high half into the low half, so all 64 bits affect the 32-bit slot value.
    uint32_t v = static_cast<uint32_t>(h ^ (h >> 32));
    // 0 marks an empty slot, so a hash of 0 is stored as 1.
    return v ? v : 1;
}

// Linear probing in a power-of-two table, so the mask wraps the index. The table must hold an
// empty slot or the loop never ends, which FirstMeeting keeps true by never passing half full.
void Enter(std::vector<uint32_t> &slots, uint32_t v)
{
    size_t mask = slots.size() - 1;
    size_t i = v & mask;
    while (slots[i] != 0)
        i = (i + 1) & mask;
    slots[i] = v;
}

}  // namespace

// Compares 32-bit hashes, not keys. A second key with the same hash as an earlier one counts as
// already met and takes the full StoreAccount path.
bool AccountLoad::FirstMeeting(const std::string &key)
{
    uint32_t v = KeyHash(key);
    // The table is made on first use with 1024 slots.
    if (slots_.empty())
        slots_.assign(1024, 0);
    size_t mask = slots_.size() - 1;
    for (size_t i = v & mask; slots_[i] != 0; i = (i + 1) & mask) {
        if (slots_[i] == v)
            return false;
    }
    // Grows before the table would pass half full. At 1024 slots, used_ 511 gives 1024, which is
    // not over, so there is no growth; used_ 512 gives 1026, so the table grows to 2048.
    if (2 * (used_ + 1) > slots_.size()) {
        // The mask changes with the size, so every entry is entered again into the larger table.
        std::vector<uint32_t> bigger(2 * slots_.size(), 0);
        for (uint32_t s : slots_) {
            if (s != 0)
                Enter(bigger, s);
        }
        slots_.swap(bigger);
    }
    Enter(slots_, v);
    used_++;
    return true;
}

// In a store being built anew, a key met for the first time cannot have an earlier line, so the
// line is written directly and no old id record is looked up.
int AccountLoad::Store(const std::string &key, const char *line, size_t len, const int *id)
{
    // Stores that are not fresh, and repeated or colliding keys, go through the full replacement
    // of StoreAccount.
    if (!fresh_ || !FirstMeeting(key))
        return StoreAccount(names_, ids_, key, line, len, id);
    if (StoreLine(names_, key, line, len) != 0)
        return -1;
    if (!id)
        return 0;
    std::string idKey = IdKey(*id);
    return KORVBDbSet(ids_, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key.c_str(),
                      static_cast<int>(key.size()) + 1);
}

namespace {

// 32 KiB stdio buffer for reading account files.
constexpr size_t kAccountFileBlock = 32 * 1024;

}  // namespace

// "re" opens for reading with close-on-exec. An open that fails leaves fp_ null, which the caller
// tests.
AccountFile::AccountFile(const char *path) : fp_(fopen(path, "re"))
{
    if (!fp_)
        return;
    // stdio no longer locks the stream on each call, so one AccountFile must not be read by two
    // threads at once.
    __fsetlocking(fp_, FSETLOCKING_BYCALLER);
    // Without the block, stdio's own buffer serves.
    buf_ = static_cast<char *>(malloc(kAccountFileBlock));
    if (buf_ && setvbuf(fp_, buf_, _IOFBF, kAccountFileBlock) != 0) {
        free(buf_);
        buf_ = nullptr;
    }
}

// The stream is closed before its buffer is freed, because stdio uses buf_ until fclose.
AccountFile::~AccountFile()
{
    if (fp_)
        fclose(fp_);
    free(buf_);
}

namespace {

// Each line that is no comment to visit with its number, cut at its first NUL or whole.
int ForEachLine(FILE *fp, const char *readFailure, bool whole,
                const std::function<int(char *line, size_t len, size_t number)> &visit, std::source_location loc)
{
    LineReader lr(fp);
    size_t number = 0;
    while (lr.Next()) {
        // Comment lines are still counted, so the numbers passed to visit match the file's line
        // numbers.
        ++number;
        if (lr.data()[0] == '#')
            continue;
        size_t len;
        char *line = whole ? lr.Whole(&len) : lr.Text(&len);
        // A nonzero result from visit stops the walk with -1, and no read failure is logged.
        if (visit(line, len, number) != 0)
            return -1;
    }
    // A read error ends the loop like the end of the file, so it is told apart here, logging errno
    // and setting KORL_ERR_READ.
    if (lr.Failed()) {
        LogAt(LOG_ERR, loc, "%s errno=%d/%m", readFailure, errno);
        ErrAt(KORL_ERR_READ, loc);
        return -1;
    }
    return 0;
}

}  // namespace

int ForEachAccountLine(FILE *fp, const char *readFailure, const std::function<int(char *line, size_t len)> &visit,
                       std::source_location loc)
{
    // The text is cut at its first NUL and the line number is dropped.
    return ForEachLine(fp, readFailure, false, [&](char *line, size_t len, size_t) { return visit(line, len); }, loc);
}

int ForEachWholeAccountLine(FILE *fp, const char *readFailure,
                            const std::function<int(char *line, size_t len, size_t number)> &visit,
                            std::source_location loc)
{
    return ForEachLine(fp, readFailure, true, visit, loc);
}

// Only logs: no error code is set.
void LineFormatError(const char *path, size_t number, const char *why, std::source_location loc)
{
    LogAt(LOG_ERR, loc, "%s line %zu format error, %s", path, number, why);
}

// Returns true, with KORL_ERR_MALFORMED set, only when the first NUL lies before nameEnd. For
// "a\0b:x" with nameEnd 3 the NUL is at 1, so it returns true. For "ab:x\0y" with nameEnd 2 the
// NUL is at 4, so it is only logged.
bool NulInName(const char *path, size_t number, const char *line, size_t len, size_t nameEnd,
               std::source_location loc)
{
    const void *nul = memchr(line, '\0', len);
    if (!nul)
        return false;
    bool inName = static_cast<const char *>(nul) < line + nameEnd;
    LineFormatError(path, number,
                    inName ? "a NUL byte in its name: nothing is written until the line is mended"
                           : "a NUL byte: the line is kept as it is",
                    loc);
    if (inName)
        ErrAt(KORL_ERR_MALFORMED, loc);
    return inName;
}

// Builds store from the file's lines, each keyed by the uppercased text before its first delimiter
// and stored whole. Malformed lines are logged and skipped, except for a NUL in a name or a failed
// write, which end the build.
int KeyedLineBuild(KORVBDB *store, const KeyedLines &file, std::source_location loc)
{
    if (!store || !file.path || !file.delimiters) {
        ErrAt(KORL_ERR_BAD_PARAM, loc);
        return -1;
    }
    AccountFile fp(file.path);
    if (!fp) {
        ErrAt(KORL_ERR_OPEN, loc);
        return -1;
    }
    std::string key;
    return ForEachWholeAccountLine(
        fp.get(), "Fail to read the end of the file.",
        [&](char *line, size_t len, size_t number) {
            // The key is the text before the first delimiter of the whole line.
            size_t at = 0;
            // NUL bytes are passed over explicitly, because strchr would find the terminator of
            // delimiters for '\0' and treat the NUL as a delimiter.
            while (at < len && (line[at] == '\0' || !strchr(file.delimiters, line[at])))
                ++at;
            char *cut = line + at;
            // A line with no delimiter is skipped. So is one with an empty key when
            // emptyKeyIsFormatError is set; otherwise an empty key goes on to UpperKey.
            if (at == len || (cut == line && file.emptyKeyIsFormatError)) {
                LogAt(LOG_ERR, loc, "%s format error, %s = %s", file.path, file.what, line);
                return 0;
            }
            if (NulInName(file.path, number, line, len, at, loc))
                return -1;
            // A bad id field is only logged: the line is still stored. f holds 8 views, so idField
            // + 2 stays within them only when idField is at most 6.
            if (file.idField >= 0) {
                std::string_view f[8];
                int id;
                if (AccountFieldsUpTo({line, len}, file.idField + 2, f) < file.idField + 1 ||
                    ReadId(f[file.idField], &id) != IdText::Id)
                    LineFormatError(file.path, number, "its id field is no number from 0 to 4294967295", loc);
            }
            // The line is cut at the delimiter for a moment, so that UpperKey and the logs see
            // only the name. It is restored before any return, so the stored line keeps its
            // delimiter.
            char saved = *cut;
            *cut = '\0';
            int r = UpperKey(line, key, file.keySize);
            if (r != 0) {
                if (file.upperFailedWithStr)
                    LogAt(LOG_ERR, loc, "%s, str=%s.", file.upperFailed, line);
                else
                    LogAt(LOG_ERR, loc, "%s [%s]", file.upperFailed, line);
            }
            *cut = saved;
            // A name that fails to uppercase skips its line, and the build goes on.
            if (r != 0)
                return 0;
            // len covers the whole line, so bytes after a NUL that lies past the name are stored
            // too.
            if (StoreLine(store, key, line, len) != 0) {
                if (file.logStoreFailure)
                    LogAt(LOG_ERR, loc, "KORVBDbSet() failed! korverr=0x%04X", KORLErrGet());
                return -1;
            }
            return 0;
        },
        loc);
}

// Walks names from its first record and visits each key that has no backslash, is not in listed,
// and whose line has no readable id. It returns 0 at the store's end.
int ForEachAccountWithoutId(KORVBDB *names, const std::unordered_set<std::string> &listed,
                            const std::function<int(const std::string &key)> &visit)
{
    if (KORVBDbCursorSetType(names, KORV_BDB_CURSOR_FIRST) != 0)
        return -1;
    CursorBuffers b;
    for (bool first = true;; first = false) {
        if (KORVBDbCursorGet(names, 1, &b.key, &b.cbKey, &b.value, &b.cbValue) != 0)
            return KORLErrGet() == KORL_ERR_BDB_END ? 0 : -1;
        // The cursor starts at FIRST and is switched to NEXT after the first read, so every later
        // read advances.
        if (first && KORVBDbCursorSetType(names, KORV_BDB_CURSOR_NEXT) != 0)
            return -1;
        const char *k = static_cast<const char *>(b.key);
        const char *v = static_cast<const char *>(b.value);
        // Keys and values are expected to end in their NUL; a record that does not ends the walk
        // with KORL_ERR_MALFORMED.
        if (b.cbKey <= 0 || k[b.cbKey - 1] != '\0' || b.cbValue <= 0 || v[b.cbValue - 1] != '\0') {
            ErrAt(KORL_ERR_MALFORMED, std::source_location::current());
            return -1;
        }
        std::string key(k, static_cast<size_t>(b.cbKey) - 1);
        int id;
        if (key.find('\\') != std::string::npos || listed.count(key) ||
            IdField(v, static_cast<size_t>(b.cbValue) - 1, &id))
            continue;
        if (visit(key) != 0)
            return -1;
    }
}

// Reads the id from the last key in cursor order. Six-digit keys have equal width, so among them
// that is the highest id. On failure, such as an empty store, *id is left as it was.
int LastId(KORVBDB *ids, int *id)
{
    if (KORVBDbCursorSetType(ids, KORV_BDB_CURSOR_LAST) != 0)
        return -1;
    CursorBuffers c;
    int r = KORVBDbCursorGet(ids, 1, &c.key, &c.cbKey, &c.value, &c.cbValue);
    // Read within the key's own bytes: a damaged store may hold one without its NUL.
    if (r == 0)
        *id = atoi(std::string(static_cast<const char *>(c.key), static_cast<size_t>(c.cbKey)).c_str());
    return r;
}

// Looks in the file for a tag "#$<indexName>$<number>$" and stores its number as the next-id
// marker. Only the first '#' of each line is examined. For indexName "uid", the line "x
// #$uid$1234$" gives 1234.
int NextIdBuild(KORVBDB *ids, FILE *fp, const char *indexName, long first, long last, const char *marker,
                std::source_location loc)
{
    char index[32];
    snprintf(index, sizeof index, "#$%s$", indexName);
    size_t indexLen = strlen(index);
    long n = -1;
    LineReader lr(fp);
    while (lr.Next()) {
        size_t len;
        char *hash = strchr(lr.Text(&len), '#');
        if (!hash || strncmp(hash, index, indexLen) != 0)
            continue;
        char *end;
        n = strtol(hash + indexLen, &end, 10);
        // Only a number closed by '$' ends the search. An unclosed one stays in n, and a later tag
        // replaces it.
        if (*end == '$')
            break;
    }
    // No tag, which leaves n at -1, or a number outside [first, last], falls back to the highest
    // id in the store.
    if (n < first || n > last) {
        int highest;
        if (LastId(ids, &highest) != 0) {
            ErrAt(KORL_ERR_BDB_READ, loc);
            return -1;
        }
        n = highest;
    }
    if (MarkerSet(ids, marker, KORV_BDB_KEY_CURRENT_ID_LEN, static_cast<int32_t>(n)) != 0) {
        ErrAt(KORL_ERR_BDB_WRITE, loc);
        return -1;
    }
    return 0;
}

// Returns the first id with no record, searching from one past the marker and wrapping from last
// to first. It does not move the marker.
int FreeId(KORVBDB *ids, const char *marker, int first, int last, int noFree, std::source_location loc)
{
    int32_t current;
    int base;  // the stored marker, else the highest id in the store
    // A missing marker falls back to the highest stored id; any other read failure fails.
    if (MarkerGet(ids, marker, KORV_BDB_KEY_CURRENT_ID_LEN, &current) == 0) {
        base = current;
    } else if (KORLErrGet() == KORL_ERR_NOT_FOUND) {
        if (LastId(ids, &base) != 0)
            return -1;
    } else {
        ErrAt(KORL_ERR_BDB_READ, loc);
        return -1;
    }
    // One past it when that is still in the range, else the first id. The sum is made only below
    // the last id, so no marker (the largest word included) can carry it past the word's end.
    int start = base >= first && base < last ? base + 1 : first;
    int id = start;
    // Each id in the range is tried at most once. With first 1000, last 1002 and base 1002, start
    // is 1000; the search tries 1000, 1001 and 1002 and is back at 1000, so noFree is set.
    do {
        std::string key = IdKey(id);
        const void *data;
        int len;
        int r = Lookup(ids, key.c_str(), static_cast<int>(key.size()) + 1, &data, &len);
        if (r < 0)
            return -1;
        // r > 0 means the key is not found, so this id is free.
        if (r > 0)
            return id;
        id = id == last ? first : id + 1;
    } while (id != start);
    ErrAt(noFree, loc);
    return -1;
}

}  // namespace korv::bdb
