/*
 * Reads and writes one fiber or copper result as a sectioned file: a summary section first, then
 * the tests. Reading goes through openSummary, nextTest and decode, merges the tests into a fresh
 * local result, lets adoptSummary compare the summary built from them with the stored one, and
 * swaps the result out after all checks have passed. Writing goes through SectionWriter: put turns
 * records into bytes in memory, finish asks the size check and then sends them to the file writer.
 * The probes at the end stop after the summary unless the caller wants the tests verified.
 */
#include "model/ResultFile.h"

#include <limits>
#include <memory>
#include <vector>

#include "pfile/PFile.h"

namespace Tarsel {

namespace {

const uint32_t FILE_HEADER_BYTES = 16;  // PFile's file header

// Callers deal with PFILE_OK and PFILE_END before calling this: here both would fall into the
// default and come back as an I/O error, as does any code without a case of its own.
ResultReaderStatus fromPFile(int rc) {
    switch (rc) {
        case PFile::PFILE_TRUNCATED: return RESULT_READ_TRUNCATED;
        case PFile::PFILE_BAD_CRC:
        case PFile::PFILE_DAMAGED: return RESULT_READ_DAMAGED;
        case PFile::PFILE_NEWER_FORMAT: return RESULT_READ_UNKNOWN_VERSION;
        default: return RESULT_READ_IO_ERROR;
    }
}

// Decodes exactly one record from a section's payload.
template <class T>
ResultReaderStatus decode(const PFile::Section& section, T& obj) {
    Marshal::ByteStreamReader r(section.getData(), section.getSize());
    Marshal::StreamOpStatus st = obj.deserialize(r);
    // The reader keeps an error of its own; it counts as a failure even when deserialize returned
    // STREAM_OK.
    if (st == Marshal::STREAM_OK && r.error() != 0) st = Marshal::StreamOpStatus(r.error());
    // Bytes left over mean the section holds more than its one record: a payload of 50 bytes of
    // which the record used 48 is damaged.
    if (st == Marshal::STREAM_OK && r.remaining() != 0) st = Marshal::STREAM_DAMAGED;
    switch (st) {
        case Marshal::STREAM_OK: return RESULT_READ_OK;
        case Marshal::STREAM_UNKNOWN_VERSION:
        case Marshal::STREAM_NEWER_FORMAT: return RESULT_READ_UNKNOWN_VERSION;
        default: return RESULT_READ_DAMAGED;
    }
}

// Opens the file and reads its first section, the summary.
ResultReaderStatus openSummary(PFile::FileReader& reader, const std::string& path,
                               ResultSummary& summary) {
    if (path.empty()) return RESULT_READ_IO_ERROR;
    int rc = reader.open(path);
    if (rc != PFile::PFILE_OK) return fromPFile(rc);
    PFile::Section section;
    rc = reader.read(section, true);
    if (rc == PFile::PFILE_END) return RESULT_READ_WRONG_KIND;  // a sectioned file, but empty
    if (rc != PFile::PFILE_OK) return fromPFile(rc);
    // Type goes before version: a foreign section is the wrong kind of file whatever its version
    // number, and the version compared next means something only for a summary section.
    if (section.getType() != RESULT_SECTION_SUMMARY) return RESULT_READ_WRONG_KIND;
    if (section.getVersion() != RESULT_FILE_VERSION) return RESULT_READ_UNKNOWN_VERSION;
    ResultSummary s;
    ResultReaderStatus st = decode(section, s);
    if (st != RESULT_READ_OK) return st;
    if (!isValidResultType(s.getResultType())) return RESULT_READ_WRONG_KIND;
    summary = s;
    return RESULT_READ_OK;
}

// The next test section: OK with its payload, or PFILE_END as END.
enum Next { NEXT_TEST, NEXT_END, NEXT_FAILED };
Next nextTest(PFile::FileReader& reader, uint16_t type, PFile::Section& section,
              ResultReaderStatus& status) {
    int rc = reader.read(section, true);
    if (rc == PFile::PFILE_END) return NEXT_END;
    if (rc != PFile::PFILE_OK) {
        status = fromPFile(rc);
        return NEXT_FAILED;
    }
    // The summary has already settled the kind of result, so a section of another type here is
    // damage and not RESULT_READ_WRONG_KIND.
    if (section.getType() != type) {
        status = RESULT_READ_DAMAGED;
        return NEXT_FAILED;
    }
    if (section.getVersion() != RESULT_FILE_VERSION) {
        status = RESULT_READ_UNKNOWN_VERSION;
        return NEXT_FAILED;
    }
    return NEXT_TEST;
}

// The stored summary must say what the tests say; its name is the result's.
ResultReaderStatus adoptSummary(const ResultSummary& stored, ResultSummary& derived) {
    // derived comes from merging the tests just read. Names are not compared, since sameTestValues
    // leaves them out; the stored name is then copied over.
    if (!derived.sameTestValues(stored)) return RESULT_READ_DAMAGED;
    derived.setResultName(stored.getResultName());
    derived.setRowID(-1);
    derived.setUploaded(false);
    return RESULT_READ_OK;
}

ResultReaderStatus readFiber(FiberResult& out, const std::string& path) {
    PFile::FileReader reader;
    ResultSummary stored;
    ResultReaderStatus st = openSummary(reader, path, stored);
    if (st != RESULT_READ_OK) return st;
    if (stored.getResultType() != RESULT_TYPE_FIBER) return RESULT_READ_WRONG_KIND;
    // Built in a local so that out stays untouched on every early return below; the swap at the
    // end is the single change to it.
    FiberResult result;
    for (;;) {
        PFile::Section section;
        Next next = nextTest(reader, RESULT_SECTION_FIBER_TEST, section, st);
        if (next == NEXT_FAILED) return st;
        // End of file is the normal way out, also straight after the summary; the result then has
        // no tests and adoptSummary compares the stored values with those of an empty one.
        if (next == NEXT_END) break;
        std::unique_ptr<FiberTest> test(new FiberTest());
        st = decode(section, *test);
        if (st != RESULT_READ_OK) return st;
        // Warnings were accepted when the test was stored; a second test of
        // a kind or an unknown kind cannot come from a writer.
        if (result.mergeTest(test.get(), true, false) != MERGE_OK) return RESULT_READ_DAMAGED;
        // After MERGE_OK the result keeps the pointer, so ownership is given up here. On the early
        // returns above, the unique_ptr still owns the test and deletes it.
        test.release();
    }
    st = adoptSummary(stored, result.getSummary());
    if (st != RESULT_READ_OK) return st;
    out.swap(result);
    return RESULT_READ_OK;
}

ResultReaderStatus readCopper(CopperResult& out, const std::string& path) {
    PFile::FileReader reader;
    ResultSummary stored;
    ResultReaderStatus st = openSummary(reader, path, stored);
    if (st != RESULT_READ_OK) return st;
    if (stored.getResultType() != RESULT_TYPE_COPPER) return RESULT_READ_WRONG_KIND;
    CopperResult result;
    for (;;) {
        PFile::Section section;
        Next next = nextTest(reader, RESULT_SECTION_COPPER_TEST, section, st);
        if (next == NEXT_FAILED) return st;
        if (next == NEXT_END) break;
        CopperTestPtr test(new CopperTest());
        st = decode(section, *test);
        if (st != RESULT_READ_OK) return st;
        if (result.mergeCopperTest(test, false) != MERGE_OK) return RESULT_READ_DAMAGED;
    }
    st = adoptSummary(stored, result.getSummary());
    if (st != RESULT_READ_OK) return st;
    out.swap(result);
    return RESULT_READ_OK;
}

// Writes one record as a section of its own. The sections are made in
// memory first, so the file's size is known before it is started.
class SectionWriter {
public:
    // _bytes starts with the file header, and put adds a section header and the payload for each
    // record. Payloads of 100 and 40 bytes give 16 + 2 * PFile::Header::SIZE + 140.
    SectionWriter() : _ok(true), _bytes(FILE_HEADER_BYTES) {}

    void put(uint16_t type, Marshal::ISerializable& obj) {
        // After one failure later records are skipped, and finish returns RESULT_WRITE_FAILED
        // before it opens a file.
        if (!_ok) return;
        std::unique_ptr<Marshal::ByteStreamBuilder> b(new Marshal::ByteStreamBuilder());
        _ok = obj.serialize(*b) == Marshal::STREAM_OK && b->size() > 0;
        _bytes += PFile::Header::SIZE + uint64_t(b->size());
        _sections.emplace_back(type, std::move(b));
    }

    // Puts the file in place; anything but RESULT_WRITE_OK or
    // RESULT_WRITE_NOT_SYNCED leaves the old one.
    int finish(const std::string& path, bool sync, uint32_t& size, const SizeCheck& check,
               const WrittenHook& written) {
        if (!_ok) return RESULT_WRITE_FAILED;
        // The sum is kept in 64 bits and capped here, so it can't wrap to a small number that a
        // size check would let pass: 4294967300 is shown to the check as 4294967295, not as 4.
        const uint32_t bytes = _bytes > std::numeric_limits<uint32_t>::max()
                                   ? std::numeric_limits<uint32_t>::max()
                                   : static_cast<uint32_t>(_bytes);
        // Asked before the writer is opened, so a refusal creates no temporary file. An empty
        // check or hook tests false and is skipped.
        if (check && !check(bytes)) return RESULT_WRITE_REFUSED;
        PFile::FileWriter writer;  // its destructor drops an unfinished temporary file
        bool ok = writer.open(path) == PFile::PFILE_OK;
        for (auto& s : _sections) {
            if (!ok) break;
            PFile::Section section;
            ok = section.set(s.first, RESULT_FILE_VERSION, 0, s.second->buffer(),
                             s.second->size(), false, 0) == PFile::PFILE_OK &&
                 writer.write(section) == PFile::PFILE_OK;
        }
        // Has to run before close, which puts the new file in place; it is not called when a
        // section failed to write.
        if (ok && written) written();
        if (!ok) return RESULT_WRITE_FAILED;
        const int closed = writer.close(sync);
        if (closed == PFile::PFILE_NOT_SYNCED) return RESULT_WRITE_NOT_SYNCED;
        if (closed != PFile::PFILE_OK) return RESULT_WRITE_FAILED;
        // size is set on full success alone; RESULT_WRITE_NOT_SYNCED returns before this line and
        // leaves it unchanged.
        size = bytes;
        return RESULT_WRITE_OK;
    }

private:
    bool _ok;
    uint64_t _bytes;
    std::vector<std::pair<uint16_t, std::unique_ptr<Marshal::ByteStreamBuilder>>> _sections;
};

ResultSummary summaryToStore(ResultSummary s) {
    s.setRowID(-1);
    s.setUploaded(false);
    return s;
}

}  // namespace

// ---- readers -----------------------------------------------------------------

ResultReaderStatus FiberResultReader::readResult(FiberResult* result, const std::string& path) {
    if (!result) return RESULT_READ_IO_ERROR;
    return readFiber(*result, path);
}

ResultReaderStatus FiberResultReader::readResult(FiberResult& result, const std::string& path) {
    return readFiber(result, path);
}

ResultReaderStatus CopperResultReader::readResult(CopperResult* result, const std::string& path) {
    if (!result) return RESULT_READ_IO_ERROR;
    return readCopper(*result, path);
}

ResultReaderStatus CopperResultReader::readResult(CopperResult& result, const std::string& path) {
    return readCopper(result, path);
}

// ---- writers -----------------------------------------------------------------

int FiberResultWriter::writeResult(const std::string& path, uint32_t& size,
                                   const FiberResult* result, bool sync) {
    if (!result) return RESULT_WRITE_INVALID;
    return writeResult(path, size, *result, sync);
}

int FiberResultWriter::writeResult(const std::string& path, uint32_t& size,
                                   const FiberResult& result, bool sync, const SizeCheck& check,
                                   const WrittenHook& written) {
    if (path.empty()) return RESULT_WRITE_INVALID;
    SectionWriter w;
    ResultSummary summary = summaryToStore(result.computeSummary());
    // The summary goes in first, as openSummary accepts nothing else as the first section.
    w.put(RESULT_SECTION_SUMMARY, summary);
    for (unsigned i = 0; i < result.getNumTests(); ++i)
        w.put(RESULT_SECTION_FIBER_TEST, *result.getTestAt(i));
    return w.finish(path, sync, size, check, written);
}

int CopperResultWriter::writeResult(const std::string& path, uint32_t& size,
                                    const CopperResult* result, bool sync) {
    if (!result) return RESULT_WRITE_INVALID;
    return writeResult(path, size, *result, sync);
}

int CopperResultWriter::writeResult(const std::string& path, uint32_t& size,
                                    const CopperResult& result, bool sync,
                                    const SizeCheck& check, const WrittenHook& written) {
    if (path.empty()) return RESULT_WRITE_INVALID;
    SectionWriter w;
    ResultSummary summary = summaryToStore(result.computeSummary());
    w.put(RESULT_SECTION_SUMMARY, summary);
    CopperTestPtr test = result.getCopperTest();
    if (test) w.put(RESULT_SECTION_COPPER_TEST, *test);
    return w.finish(path, sync, size, check, written);
}

// ---- file probes -------------------------------------------------------------

ResultReaderStatus readResultType(ResultType& type, const std::string& path) {
    // Reads one section, so RESULT_READ_OK says nothing about the tests behind it. type is
    // unchanged on failure.
    PFile::FileReader reader;
    ResultSummary summary;
    ResultReaderStatus st = openSummary(reader, path, summary);
    if (st == RESULT_READ_OK) type = summary.getResultType();
    return st;
}

ResultReaderStatus readResultSummary(ResultSummary& summary, const std::string& path,
                                     bool verifyTests) {
    PFile::FileReader reader;
    ResultSummary s;
    ResultReaderStatus st = openSummary(reader, path, s);
    // Closed here because the full check below opens the same path again with a reader of its own.
    reader.close();
    if (st != RESULT_READ_OK || !verifyTests) {
        if (st == RESULT_READ_OK) summary = summaryToStore(s);
        return st;
    }
    // Here the summary comes from the result just read, with name and marks already set by
    // adoptSummary. A type other than fiber goes to readCopper, which turns down anything that is
    // not copper.
    if (s.getResultType() == RESULT_TYPE_FIBER) {
        FiberResult result;
        st = readFiber(result, path);
        if (st == RESULT_READ_OK) summary = result.getSummary();
    } else {
        CopperResult result;
        st = readCopper(result, path);
        if (st == RESULT_READ_OK) summary = result.getSummary();
    }
    return st;
}

const char* resultReaderStatusName(int status) {
    switch (status) {
        case RESULT_READ_OK: return "read";
        case RESULT_READ_WRONG_KIND: return "wrong kind";
        case RESULT_READ_UNKNOWN_VERSION: return "unknown version";
        case RESULT_READ_DAMAGED: return "damaged";
        case RESULT_READ_TRUNCATED: return "truncated";
        case RESULT_READ_IO_ERROR: return "I/O error";
        default: return "unknown status";
    }
}

}  // namespace Tarsel
