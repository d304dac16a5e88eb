#pragma once
// Where the settings manager's files live, the pair check of a working copy
// and its reference, the creation of the two settings databases, and the
// check of a client's settings file path.
#include <string>

namespace PSS {

class SettingsCmdShared {
public:
    static const char* className;  // "SettingsCmdShared"
    static const unsigned CHAN = 14;

    static std::string getSharedSettingsWorkingFile();
    static std::string getSharedSettingsRefFile();
    static std::string getDrovelSettingsWorkingFile();
    static std::string getDrovelSettingsRefFile();
    static std::string getPowMeterRefFile();
    static std::string getLossLengthRefFile();
    static std::string getLaunchCompFile();
    static std::string getRegInfoFile();
    static std::string getSetRefFile();
    // Asks the board on every call: "/home/storage/" when its hardware
    // configuration is not 0, else "/microsd_shared/".
    static std::string getMainFrameQelFile();

    // 0 when both exist; the copy's result when only the reference does (it
    // is copied over); -1 when the reference is missing.
    static int ensureFilesExist(std::string& ref, std::string& working);
    // DAL: 0 when the device and QEL information database exists or was made.
    static int ensureRegInfoDBExists();
    // DAL: 0 when the set-reference database exists, was made, or is not to
    // be made because a damaged copy of it is set aside.
    static int ensureSetRefDBExists();
    // Removes the set-reference database and its damaged-copy marker, so the
    // next use makes a new one. 0, or -1 when a file stays.
    static int removeSetRefDB();

    // Whether a client's path names a regular file (or, with mustExist
    // false, a free name or a regular file) in a folder of a mounted
    // external drive: an absolute path without "." or ".." parts, its folder
    // resolved below a mount of the mount table other than "/", and neither
    // in the service's partitions, "/home/storage/", "/etc/" nor "/tmp/".
    static bool isExternalDriveFile(const std::string& path, bool mustExist);
};

}  // namespace PSS
