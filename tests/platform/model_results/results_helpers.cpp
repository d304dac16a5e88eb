/*
 * Builds sample fiber and copper tests with fixed values, merges them into results, and moves
 * bytes between objects, files and memory. fillFiber and fillCopper take their tests from
 * fiberTest and copperTest, so a changed sample value also reaches the results they fill. bytesOf
 * and slurp both give Bytes, so serialized output and file content can be compared directly.
 * ScratchDir makes its folder before a test and removes it afterwards.
 */
#include "results_helpers.h"

#include "TestSupport.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ModelTest {

using namespace Tarsel;

FiberTest fiberTest(FiberTestType type, TestVerdict verdict, int32_t time) {
    FiberTest t(type);
    t.setTime(time);
    t.setVerdict(verdict);
    t.setLimitName("TIA-568.3-D");
    t.setWavelength(type == FIBER_TEST_INSPECTION ? 0 : 1310);
    t.setLength(ScaledInt(12345, 1));  // 1234.5 m
    // The second argument is the number of decimals, so -187 with 2 is -1.87.
    t.setLoss(ScaledInt(-187, 2));
    if (verdict != VERDICT_INFO_ONLY) t.setHeadroom(ScaledInt(213, 2));
    return t;
}

CopperTest copperTest(TestVerdict verdict, int32_t time) {
    CopperTest t;
    t.setType(COPPER_TEST_AUTOTEST);
    t.setTime(time);
    t.setVerdict(verdict);
    t.setLimitName("TIA Cat 6 Perm. Link");
    t.setCableName("Cat 6 U/UTP");
    t.setLength(ScaledInt(873, 1));
    if (verdict != VERDICT_INFO_ONLY) t.setHeadroom(ScaledInt(31, 1));
    t.setWiremapFaults(0);
    return t;
}

void fillFiber(FiberResult& result, const std::vector<FiberTestType>& types) {
    result.getSummary().setResultName("R1");
    int32_t time = 1700000000;
    for (FiberTestType type : types) {
        // Times rise by one per test, 1700000000 then 1700000001, so tests in one result differ in
        // time.
        FiberTest* t = new FiberTest(fiberTest(type, VERDICT_PASS, time++));
        ASSERT_EQ(result.mergeTest(t, false, false), MERGE_OK);
    }
}

void fillCopper(CopperResult& result) {
    result.getSummary().setResultName("C1");
    ASSERT_EQ(result.mergeCopperTest(CopperTestPtr(new CopperTest(copperTest(VERDICT_PASS))), false),
              MERGE_OK);
}

Bytes bytesOf(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return Bytes(b.buffer(), b.buffer() + b.size());
}

Bytes slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void ScratchDir::SetUp() { dir = TestSupport::makeTempDir("model-results"); }

void ScratchDir::TearDown() { TestSupport::removeTree(dir); }

}  // namespace ModelTest
