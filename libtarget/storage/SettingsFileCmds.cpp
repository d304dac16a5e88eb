// The settings files, the fiber reference files and the main-frame QEL file.
#include <algorithm>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "SettingsCmdShared.h"
#include "SettingsCmdSignal.h"
#include "SettingsCmds.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "model/JsonText.h"
#include "pfile/PFile.h"
#include "storageif/SettingsFile.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// Carries out the client commands that read and store the shared settings, the product settings,
// the three fiber references and the main-frame QEL record, each kept in a file of its own. A
// command's run() walks a chain of checks that settles one code, changes the file only once the
// input has passed them, and sends its answer as the last step. The settings commands work on a
// working file and fall back on, or merge with, a reference file, comparing the version numbers
// stored in both. Client bytes are held by BlobCmd and decoded in run(). The fiber commands are
// one pair of templates that take everything particular to a kind from FiberRefKind.
const unsigned CHAN = SettingsCmdShared::CHAN;

// Client return codes these commands answer directly.
enum : unsigned {
    RC_OK = 0,
    RC_NOT_FOUND = 2,
    RC_INVALID = 4,
    // InitSharedSettings and StoreSharedSettings answer this when the working file cannot be
    // written; PutSharedSettings answers RC_IO for the same failure, so the two codes are not
    // interchangeable for a client.
    RC_WRITE_FAILED = 5,
    RC_BAD_ARG = 6,
    RC_MERGE_FAILED = 8,
    RC_IO = 9,
    // The two space codes belong to different partitions: this one follows isSpaceAvailable() for
    // the user data partition, the next one isSharedSpaceAvailable() for the shared partition.
    RC_NO_USER_SPACE = 13,
    RC_NO_SHARED_SPACE = 14,
    // GetSharedSettings answers this when there is no working file, InitSharedSettings when the
    // reference cannot be read. A working file that exists but cannot be read is RC_INVALID
    // instead.
    RC_NEEDS_INIT = 15,
};

DBusConnection* conn() { return CmdShared::connection(); }

// The kill tests stop a settings file's store between its new content and
// its taking the old one's place.
struct StagedHook {
    // The constructor of the one static object installs the hook while the program's statics are
    // set up, so no command has to do it before its first store.
    StagedHook() {
        settingsFileStaged = [] { PSS_CRASH_POINT("settings-file-staged"); };
    }
} stagedHook;

// The end of a command that answers client codes itself.
template <class Send>
void finish(Cmd& cmd, unsigned code, Send send, bool force = false) {
    // The answer goes out before the status is set and before flushOnError() runs. The send
    // function is called right here and not kept, which is why callers may capture their local
    // buffers by reference. With force, a command that ends in 0 after it had to replace a damaged
    // file can still be told apart from a plain success by flushOnError().
    send(conn(), code);
    cmd.status = int(code);
    CmdShared::flushOnError(int(code), force);
}

// A damaged file is copied aside (its bad-marker name) before anything
// replaces it, so no stored content is lost without a trace of it.
void keepDamaged(const std::string& path) {
    // A missing file needs no copy, and a copy that fails is only traced: the caller goes on to
    // replace the file either way. It must therefore run before the replacing write, while the old
    // bytes are still under their own name.
    if (fileExists(path) && cp(path, markedBadPath(path), true) != 0)
        PSS_TRACE(CHAN, TRACE_ERROR, "SettingsCmdShared", "Unable to keep a copy of %s", path.c_str());
}

// Sends "SharedSettingsChangedSignal" when the content makes settings.
void announce(const Json::Value& content) {
    // Content that does not convert to InstrumentSettings sends nothing and reports nothing.
    // Callers have already written the file by then, so the store itself stands without the
    // signal.
    Tarsel::InstrumentSettings s;
    if (s.fromJson(&content)) SettingsCmdSignal::SharedSettingsChangedSignal(conn(), &s);
}

}  // namespace

// The bytes are copied, so the command does not depend on the caller's buffer when it runs later.
// A null blob gives an empty copy whatever size says: with null and 16 the range runs from null to
// null, and the run methods then refuse the command for having no bytes.
BlobCmd::BlobCmd(const char* name, unsigned type, bool abortOK, const unsigned char* blob,
                 unsigned size, unsigned reqID)
    : Cmd(name, type, abortOK, reqID), _blob(blob, blob + (blob ? size : 0)) {}

void BlobCmd::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeUnsigned("_size", _blob.size());
}

// At the detail level a command's dump shows what the client's bytes hold.
template <class T>
void dumpBlobAs(Dump::IFormatter& f, const Dump::DumpFlags& flags, const std::vector<unsigned char>& blob,
                std::string (*text)(const T&)) {
    // Bytes that do not deserialize are left out of the dump without a word. Left-over bytes are
    // not looked at here, while StoreDrovelSettings and StoreMainframeQelInfo refuse them, so a
    // dump can show text for a blob that its command answers with an error.
    if (flags.level < Dump::DUMP_LEVEL_DETAIL || blob.empty()) return;
    T obj;
    Marshal::ByteStreamReader r(blob.data(), unsigned(blob.size()));
    if (obj.deserialize(r) == Marshal::STREAM_OK) f.writeText("json", text(obj));
}

// Each type makes its text in its own way, so each gets a function of the one shape dumpBlobAs()
// takes. The function passed also fixes the type the bytes are read as, since the template
// argument is deduced from it.
std::string settingsText(const Tarsel::InstrumentSettings& s) { return Tarsel::toJsonText(s.toJson()); }
std::string drovelText(const Tarsel::DrovelSettings& s) { return s.getText(); }
std::string qelText(const Tarsel::QelInfo& q) { return q.toJsonText(); }

void StoreSharedSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    BlobCmd::dump(f, flags);
    f.writeInt("_type", _type);
    dumpBlobAs(f, flags, _blob, settingsText);
}

void StoreDrovelSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    BlobCmd::dump(f, flags);
    f.writeInt("_type", _type);
    dumpBlobAs(f, flags, _blob, drovelText);
}

void StoreMainframeQelInfo::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    BlobCmd::dump(f, flags);
    dumpBlobAs(f, flags, _blob, qelText);
}

// ---- shared settings ---------------------------------------------------------------

InitSharedSettings::InitSharedSettings(Tarsel::LocaleType locale, unsigned reqID)
    : Cmd("InitSharedSettings", 56, false, reqID), _locale(locale) {}

void InitSharedSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_locale", _locale);
}

// Builds the working file from the reference alone: the section for the locale is extracted and
// written, and an existing working copy is neither read nor merged. The reference's version is
// written with it, so with a reference of version 5 the working file also gets 5, and the next
// GetSharedSettings finds the two equal and merges nothing.
void InitSharedSettings::run() {
    unsigned code = RC_OK;
    Json::Value ref(Json::objectValue), out;
    unsigned short version = 0;
    if (_locale == Tarsel::LOCALE_NOT_SET) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Cannot init shared settings to value: 'NOT_SET'");
        code = RC_BAD_ARG;
    } else if (!isSharedSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "Not enough free space on shared partition, unable to continue!");
        code = RC_NO_SHARED_SPACE;
    } else if (SharedSettingsDB::readSettingsPFile(SettingsCmdShared::getSharedSettingsRefFile(),
                                                   &ref, &version) != 0) {
        PSS_TRACE(CHAN, TRACE_ENTRY, name, "Unable to read reference shared settings, aborting...");
        code = RC_NEEDS_INIT;
    } else if (!SharedSettingsDB::extractLocalizedSharedSettings(&ref, _locale, out)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Unable to build/find locale section in reference file, file corrupt!");
        code = RC_INVALID;
    } else if (!SharedSettingsDB::writeSettingsPFile(SettingsCmdShared::getSharedSettingsWorkingFile(),
                                                     out, version)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to write new shared settings file out!");
        code = RC_WRITE_FAILED;
    } else {
        // The file is written before the change is announced, so a listener that reads the
        // settings on the signal finds the new content. A kill at this point leaves the new file
        // without a signal or an answer.
        PSS_CRASH_POINT("shared-settings-written");
        announce(out);
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Command completed Successfully!");
    }
    finish(*this, code, [&](DBusConnection* c, unsigned rc) {
        SettingsCmdSignal::SharedSettingsStatusResp(c, "InitSharedSettings", reqID, rc);
    });
}

GetSharedSettings::GetSharedSettings(int type, unsigned reqID)
    : Cmd("GetSharedSettings", 57, true, reqID), _type(type) {}

void GetSharedSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
}

// Answers the working copy, but first brings in a reference of a higher version. A failure to
// extract or merge the reference's settings ends in an error, while a merge that is too large or
// cannot be written does not: the client still gets settings, and event 3 is sent.
void GetSharedSettings::run() {
    const std::string working = SettingsCmdShared::getSharedSettingsWorkingFile();
    unsigned code = RC_OK;
    Json::Value w(Json::objectValue), r(Json::objectValue), merged(Json::objectValue);
    const Json::Value* answer = &w;
    unsigned short wv = 0, rv = 0;
    if (!fileExists(working)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to find input file!, needs init");
        code = RC_NEEDS_INIT;
    } else if (SharedSettingsDB::readSettingsPFile(working, &w, &wv) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to read Settings PFile, needs init!");
        code = RC_INVALID;
    } else {
        // Starting equal to the working version means that an unreadable reference, whose read
        // leaves rv alone, takes neither the merge branch nor the warning below, and the working
        // copy is answered as it is.
        rv = wv;
        if (SharedSettingsDB::readSettingsPFile(SettingsCmdShared::getSharedSettingsRefFile(), &r,
                                                &rv) != 0)
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to read version from ref file.  Leaving alone.");
        if (rv > wv) {
            // The reference's localized settings form the base and the working copy is merged into
            // them, so merged holds the result and w stays unchanged. That matters below: w is
            // still the answer if the merge turns out too large.
            if (!SharedSettingsDB::extractLocalizedSharedSettings(&w, &r, merged)) {
                PSS_TRACE(CHAN, TRACE_ERROR, name,
                          "Unable to get localized shared settings from reference file, exiting...");
                code = RC_INVALID;
            } else if (!SharedSettingsDB::mergeSharedSettingsJsonValues(merged, &w)) {
                code = RC_MERGE_FAILED;
            } else if (!Tarsel::fitsJsonText(merged)) {
                // Each within the bound, the two together are not: kept, the
                // merge could never be read or answered again. The working
                // copy stands, as when the merge cannot be written.
                PSS_TRACE(CHAN, TRACE_WARNING, name,
                          "The merged shared settings are over %zu bytes: answering the working "
                          "copy",
                          Tarsel::MAX_JSON_TEXT);
                SettingsCmdSignal::sendEvent(conn(), 3);
            } else {
                // Chosen before the write, so the client gets the merged settings even if the file
                // cannot be replaced. The stored version then stays below the reference's, and the
                // next call tries the merge again.
                answer = &merged;
                // Written with the reference's version, not the working copy's, which is what
                // stops the merge from being repeated. With a working version of 2 and a reference
                // of 5, the file becomes 5, and the next call compares 5 with 5 and only reads.
                if (!SharedSettingsDB::writeSettingsPFile(working, merged, rv)) {
                    PSS_TRACE(CHAN, TRACE_WARNING, name,
                              "Unable to write out merged shared settings file!.. continuing w/ read");
                    SettingsCmdSignal::sendEvent(conn(), 3);
                } else {
                    PSS_CRASH_POINT("shared-settings-written");
                    announce(merged);
                    PSS_TRACE(CHAN, TRACE_DETAIL, name,
                              "Successfully updated shared settings from reference (automerge)");
                }
            }
        } else if (rv < wv) {
            // Only traced: nothing is merged from an older reference, and the working copy is
            // answered unchanged.
            PSS_TRACE(CHAN, TRACE_WARNING, name,
                      "Detected reference settings PFile is older than active settings PFile!");
        }
    }
    Marshal::ByteStreamBuilder b;
    if (code == RC_OK) {
        // Converted and serialized here rather than while answering, because a failure must still
        // be able to change the code. The bytes go out only with code 0, so a half-built buffer is
        // never sent.
        Tarsel::InstrumentSettings s;
        if (!s.fromJson(answer) || s.serialize(b) != Marshal::STREAM_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Unable to parse JSON and extract Instrument Settings! Exiting...");
            code = RC_INVALID;
        }
    }
    const bool withBytes = code == RC_OK;
    finish(*this, code, [&](DBusConnection* c, unsigned rc) {
        SettingsCmdSignal::GetSettingsResp(c, reqID, rc, unsigned(_type),
                                           withBytes ? b.buffer() : nullptr,
                                           withBytes ? b.size() : 0);
    });
}

StoreSharedSettings::StoreSharedSettings(int type, const unsigned char* blob, unsigned size,
                                         unsigned reqID)
    : BlobCmd("StoreSharedSettings", 58, false, blob, size, reqID), _type(type) {}

// Merges the client's settings into the working copy and writes the result. Everything up to the
// write happens in memory, so a blob that does not decode, a failed merge or a result over the
// text bound leaves a readable working file untouched.
void StoreSharedSettings::run() {
    const std::string working = SettingsCmdShared::getSharedSettingsWorkingFile();
    unsigned code = RC_OK;
    Json::Value w(Json::objectValue), n;
    unsigned short v = 0;
    bool haveWorking = false;
    if (!isSharedSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "Not enough free space on shared partition, unable to continue!");
        code = RC_NO_SHARED_SPACE;
    } else {
        // A failed read is not an error here, it only decides between merging and storing the
        // request alone.
        haveWorking = SharedSettingsDB::readSettingsPFile(working, &w, &v) == 0;
        // The request is decoded before the unreadable working file is dealt with, so a bad blob
        // sends no event and does not cause a file to be copied aside or overwritten.
        if (!SharedSettingsDB::getInstJsonFromBlob(blob(), size(), n)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Unable to deserialize Instrument Settings blob, aborting!");
            code = RC_INVALID;
        } else if (haveWorking && !SharedSettingsDB::mergeSharedSettingsJsonValues(w, &n)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to merge the two, aborting!");
            code = RC_MERGE_FAILED;
        } else {
            if (!haveWorking) {
                PSS_TRACE(CHAN, TRACE_ERROR, name,
                          "Unable to read current Settings PFile, just overwrite with what we got!");
                // A working file that does not exist takes this path as well: the event is sent
                // just the same, and keepDamaged() finds nothing to copy.
                SettingsCmdSignal::sendEvent(conn(), 2);
                keepDamaged(working);
                w = n;
            }
            // The stored version is never lowered. With a class version of 3, a working file of
            // version 7 stays at 7, and a first store, where v is still 0, gets 3. A lower number
            // would make GetSharedSettings take the reference for newer and merge it again.
            v = std::max(v, SharedSettingsDB::CLASS_VERSION);
            if (!Tarsel::fitsJsonText(w)) {
                // The request and the working copy are each within the bound,
                // together they are not: a request too large, not a card fault.
                PSS_TRACE(CHAN, TRACE_ERROR, name, "The merged shared settings are over %zu bytes",
                          Tarsel::MAX_JSON_TEXT);
                code = RC_INVALID;
            } else if (!SharedSettingsDB::writeSettingsPFile(working, w, v)) {
                PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to write new shared settings file out!");
                code = RC_WRITE_FAILED;
            } else {
                PSS_CRASH_POINT("shared-settings-written");
                announce(w);
                PSS_TRACE(CHAN, TRACE_DETAIL, name, "Command completed successfully!");
            }
        }
    }
    finish(*this, code, [&](DBusConnection* c, unsigned rc) {
        SettingsCmdSignal::StoreSettingsResp(c, reqID, rc);
    });
}

PullSharedSettings::PullSharedSettings(const char* file, unsigned reqID)
    : Cmd("PullSharedSettings", 60, true, reqID), _file(file ? file : "") {}

void PullSharedSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_file", _file);
}

// Copies the working file to the external drive as it stands, without reading it, so its version
// goes along unchanged. The working file is looked for first: if it is missing the answer is
// RC_NOT_FOUND, even for a path that would have been refused. A null name became an empty one in
// the constructor.
void PullSharedSettings::run() {
    const std::string working = SettingsCmdShared::getSharedSettingsWorkingFile();
    unsigned code = RC_OK;
    if (!fileExists(working)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Unable to find current working shared settings file, aborting!");
        code = RC_NOT_FOUND;
    } else if (!SettingsCmdShared::isExternalDriveFile(_file, false)) {
        code = RC_BAD_ARG;
    } else {
        // Runs only once the path is accepted as one on the external drive, so nothing is swept in
        // a folder elsewhere, and before the copy, so that it does not meet the copy's own
        // temporary.
        sweepTemporariesBeside(_file);
        if (cp(working, _file, true) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to copy to output file, aborting!");
            code = RC_IO;
        } else {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Successfully completed command!");
        }
    }
    finish(*this, code, [&](DBusConnection* c, unsigned rc) {
        SettingsCmdSignal::SharedSettingsStatusResp(c, "PullSharedSettings", reqID, rc);
    });
}

PutSharedSettings::PutSharedSettings(const char* file, unsigned reqID)
    : Cmd("PutSharedSettings", 61, false, reqID), _file(file ? file : "") {}

void PutSharedSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_file", _file);
}

// Takes a settings file from the external drive into the working file. If the working copy can be
// read, the input is merged into it; otherwise the input becomes the new content by itself. The
// path is checked twice, before and after the file is known to exist, with a different second
// argument each time.
void PutSharedSettings::run() {
    const std::string working = SettingsCmdShared::getSharedSettingsWorkingFile();
    unsigned code = RC_OK;
    Json::Value in(Json::objectValue), w(Json::objectValue);
    unsigned short iv = 0, wv = 0;
    // Points at whichever value is to be stored: the input until a readable working copy is found,
    // then w, into which the input was merged.
    Json::Value* result = &in;
    Tarsel::InstrumentSettings s;
    if (!isSharedSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "Not enough free space on shared partition, unable to continue!");
        code = RC_NO_SHARED_SPACE;
    } else if (!SettingsCmdShared::isExternalDriveFile(_file, false)) {
        // Before the file is looked for: a path off the drive tells
        // nothing of what the unit holds there.
        code = RC_BAD_ARG;
    } else if (!fileExists(_file)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to find input shared settings file, aborting!");
        code = RC_NOT_FOUND;
    } else if (!SettingsCmdShared::isExternalDriveFile(_file, true)) {
        code = RC_BAD_ARG;
    } else if (SharedSettingsDB::readSettingsPFile(_file, &in, &iv) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to read input shared settings _file, corrupt!");
        code = RC_INVALID;
    } else {
        unsigned short version = iv;
        if (SharedSettingsDB::readSettingsPFile(working, &w, &wv) == 0) {
            if (!SharedSettingsDB::mergeSharedSettingsJsonValues(w, &in)) {
                PSS_TRACE(CHAN, TRACE_ERROR, name,
                          "Merge failed between working copy and input shared settings, aborting!");
                code = RC_MERGE_FAILED;
            }
            result = &w;
            // The higher version is kept: an input of version 3 merged into a working copy of
            // version 5 is stored as 5. With the input as the only source, its own version is
            // used.
            version = std::max(iv, wv);
        } else {
            PSS_TRACE(CHAN, TRACE_WARNING, name,
                      "Unable to open the current working shared settings file, using input as "
                      "only source.");
        }
        // The result must convert to settings before it is written, so content that would be
        // useless to GetSharedSettings does not replace the working file. The same object is then
        // sent with the change signal, which therefore needs no second conversion.
        if (code == RC_OK && !s.fromJson(result)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Unable to create a shared settings object out of resulting json, Invalid Json!");
            code = RC_INVALID;
        }
        if (code == RC_OK && !SharedSettingsDB::writeSettingsPFile(working, *result, version)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to write file out!");
            code = RC_IO;
        }
        if (code == RC_OK) {
            PSS_CRASH_POINT("shared-settings-written");
            SettingsCmdSignal::SharedSettingsChangedSignal(conn(), &s);
        }
    }
    finish(*this, code, [&](DBusConnection* c, unsigned rc) {
        SettingsCmdSignal::SharedSettingsStatusResp(c, "PutSharedSettings", reqID, rc);
    });
}

// ---- product settings ----------------------------------------------------------------

GetDrovelSettings::GetDrovelSettings(int type, unsigned reqID)
    : Cmd("GetSettings", 54, true, reqID), _type(type) {}

void GetDrovelSettings::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
}

// Answers the product settings from the working file after bringing it up to date. Both versions
// readable and the working one lower: the reference is merged in. Only the reference readable: it
// replaces the working file. Only the working file readable: it is used as it is. Neither:
// RC_INVALID, with both files left alone.
void GetDrovelSettings::run() {
    std::string ref = SettingsCmdShared::getDrovelSettingsRefFile();
    std::string working = SettingsCmdShared::getDrovelSettingsWorkingFile();
    unsigned code = RC_OK;
    bool force = false;
    Marshal::ByteStreamBuilder b;
    // Replaces the working file with the reference, after the event and the copy kept aside. It
    // sets force even when the copy fails, and force also serves below as the mark that recovery
    // has been tried, so it runs at most once per command.
    auto recover = [&] {
        SettingsCmdSignal::sendEvent(conn(), 1);
        keepDamaged(working);
        if (cp(ref, working, true) != 0)
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to copy the reference over the working file.");
        force = true;
    };
    if (SettingsCmdShared::ensureFilesExist(ref, working) != 0) {
        code = RC_NOT_FOUND;
        force = true;
    } else {
        unsigned short rv = 0, wv = 0;
        bool haveRef = DrovelSettingsFile::getObjectVersion(ref, rv) == 0;
        bool haveWorking = DrovelSettingsFile::getObjectVersion(working, wv) == 0;
        if (!haveRef && !haveWorking) {
            code = RC_INVALID;
        } else {
            if (haveRef && haveWorking) {
                PSS_TRACE(CHAN, TRACE_DETAIL, name, "Ref Version:%d Working Version:%d", rv, wv);
                // With a working version of 1 and a reference of 2 the files are merged; equal
                // versions or a newer working file skip this. A failed merge is only traced, and
                // the working file is then read like any other.
                if (wv < rv && DrovelSettingsFile::mergeFiles(ref, working) != 0)
                    PSS_TRACE(CHAN, TRACE_ERROR, name, "Merge failed.");
            } else if (haveRef) {
                PSS_TRACE(CHAN, TRACE_ERROR, name,
                          "Unable to read version from working file.  Recovering from ref.");
                recover();
            } else {
                PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to read version from ref file.  Leaving alone.");
            }
            Tarsel::DrovelSettings s;
            int rc = DrovelSettingsFile::getSettings(s, working);
            if (rc != 0) {
                PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to get settings from working file.");
                // A file can have a readable version and still hold settings that do not decode,
                // and such a file is recovered here. If recover() already ran above, the working
                // file was meant to be the reference already, and a second copy would bring
                // nothing new.
                if (!force) {
                    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Recovering from ref.");
                    recover();
                    rc = DrovelSettingsFile::getSettings(s, working);
                }
            }
            if (rc != 0 || s.serialize(b) != Marshal::STREAM_OK) code = RC_INVALID;
        }
    }
    const bool withBytes = code == RC_OK;
    finish(
        *this, code,
        [&](DBusConnection* c, unsigned rc) {
            SettingsCmdSignal::GetSettingsResp(c, reqID, rc, unsigned(_type),
                                               withBytes ? b.buffer() : nullptr,
                                               withBytes ? b.size() : 0);
        },
        force);
}

StoreDrovelSettings::StoreDrovelSettings(int type, const unsigned char* blob, unsigned size,
                                         unsigned reqID)
    : BlobCmd("StoreDrovelSettings", 55, false, blob, size, reqID), _type(type) {}

// Reads the working file, merges the request into its JSON and builds settings from the result
// before writing, so UNREADABLE and MERGE_FAILED both leave the file untouched. The results are
// kept apart because the caller replaces the file with the reference for UNREADABLE alone.
int StoreDrovelSettings::storeObjectInWorkingFile(Tarsel::DrovelSettings& object) {
    const std::string working = SettingsCmdShared::getDrovelSettingsWorkingFile();
    Json::Value w;
    unsigned short v = 0;
    if (DrovelSettingsFile::extractJsonObject(working, w, v) != 0) return UNREADABLE;
    Json::Value j = object.toJson();
    if (!SharedSettingsDB::mergeJsonValues(w, j)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to merge json values.");
        return MERGE_FAILED;
    }
    Tarsel::DrovelSettings merged;
    if (!merged.fromJson(&w)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to deserialize from json.");
        return MERGE_FAILED;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Writing out merged settings object.");
    // Keeps the higher of the class version and the file's: with a class version of 4, a file of
    // version 6 stays at 6 and one of version 2 rises to 4. The type is spelled out so that both
    // arguments are compared as unsigned short.
    unsigned short version = std::max<unsigned short>(Tarsel::DrovelSettings::CLASS_VERSION, v);
    // The writer replaces the file whole and synced, through a temporary of its own.
    if (DrovelSettingsFile::writeSettings(merged, version, working, true) != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to write out settings file.");
        return WRITE_FAILED;
    }
    PSS_CRASH_POINT("product-settings-written");
    return STORED;
}

void StoreDrovelSettings::run() {
    unsigned code = RC_OK;
    bool force = false;
    Tarsel::DrovelSettings object;
    Marshal::ByteStreamReader r(blob(), size());
    // Bytes left after the object are refused along with missing and malformed ones, so a blob
    // must hold exactly one settings object.
    if (!blob() || size() == 0 || object.deserialize(r) != Marshal::STREAM_OK || r.remaining() != 0) {
        code = RC_BAD_ARG;
    } else {
        // No free-space check: the file is small, and a write that finds
        // the card full leaves the old one as it was.
        int rc = storeObjectInWorkingFile(object);
        if (rc == UNREADABLE) {
            // Only a working copy that cannot be read is replaced by the reference.
            const std::string working = SettingsCmdShared::getDrovelSettingsWorkingFile();
            SettingsCmdSignal::sendEvent(conn(), 1);
            keepDamaged(working);
            // The result of the copy is not looked at, as the second try shows it: if the file
            // still cannot be read, that try returns UNREADABLE again and the client gets
            // RC_INVALID. There is no third try.
            cp(SettingsCmdShared::getDrovelSettingsRefFile(), working, true);
            force = true;
            rc = storeObjectInWorkingFile(object);
        }
        // A write that failed (a full card) keeps the stored settings and
        // answers as any other failed store.
        code = rc == STORED ? RC_OK : RC_INVALID;
    }
    finish(
        *this, code,
        [&](DBusConnection* c, unsigned rc) { SettingsCmdSignal::StoreSettingsResp(c, reqID, rc); },
        force);
}

// ---- fiber references ----------------------------------------------------------------

template <>
struct FiberRefKind<Tarsel::FiberPowerMap> {
    // The names, the command types and the answers of one kind of reference. GetFiberRef and
    // StoreFiberRef hold no case for a kind themselves, so what differs between kinds has to be a
    // member here. The section and version numbers are what StoreFiberRef writes with the payload.
    static constexpr const char* getName = "GetPowerMeterRef";
    static constexpr const char* storeName = "StorePowerMeterRef";
    static constexpr unsigned getType = 95, storeType = 94;
    // The read of this kind is not marked abortable, unlike the reads of the other two.
    static constexpr bool getAbortOK = false;
    static constexpr unsigned short section = 108, version = 0;
    static std::string file() { return SettingsCmdShared::getPowMeterRefFile(); }
    static void get(unsigned id, unsigned rc, const Tarsel::FiberPowerMap* o) {
        SettingsCmdSignal::GetPowMeterRefResp(conn(), id, rc, o);
    }
    static void store(unsigned id, unsigned rc) {
        SettingsCmdSignal::StorePowMeterRefResp(conn(), id, rc);
    }
};

template <>
struct FiberRefKind<Tarsel::FiberLossLengthRef> {
    static constexpr const char* getName = "GetLossLengthRef";
    static constexpr const char* storeName = "StoreLossLengthRef";
    static constexpr unsigned getType = 93, storeType = 92;
    static constexpr bool getAbortOK = true;
    static constexpr unsigned short section = 107, version = 1;
    static std::string file() { return SettingsCmdShared::getLossLengthRefFile(); }
    static void get(unsigned id, unsigned rc, const Tarsel::FiberLossLengthRef* o) {
        SettingsCmdSignal::GetLossLengthRefResp(conn(), id, rc, o);
    }
    static void store(unsigned id, unsigned rc) {
        SettingsCmdSignal::StoreLossLengthRefResp(conn(), id, rc);
    }
};

template <>
struct FiberRefKind<FibDbus::OtdrLaunchComp> {
    static constexpr const char* getName = "GetOtdrLaunchCompensation";
    static constexpr const char* storeName = "StoreOtdrLaunchCompensation";
    static constexpr unsigned getType = 69, storeType = 68;
    static constexpr bool getAbortOK = true;
    static constexpr unsigned short section = 106, version = 0;
    static std::string file() { return SettingsCmdShared::getLaunchCompFile(); }
    static void get(unsigned id, unsigned rc, const FibDbus::OtdrLaunchComp* o) {
        SettingsCmdSignal::GetLaunchCompResp(conn(), id, rc, o);
    }
    static void store(unsigned id, unsigned rc) {
        SettingsCmdSignal::StoreOtdrLaunchCompResp(conn(), id, rc);
    }
};

template <class Obj>
GetFiberRef<Obj>::GetFiberRef(unsigned reqID)
    : Cmd(FiberRefKind<Obj>::getName, FiberRefKind<Obj>::getType, FiberRefKind<Obj>::getAbortOK,
          reqID) {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
}

template <class Obj>
int GetFiberRef<Obj>::getObjectFromFile(Obj& object) {
    // Every failure gives DAL_NOT_FOUND, so the client cannot tell a reference that was never
    // stored from one that does not decode. The payload is read into a local object and handed
    // over only when it was used up to its last byte, so on failure the caller's object keeps its
    // values.
    PFile::Section s;
    int rc = readOneSection(FiberRefKind<Obj>::file(), s);
    if (rc != 0 || !s.getData() || s.getSize() == 0) return DAL_NOT_FOUND;
    Marshal::ByteStreamReader br(s.getData(), s.getSize());
    Obj read;
    if (read.deserialize(br) != Marshal::STREAM_OK || br.remaining() != 0) return DAL_NOT_FOUND;
    object = read;
    return 0;
}

template <class Obj>
void GetFiberRef<Obj>::run() {
    // A new object for each run, so nothing from an earlier one can be answered. It is passed to
    // the response even when the read failed, then still as constructed: the pointer is not null,
    // and the return code alone says whether the content counts.
    _object.reset(new Obj);
    unsigned code = RC_OK;
    if (getObjectFromFile(*_object) != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to get %s obj from file!", name);
        code = RC_NOT_FOUND;
    }
    finish(*this, code, [&](DBusConnection*, unsigned rc) { FiberRefKind<Obj>::get(reqID, rc, _object.get()); });
}

template <class Obj>
StoreFiberRef<Obj>::StoreFiberRef(const unsigned char* blob, unsigned size, unsigned reqID)
    : BlobCmd(FiberRefKind<Obj>::storeName, FiberRefKind<Obj>::storeType, false, blob, size,
              reqID) {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
}

template <class Obj>
int StoreFiberRef<Obj>::storeObjectInFile() {
    // The writer replaces the file whole: a temporary in the same folder,
    // synced, renamed over the old one.
    PFile::FileWriter w;
    PFile::Section s;
    int rc = w.open(FiberRefKind<Obj>::file());
    if (rc == 0)
        rc = s.set(FiberRefKind<Obj>::section, FiberRefKind<Obj>::version, 1, blob(), size(), false, 3);
    if (rc == 0) rc = w.write(s);
    // Stops before the close that puts the new file in place, so a kill here leaves the old
    // reference under its name.
    PSS_CRASH_POINT("fiber-ref-written");
    int closed = notSyncedIsWritten(w.close(true), FiberRefKind<Obj>::file());
    w.close(false);
    return rc == 0 && closed == 0 ? 0 : DAL_NOT_FOUND;
}

template <class Obj>
void StoreFiberRef<Obj>::run() {
    // The object is decoded only to check the bytes and is then dropped. The bytes are checked
    // before the free space, so a malformed blob answers RC_BAD_ARG even when the partition is
    // full.
    unsigned code = RC_OK;
    Obj object;
    Marshal::ByteStreamReader r(blob(), size());
    if (!blob() || size() == 0) {
        code = RC_BAD_ARG;
    } else if (object.deserialize(r) != Marshal::STREAM_OK || r.remaining() != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deserialization failed: %d", r.error());
        code = RC_BAD_ARG;
    } else if (!isSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Not enough free space on user data partition, unable to continue!");
        code = RC_NO_USER_SPACE;
    } else if (storeObjectInFile() != 0) {
        code = RC_WRITE_FAILED;
    }
    // Answers directly instead of through finish(), so the status is set by hand below and
    // flushOnError() is not called for this command.
    FiberRefKind<Obj>::store(reqID, code);
    status = int(code);
}

// The templates' bodies are in this source file only, so other sources can link just the kinds
// instantiated here. A new kind needs a FiberRefKind specialization above and both of its lines in
// this list.
template class GetFiberRef<Tarsel::FiberPowerMap>;
template class StoreFiberRef<Tarsel::FiberPowerMap>;
template class GetFiberRef<Tarsel::FiberLossLengthRef>;
template class StoreFiberRef<Tarsel::FiberLossLengthRef>;
template class GetFiberRef<FibDbus::OtdrLaunchComp>;
template class StoreFiberRef<FibDbus::OtdrLaunchComp>;

// ---- main-frame QEL file ----------------------------------------------------------------

const char* MainFrameQelFile::className = "MainFrameQelFile";

// Returns the section reader's own code when the file cannot be read, -2 for an empty payload and
// -3 for text that does not make a record.
int MainFrameQelFile::getQel(Tarsel::QelInfo& info, const std::string& path) {
    PFile::Section s;
    int rc = readOneSection(path, s);
    if (rc != 0) return rc;
    if (!s.getData() || s.getSize() == 0) return -2;
    // The text is taken by the payload's size, never read past it.
    return info.fromText(reinterpret_cast<const char*>(s.getData()), s.getSize()) ? 0 : -3;
}

int MainFrameQelFile::writeQel(const std::string& json, unsigned short version,
                               const std::string& path, bool sync) {
    // Refused before the writer is opened, so an empty text cannot replace a stored record.
    if (json.empty() || path.empty()) return -1;
    PFile::FileWriter w;
    PFile::Section s;
    int rc = w.open(path);
    // The size counts the terminating zero of c_str(), so the text {} is stored as 3 bytes. The
    // readers get the stored size, zero included.
    if (rc == 0) rc = s.set(SECTION_TYPE, version, 1, json.c_str(), uint32_t(json.size() + 1), false, 3);
    if (rc == 0) rc = w.write(s);
    PSS_CRASH_POINT("qel-file-staged");
    // The closing result counts as much as the write's: the new file takes its place at the close,
    // so a good write with a failed close is still -1.
    int closed = notSyncedIsWritten(w.close(sync), path);
    w.close(false);
    return rc == 0 && closed == 0 ? 0 : -1;
}

int MainFrameQelFile::writeQel(const Tarsel::QelInfo& info, unsigned short version,
                               const std::string& path, bool sync) {
    return writeQel(info.toJsonText(), version, path, sync);
}

// Writes the class's own version without looking at the file being replaced, unlike the settings
// stores, which keep the higher of the two.
int MainFrameQelFile::writeQel(const Tarsel::QelInfo& info, const std::string& path, bool sync) {
    return writeQel(info, Tarsel::QelInfo::CLASS_VERSION, path, sync);
}

// Gives the record's JSON without building a QelInfo from it. The header check passed to
// readOneSection() turns away sections of another type, which getQel() does not ask about. The
// failure codes are those of getQel().
int MainFrameQelFile::extractJsonObject(const std::string& path, Json::Value& value,
                                        unsigned short& version) {
    PFile::Section s;
    int rc = readOneSection(path, s, [](const PFile::Header& h) {
        if (h.getType() == SECTION_TYPE) return true;
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Unexpected section type:%d | %s:%d", h.getType(),
                  __FILE__, __LINE__);
        return false;
    });
    if (rc != 0) return rc;
    if (!s.getData() || s.getSize() == 0) return -2;
    Json::Value v;
    if (!Tarsel::parseJsonObject(reinterpret_cast<const char*>(s.getData()), s.getSize(), v))
        return -3;
    // The outputs are set only here, after the text has parsed, so on failure the caller's value
    // and version keep what they held.
    value.swap(v);
    version = s.getVersion();
    return 0;
}

StoreMainframeQelInfo::StoreMainframeQelInfo(const unsigned char* blob, unsigned size,
                                             unsigned reqID)
    : BlobCmd("StoreMainFrameQelInfo", 106, false, blob, size, reqID) {}

int StoreMainframeQelInfo::storeObjectInWorkingFile(Tarsel::QelInfo& record) {
    // Replaced whole through the writer's own temporary; a failure to put it
    // in place is a failure of the store.
    int rc = MainFrameQelFile::writeQel(record, SettingsCmdShared::getMainFrameQelFile(), true);
    if (rc != 0) PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to write the QEL file: %d", rc);
    return rc;
}

// Works in DAL codes, unlike the settings commands above, and leaves it to CmdShared::answer() to
// supply the client's code. The record must use up the whole blob, and its text is measured before
// the file is touched, so a refused record leaves the stored one in place.
void StoreMainframeQelInfo::run() {
    int dal = DAL_SUCCESS;
    Tarsel::QelInfo record;
    Marshal::ByteStreamReader r(blob(), size());
    if (!blob() || size() == 0 || record.deserialize(r) != Marshal::STREAM_OK || r.remaining() != 0) {
        dal = DAL_INVALID_ARGUMENT;
    } else if (record.toJsonText().size() > Tarsel::MAX_JSON_TEXT) {
        // Escaped, a record within its bounds can grow past what the file's
        // reader takes: stored, it could never be read back.
        PSS_TRACE(CHAN, TRACE_ERROR, name, "The record's text is over %zu bytes",
                  Tarsel::MAX_JSON_TEXT);
        dal = DAL_INVALID_ARGUMENT;
    } else if (storeObjectInWorkingFile(record) != 0) {
        dal = DAL_IO_ERROR;
    }
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::StoreMainFrameQelInfoResp(c, reqID, code);
        // Sent after the response and only when the record was stored, so listeners are not told
        // of a change that did not happen. It tests dal because code is the client's number, not
        // the DAL one.
        if (dal == DAL_SUCCESS) SettingsCmdSignal::ModifiedMainframeQelInfoSignal(c);
    });
}

GetMainframeQelInfo::GetMainframeQelInfo(unsigned reqID)
    : Cmd("GetMainframeQelInfo", 107, true, reqID) {}

void GetMainframeQelInfo::run() {
    Tarsel::QelInfo record;
    Marshal::ByteStreamBuilder b;
    // The record is serialized only if it could be read. A missing file, a damaged one and a
    // record that does not serialize all become DAL_NOT_FOUND, and the response then carries a
    // null buffer of size 0. The tests on dal below rely on DAL_SUCCESS being 0.
    int dal = MainFrameQelFile::getQel(record, SettingsCmdShared::getMainFrameQelFile()) == 0 &&
                      record.serialize(b) == Marshal::STREAM_OK
                  ? DAL_SUCCESS
                  : DAL_NOT_FOUND;
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::GetMainFrameQelInfoResp(c, reqID, code, dal ? nullptr : b.buffer(),
                                                   dal ? 0 : b.size());
    });
}

}  // namespace PSS
