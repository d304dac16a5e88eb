#pragma once
// The settings files: sectioned files with one section whose version is the
// file's version and whose payload is the settings' JSON object as text
// followed by one NUL. The shared settings (section type 110) hold the
// instruments' common settings; their reference holds the settings of every
// locale, the working copy those of one. The product's own settings use
// section type 111. Every write replaces the file whole and synced.
#include <json/json.h>

#include <functional>
#include <string>

#include "model/Settings.h"
#include "pfile/PFile.h"

namespace PSS {

class SharedSettingsDB {
public:
    static constexpr unsigned short CLASS_VERSION = 1;
    static constexpr unsigned short SECTION_TYPE = 110;

    // 0 with out and version set; -1 otherwise, out and version unchanged.
    static int readSettingsPFile(const std::string& path, Json::Value* out,
                                 unsigned short* version);
    static bool writeSettingsPFile(const std::string& path, Json::Value& content,
                                   unsigned short version);
    // The working content of one locale from a reference: its "common"
    // object merged with "locales"/"<locale>" (the locale's values win), and
    // "locale" naming it. False when the reference has no such locale.
    static bool extractLocalizedSharedSettings(Json::Value* ref, Tarsel::LocaleType locale,
                                               Json::Value& out);
    // The same for the locale the working content names; when it names
    // none, or one the reference lacks, the reference's "common" object
    // alone. False only when the reference's "common" is no object.
    static bool extractLocalizedSharedSettings(Json::Value* working, Json::Value* ref,
                                               Json::Value& out);
    // source merged into target, source's values winning.
    static bool mergeSharedSettingsJsonValues(Json::Value& target, Json::Value* source);
    static bool mergeJsonValues(Json::Value& target, Json::Value& source);
    // The content of a marshalled Tarsel::InstrumentSettings.
    static bool getInstJsonFromBlob(const unsigned char* blob, unsigned size, Json::Value& out);
};

class DrovelSettingsFile {
public:
    static constexpr unsigned short SECTION_TYPE = 111;

    // Each 0 on success, -1 otherwise (outputs unchanged).
    static int getObjectVersion(const std::string& path, unsigned short& version);
    // The reference's members that the working copy lacks are added to it,
    // and it takes the reference's version.
    static int mergeFiles(const std::string& ref, const std::string& working);
    static int getSettings(Tarsel::DrovelSettings& settings, const std::string& path);
    static int extractJsonObject(const std::string& path, Json::Value& value,
                                 unsigned short& version);
    static int writeSettings(const Tarsel::DrovelSettings& settings, unsigned short version,
                             const std::string& path, bool sync);
};

// Called when a settings file's new content is written in full, before it
// takes the old one's place (null: nothing); the kill tests stop there.
extern void (*settingsFileStaged)();

// A settings file writer's close: the new file in place with only its folder
// not synced is what a read finds now, so it counts as written (0, traced).
int notSyncedIsWritten(int closed, const std::string& path);

// The section of a sectioned file that holds exactly one: 0 with s set; -1 the
// file does not open; -2 no section, a header `accept` refuses (its payload
// unread), a damaged section, or anything after the section.
int readOneSection(const std::string& path, PFile::Section& s,
                   const std::function<bool(const PFile::Header&)>& accept = nullptr);

// The one section of a JSON settings file of the given section type.
int readJsonFile(const std::string& path, unsigned short sectionType, Json::Value& out,
                 unsigned short& version);
int writeJsonFile(const std::string& path, unsigned short sectionType, const Json::Value& content,
                  unsigned short version, bool sync);

}  // namespace PSS
