// Splits arbitrary bytes into labels as a random label set reads its label
// file, and checks what comes out: every label taken is 1 to 60 printable
// bytes, at most 5000 of them, and trimming leaves no blank at either end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "LabelCmds.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A buffer of exactly the file's size, so that a read past it shows.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
    std::memcpy(buf.get(), data, size);

    std::list<std::string> labels;
    unsigned status = 1;
    int rc = PSS::AddRandomLabelSet::validateLabelData(labels, buf.get(), long(size), status);
    check(status <= 4);
    check(labels.size() <= PSS::LabelBounds::MAX_LABELS);
    for (const std::string& l : labels) {
        check(!l.empty() && l.size() <= PSS::LabelBounds::MAX_LABEL);
        for (unsigned char c : l) check(c >= 0x20 && c <= 0x7E);
    }
    if (rc == 0) {
        PSS::AddRandomLabelSet::trimWhitespace(labels);
        for (const std::string& l : labels)
            check(!l.empty() && l.front() != ' ' && l.back() != ' ');
    }

    // One block of an oversized file, as its scan looks at it.
    size_t block = size < PSS::LabelBounds::MAX_LABEL ? size : PSS::LabelBounds::MAX_LABEL;
    std::unique_ptr<unsigned char[]> first(new unsigned char[block]);
    std::memcpy(first.get(), data, block);
    int len = -1;
    bool illegal = false, noLineEnd = false;
    rc = PSS::AddRandomLabelSet::getNextValidLabel(first.get(), long(block),
                                                   int(PSS::LabelBounds::MAX_LABEL), len, illegal,
                                                   noLineEnd);
    check(len >= 0 && size_t(len) <= block);
    check(rc == 0 ? !illegal && !noLineEnd : illegal != noLineEnd);
    return 0;
}
