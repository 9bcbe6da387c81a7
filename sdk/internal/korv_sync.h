// What a writer has changed, put on the disk: a file's bytes, a folder's entries (the names that
// a rename or a create put there) and a whole file system. Renames and creates are only as lasting
// as the folder that holds them: a power cut before its sync may bring back the old name or none.
//
//   if (rename(temp, path) != 0) ...
//   if (korv::SyncFolderOf(path) != 0) ...     // errno as fsync left it
#pragma once

namespace korv {

// fsync of the file or folder at path (opened read-only, without blocking): 0, or -1 with errno.
int SyncPath(const char *path);
// fsync of the folder that holds path ("." for a bare name): 0, or -1 with errno.
int SyncFolderOf(const char *path);
// syncfs of the file system that holds path: 0, or -1 with errno.
int SyncFileSystemOf(const char *path);

}  // namespace korv
