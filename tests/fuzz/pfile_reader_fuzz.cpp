// Reads every section of arbitrary files. Odd first bytes read the input as it
// is; even ones build a sound file from the input's chunks, damage one byte or
// cut it short, and read that, so the section parser is reached past the CRCs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pfile/PFile.h"

namespace {

const std::string& scratch() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/pfile-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    static bool cleanup = [] {
        std::atexit([] {
            ::unlink((dir + "/f").c_str());
            ::rmdir(dir.c_str());
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

void require(bool ok) {
    if (!ok) std::abort();
}

int readAll(const std::string& path, std::vector<std::vector<uint8_t>>* out, bool check) {
    PFile::FileReader r;
    int rc = r.open(path);
    while (rc == 0) {
        PFile::Header h;
        int peeked = r.peek(h);
        PFile::Section s;
        rc = r.read(s, check);
        require(peeked == rc || (peeked == 0 && rc != 0));
        if (rc == 0) {
            require(s.getType() == h.getType() && s.getSize() == h.getSize());
            require((s.getSize() == 0) == (s.getData() == nullptr));
            if (out) out->emplace_back(s.getData(), s.getData() + s.getSize());
        }
    }
    r.close();
    r.close();
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratch() + "/f";
    if (size == 0) return 0;
    if (data[0] & 1) {
        FILE* f = std::fopen(path.c_str(), "wb");
        require(f != nullptr);
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
        readAll(path, nullptr, true);
        readAll(path, nullptr, false);
        return 0;
    }

    // Chunks: a length byte, then that many payload bytes.
    std::vector<std::vector<uint8_t>> chunks;
    size_t i = 1;
    size_t cut = size > 1 ? data[1] : 0;
    for (i = 2; i < size;) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        chunks.emplace_back(data + i, data + i + n);
        i += n;
    }
    {
        PFile::FileWriter w;
        require(w.open(path) == 0);
        for (size_t k = 0; k < chunks.size(); ++k) {
            PFile::Section s;
            const std::vector<uint8_t>& c = chunks[k];
            require(s.set(static_cast<uint16_t>(k), 0, 1, c.empty() ? nullptr : c.data(),
                          static_cast<uint32_t>(c.size()), false, 3) == 0);
            require(w.write(s) == 0);
        }
        require(w.close(false) == 0);
    }
    std::vector<std::vector<uint8_t>> back;
    require(readAll(path, &back, true) == PFile::PFILE_END);
    require(back == chunks);

    // Damage it: data[0] >> 1 picks a byte to flip (or, when 0, a cut).
    FILE* f = std::fopen(path.c_str(), "r+b");
    require(f != nullptr);
    std::fseek(f, 0, SEEK_END);
    long fileSize = std::ftell(f);
    size_t at = (data[0] >> 1) ? ((data[0] >> 1) * 7 + cut) % fileSize : 0;
    if (at) {
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        int c = std::fgetc(f);
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        std::fputc(c ^ 0x5A, f);
        std::fclose(f);
    } else {
        std::fclose(f);
        require(truncate(path.c_str(), static_cast<off_t>(cut % fileSize)) == 0);
    }
    int rc = readAll(path, nullptr, true);
    require(rc != 0 && rc != PFile::PFILE_END);  // every such change is found
    return 0;
}
