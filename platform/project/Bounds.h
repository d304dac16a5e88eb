#pragma once
// The most the store keeps of what clients send: every name, record and
// list a client can store is bounded here, so that the largest reply built
// from stored values fits one bus message with room to spare (the bus drops
// a peer that sends more than its limit). docs/formats.md lists them.
// Labels, label sets and label files have their bounds beside them
// (LabelSet, LabelBounds, MasterDB).
#include <cstddef>
#include <string>

namespace Project {
namespace Bounds {

// ---- counts ----
constexpr unsigned MAX_PROJECTS = 100;
constexpr unsigned MAX_PROJECT_RESULTS = 5000;  // result rows of one project
constexpr unsigned MAX_UNIT_RESULTS = 30000;    // results of all projects together
constexpr unsigned MAX_TEST_SETS = 100;         // per project
constexpr unsigned MAX_LABEL_SETS = 100;        // per project
constexpr unsigned MAX_OPERATORS = 100;

// ---- names ----
// Bytes of a name that stays a name: operator, cable ends, site, test set.
constexpr size_t MAX_NAME_BYTES = 255;
// Bytes of the escaped form (Tarsel::rmSpChar) of a name that becomes a
// file or folder name: project and result names. What a file name adds to
// it ("_9.tst", ".sql", a copy's mark) stays within the 255 bytes a file
// name may have.
constexpr size_t MAX_FILE_NAME_BYTES = 240;

// ---- records, as serialized ----
constexpr size_t MAX_TEST_SET_BYTES = 4096;
constexpr size_t MAX_TEST_BYTES = 4u << 20;     // one fiber or copper test
constexpr size_t MAX_RESULT_BYTES = 16u << 20;  // a result file, all its tests merged
// A project database, a setup's too: far above what the bounds above let it hold.
constexpr size_t MAX_PROJECT_DB_BYTES = 64u << 20;

// Not longer than MAX_NAME_BYTES (the empty name fits).
inline bool nameFits(const std::string& name) { return name.size() <= MAX_NAME_BYTES; }
// Not empty, and its escaped form not longer than MAX_FILE_NAME_BYTES.
bool fileNameFits(const std::string& name);
// Text a bus string can carry (no NUL, valid UTF-8): a name that is not
// could be listed but never named again by a client.
bool isBusText(const std::string& text);

}  // namespace Bounds
}  // namespace Project
