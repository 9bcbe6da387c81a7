// Record-store steps that the account and share stores need beyond the public calls.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <source_location>
#include <string>

#include "korv/bdb.h"

namespace korv::bdb {

// KORVBDbOpen with the mode a created file gets and that root sets on the descriptor (the public
// call uses 0666; stores holding password hashes use 0600).
KORVBDB *OpenStore(const char *path, int openFlags, int allowDup, mode_t mode);

// A read without a copy: 0 with *data and *len naming the first record of the key (valid until
// the next call on the handle), 1 when the key is absent (nothing recorded), -1 on a failure
// (recorded as KORVBDbGet records it). For hot paths where absence is the normal answer.
int Lookup(KORVBDB *h, const void *key, int keyLen, const void **data, int *len);

// Stores a record only when its key has none yet (a store without duplicates): 0 stored, 1 when
// the key already has a record (nothing changed, nothing recorded), -1 on a failure (recorded as
// KORVBDbSet records it). Lets a builder learn of a repeated key within the put itself.
int PutNew(KORVBDB *h, const void *key, int keyLen, const void *data, int dataLen);

// Removes the records of key whose value is exactly the len bytes of value, leaving the key's
// other records (a store with duplicates). Moves the store's cursor. The number removed, or -1.
int DeleteValue(KORVBDB *h, const void *key, int keyLen, const void *value, int len);

// Writes the store's cached pages to its file: 0, or -1 (0x6C00, 0x2900, 0xB300).
int Sync(KORVBDB *h);

// A marker holding one 32-bit little-endian word: 0, or -1 as KORVBDbGet / KORVBDbSet, and
// 0x4000 for a value that is not 4 bytes.
int MarkerGet(KORVBDB *h, const char *key, int keyLen, int32_t *value);
int MarkerSet(KORVBDB *h, const char *key, int keyLen, int32_t value);

// A text file's modification time as the store's sync time, in the device's 32-bit time word:
// 0, or -1 as KORVBDbConfSyncTimeSet, logged at loc.
// Times are whole seconds, so a file changed in the second in which the store began to follow it
// (StampScope) may change again unseen: such a store gets a sync time one second before the
// file's, and its next check rebuilds it (as git's index treats an entry "racily clean"). This
// process keeps the file's finer state beside it, so that its own next check and dump need no
// rebuild while the file is untouched.
int SyncTimeSet(KORVBDB *h, const struct stat &st, std::source_location loc = std::source_location::current());

// Whether the text file st describes is still what the store h was stamped from, by the finer
// state this process kept when it stamped it (SyncTimeSet): true only when that state and the
// store's sync time are both unchanged.
bool SameAsStamped(KORVBDB *h, const struct stat &st);

// The time from which stores follow their text files: while one lives (a build reading the files,
// a dump writing them), SyncTimeSet judges the files' times against its start; outside any, against
// the present. Scopes nest.
class StampScope {
public:
    StampScope();
    ~StampScope();
    StampScope(const StampScope &) = delete;
    StampScope &operator=(const StampScope &) = delete;
    // Waits, at most a few clock ticks, until the clock has moved past the change time of every
    // file named (a file changed within the present tick could change again with the same times),
    // so that a scope begun next tells any later change apart.
    static void AwaitTickAfter(const char *const *paths, int count);
    // The start of the innermost scope, or the present.
    static struct timespec Since();
    // The modification time a dump gives each file it publishes (before the rename): a second
    // before the innermost scope began, so that any later edit, even within that second, shows
    // another time.
    static time_t PublishedMtime();

private:
    struct timespec since_;
    const StampScope *outer_;
};

// The key and value buffers of a cursor walk (KORVBDbCursorGet), freed when the walk ends.
struct CursorBuffers {
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    CursorBuffers() = default;
    CursorBuffers(const CursorBuffers &) = delete;
    CursorBuffers &operator=(const CursorBuffers &) = delete;
    ~CursorBuffers()
    {
        KORVBDbFree(key);
        KORVBDbFree(value);
    }
};

// Text lines under text keys; key is given without its NUL, which is stored with it.
// A stored line read without a library copy: 0 with *text the record's NUL-terminated line (*len
// its length when len is not null), valid until the next call on that store; 1 when the key is
// absent (nothing recorded); -1 on a failure, or 0x4000 for a value that is no text line.
int LookupLine(KORVBDB *store, const std::string &key, const char **text, size_t *len = nullptr);
// A stored line as a dump writes it back: as LookupLine, but a NUL byte within it is no failure
// (a line the build kept whole, to be written back byte for byte). Only its last byte must be NUL.
int LookupRecord(KORVBDB *store, const std::string &key, const char **text, size_t *len);
// The same into text (its NUL dropped).
int ReadLine(KORVBDB *store, const std::string &key, std::string &text);
// Stores text with its NUL under key: 0, or -1.
int StoreLine(KORVBDB *store, const std::string &key, const std::string &text);
int StoreLine(KORVBDB *store, const std::string &key, const char *text, size_t len);
// Removes the key's records; an absent key is no failure. 0, or -1.
int RemoveKey(KORVBDB *store, const std::string &key);

}  // namespace korv::bdb
