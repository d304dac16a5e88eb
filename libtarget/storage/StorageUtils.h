#pragma once
// Storage utilities: blobs, free space, the microSD card, damaged files,
// folders of the user partition, the journal path. Every fixed path comes
// from StorageLayout.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

namespace PSS {

// Free-space reserves kept on the user and the shared partition.
const int64_t USER_RESERVE_BYTES = 31457280;
const int64_t SHARED_RESERVE_BYTES = 102400;
// The largest original size uncompressBlob allocates unless told otherwise.
const unsigned MAX_UNCOMPRESSED_SIZE = 16u * 1024u * 1024u;

// zlib at `level`. A result shorter than the source goes to out (new[], the
// caller delete[]s it) and outLen; a result that is not shorter gives null
// and 0; a failure leaves out and outLen as they were.
void compressBlob(const unsigned char* src, unsigned srcLen, unsigned char*& out, unsigned& outLen,
                  int level);
// Inflates into a new[] buffer of `size` bytes (the original size stored
// beside the blob). Any failure, and a size above maxSize, gives null and 0.
void uncompressBlob(const unsigned char* src, unsigned srcLen, unsigned size, unsigned char*& out,
                    unsigned& outLen, unsigned maxSize = MAX_UNCOMPRESSED_SIZE);

// Whether the user (shared) partition holds `bytes` beyond its reserve.
bool isSpaceAvailable(uint64_t bytes);
bool isSharedSpaceAvailable(unsigned bytes);
// f_bsize * f_bfree of the file system holding path; -1 on failure.
int64_t getFreeBytes(const char* path);
// The space the file takes on its medium (st_blocks * 512), not its length.
uint32_t getFileSize(struct stat& st);

// The call the free-space checks make; tests put their own in place (null
// restores statvfs).
using StatvfsFunction = int (*)(const char*, struct statvfs*);
void setStatvfsFunction(StatvfsFunction fn);
// statvfs through that call.
int statvfsOf(const char* path, struct statvfs* sv);

// Whether the three partition links each name a mount directory of the mount table.
bool checkMountForMicrosd();
// Up to 100 checks, 100 ms apart.
bool waitForMicrosd();

// A damaged file is set aside as "." + name + ".bad" in its own folder.
std::string markedBadPath(const std::string& path);
void markBad(const std::string& path);
void markBad(const char* path);
bool isMarkedBad(const std::string& path);
void deleteBadFile(const std::string& path);

// unlink; with sync, the folder is flushed after a successful unlink and its
// result is returned. 0, or -1 with errno.
int deleteFile(const std::string& path, bool sync);
int deleteFile(const char* path, bool sync);
// Regular files directly in dir; count is set only when true is returned.
bool countDirFiles(const std::string& dir, unsigned& count);
// Makes base + rel (nothing put between them); true also when it exists.
bool createRelativeDir(const std::string& base, const std::string& rel, unsigned mode);
// The same below the user partition.
bool createRelativeDir(const std::string& rel, unsigned mode);

std::string getJournalPath();

// Lays out the user partition at start-up.
bool createFileSystem();
// The projects folder, completed in place: its master database and "DEFAULT".
bool createProjectsFolder();
// A project store where there is none, built beside and moved in whole, so
// that a crash leaves either no projects folder (made at the next start) or
// a complete one. An existing projects folder is completed in place.
bool createProjectsStore();

}  // namespace PSS
