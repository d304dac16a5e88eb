#pragma once
// Storage utilities: blobs, free space, the microSD card, damaged files,
// folders of the user partition, the journal path.
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace PSS {

extern const char* const USER_ROOT;    // "/microsd_userdata/"
extern const char* const SHARED_ROOT;  // "/microsd_shared/"

void compressBlob(const unsigned char* src, unsigned srcLen, unsigned char*& out, unsigned& outLen,
                  int level);
void uncompressBlob(const unsigned char* src, unsigned srcLen, unsigned size, unsigned char*& out,
                    unsigned& outLen);

bool isSpaceAvailable(unsigned bytes);
bool isSharedSpaceAvailable(unsigned bytes);
int64_t getFreeBytes(const char* path);
uint32_t getFileSize(struct stat& st);

bool checkMountForMicrosd();
bool waitForMicrosd();

void markBad(const std::string& path);
void markBad(const char* path);
bool isMarkedBad(const std::string& path);
void deleteBadFile(const std::string& path);

int deleteFile(const char* path, bool sync);
int countDirFiles(const char* path);
bool createRelativeDir(const char* base, const char* rel, mode_t mode);
bool createRelativeDir(const char* rel, mode_t mode);  // under the user partition

std::string getJournalPath();

bool createFileSystem();
bool createProjectsFolder();

}  // namespace PSS
